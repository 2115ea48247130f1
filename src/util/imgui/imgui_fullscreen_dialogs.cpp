// The full-screen modal dialogs: the file selector, the choice list, the text input and the message box. Opening
// only records what to show; EndLayout draws them and answers through their callbacks.

// ImVec2 arithmetic; must come before the first include of imgui.h.
#define IMGUI_DEFINE_MATH_OPERATORS

#include "common/file_system.h"
#include "common/path.h"
#include "common/small_string.h"
#include "common/string_util.h"

#include "util/imgui/imgui_fullscreen.h"
#include "util/imgui/imgui_fullscreen_private.h"
#include "util/imgui/imgui_manager.h"

#include "core/system/host.h"

#include <fmt/format.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <array>
#include <variant>

namespace ImGuiFullscreen
{
namespace
{
struct FileSelectorItem
{
  FileSelectorItem(std::string display_name_, std::string full_path_, bool is_file_)
      : display_name(std::move(display_name_)), full_path(std::move(full_path_)), is_file(is_file_)
  {
  }

  std::string display_name;
  std::string full_path;
  bool is_file;
};

using MessageDialogCallbackVariant =
    std::variant<InfoMessageDialogCallback, ConfirmMessageDialogCallback, MessageDialogCallback>;
} // namespace

static void SetFileSelectorDirectory(std::string dir);
static void PushDialogStyle();
static void PopDialogStyle();
static void SetDialogPosition();
static bool DialogRow(const char* label);
static void SetHelpFooter(void (*help)(SmallStringBase&));
static void DrawFileSelector();
static void DrawChoiceDialog();
static void DrawInputDialog();
static void DrawMessageDialog();

static constexpr const char* PARENT_DIRECTORY_TEXT = "\xEF\x81\xBC  <Parent Directory>"; // U+F07C

static bool s_file_selector_open = false;
static bool s_file_selector_directory = false;
static std::string s_file_selector_title;
static FileSelectorCallback s_file_selector_callback;
static std::string s_file_selector_current_directory;
static FileSelectorFilters s_file_selector_filters;
static std::vector<FileSelectorItem> s_file_selector_items;

static bool s_choice_dialog_open = false;
static bool s_choice_dialog_checkable = false;
static std::string s_choice_dialog_title;
static ChoiceDialogOptions s_choice_dialog_options;
static ChoiceDialogCallback s_choice_dialog_callback;

static bool s_input_dialog_open = false;
static std::string s_input_dialog_title;
static std::string s_input_dialog_message;
static std::string s_input_dialog_caption;
static std::string s_input_dialog_ok_text;
static std::string s_input_dialog_text;
static std::string s_input_dialog_note;
static bool s_input_dialog_masked = false;
static InputStringDialogCallback s_input_dialog_callback;

static bool s_message_dialog_open = false;
static std::string s_message_dialog_title;
static std::string s_message_dialog_message;
static std::array<std::string, 3> s_message_dialog_buttons;
static MessageDialogCallbackVariant s_message_dialog_callback;
} // namespace ImGuiFullscreen

void ImGuiFullscreen::DrawDialogs()
{
  DrawFileSelector();
  DrawChoiceDialog();
  DrawInputDialog();
  DrawMessageDialog();
}

void ImGuiFullscreen::CloseAllDialogs()
{
  // Shut-down drops the callbacks unanswered.
  CloseInputDialog();
  CloseMessageDialog();
  CloseChoiceDialog();
  CloseFileSelector();
}

void ImGuiFullscreen::PushDialogStyle()
{
  ImGui::PushFont(g_large_font);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScale(10.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(MENU_ROW_PADDING_X, MENU_ROW_PADDING_Y));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_Text, UIPrimaryTextColor);
  ImGui::PushStyleColor(ImGuiCol_TitleBg, UIPrimaryDarkColor);
  ImGui::PushStyleColor(ImGuiCol_TitleBgActive, UIPrimaryColor);
}

void ImGuiFullscreen::PopDialogStyle()
{
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(3);
  ImGui::PopFont();
}

void ImGuiFullscreen::SetDialogPosition()
{
  // Centred above the footer bar.
  const ImVec2 display_size = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos((display_size - ImVec2(0.0f, LayoutScale(FOOTER_BAR_HEIGHT))) * 0.5f, ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
}

bool ImGuiFullscreen::DialogRow(const char* label)
{
  bool visible = false, hovered = false;
  ImVec2 min, max;
  const bool pressed = MenuButtonFrame(label, true, MENU_ROW_HEIGHT_SINGLE, &visible, &hovered, &min, &max);
  if (visible)
  {
    const ImRect bb(min, max);
    ImGui::PushFont(g_large_font);
    ImGui::RenderTextClipped(bb.Min, bb.Max, label, nullptr, nullptr, ImVec2(0.0f, 0.0f), &bb);
    ImGui::PopFont();
  }
  return pressed;
}

void ImGuiFullscreen::SetHelpFooter(void (*help)(SmallStringBase&))
{
  SmallString text;
  help(text);
  SetFullscreenFooterText(text.view());
}

bool ImGuiFullscreen::IsFileSelectorOpen()
{
  return s_file_selector_open;
}

void ImGuiFullscreen::OpenFileSelector(std::string_view title, bool select_directory, FileSelectorCallback callback,
                                       FileSelectorFilters filters, std::string initial_directory)
{
  if (initial_directory.empty() || !FileSystem::DirectoryExists(initial_directory.c_str()))
    initial_directory = FileSystem::GetWorkingDirectory();

  if (Host::ShouldPreferHostFileSelector())
  {
    Host::OpenHostFileSelectorAsync(ImGuiManager::StripIconCharacters(title), select_directory, std::move(callback),
                                    std::move(filters), initial_directory);
    return;
  }

  CloseFileSelector();

  s_file_selector_open = true;
  s_file_selector_directory = select_directory;
  s_file_selector_title = fmt::format("{}##file_selector", title);
  s_file_selector_callback = std::move(callback);
  s_file_selector_filters = std::move(filters);

  SetFileSelectorDirectory(std::move(initial_directory));
  QueueResetFocus(FocusResetType::PopupOpened);
}

void ImGuiFullscreen::CloseFileSelector()
{
  if (!s_file_selector_open)
    return;

  s_file_selector_open = false;
  s_file_selector_directory = false;
  s_file_selector_title = {};
  s_file_selector_callback = {};
  s_file_selector_filters = {};
  s_file_selector_current_directory = {};
  s_file_selector_items = {};
  if (ImGui::GetCurrentContext())
    ImGui::CloseCurrentPopup();
  QueueResetFocus(FocusResetType::PopupClosed);
}

void ImGuiFullscreen::SetFileSelectorDirectory(std::string dir)
{
  // The root stays "/": it must remain browsable.
  while (dir.size() > 1 && dir.back() == '/')
    dir.pop_back();

  s_file_selector_current_directory = std::move(dir);
  s_file_selector_items.clear();

  const std::string& current = s_file_selector_current_directory;
  if (current.empty())
  {
    for (std::string& root : FileSystem::GetRootDirectoryList())
      s_file_selector_items.emplace_back(fmt::format("\xEF\x81\xBB {}", root), std::move(root), false); // U+F07B
    return;
  }

  FileSystem::FindResultsArray results;
  FileSystem::FindFiles(current.c_str(), "*",
                        FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_FOLDERS | FILESYSTEM_FIND_HIDDEN_FILES |
                            FILESYSTEM_FIND_RELATIVE_PATHS | FILESYSTEM_FIND_SORT_BY_NAME,
                        &results);

  // The parent of a top-level folder is the root list.
  std::string parent_path;
  const std::string::size_type sep_pos = current.rfind('/');
  if (sep_pos != std::string::npos && sep_pos != 0)
    parent_path = Path::Canonicalize(std::string_view(current).substr(0, sep_pos));
  s_file_selector_items.emplace_back(PARENT_DIRECTORY_TEXT, std::move(parent_path), false);

  for (const FILESYSTEM_FIND_DATA& fd : results)
  {
    std::string full_path = fmt::format("{}/{}", current, fd.FileName);
    if (fd.Attributes & FILESYSTEM_FILE_ATTRIBUTE_DIRECTORY)
    {
      s_file_selector_items.emplace_back(fmt::format("\xEF\x81\xBB {}", fd.FileName), std::move(full_path),
                                         false); // U+F07B
    }
    else
    {
      // Without filters the caller wants a folder, so no file is listed.
      const bool matches = std::any_of(s_file_selector_filters.begin(), s_file_selector_filters.end(),
                                       [&fd](const std::string& filter) {
                                         return StringUtil::WildcardMatch(fd.FileName.c_str(), filter.c_str(), false);
                                       });
      if (matches)
      {
        s_file_selector_items.emplace_back(fmt::format("\xEF\x85\x9B {}", fd.FileName), std::move(full_path),
                                           true); // U+F15B
      }
    }
  }
}

void ImGuiFullscreen::DrawFileSelector()
{
  if (!s_file_selector_open)
    return;

  ImGui::SetNextWindowSize(LayoutScale(1000.0f, 650.0f));
  SetDialogPosition();
  ImGui::OpenPopup(s_file_selector_title.c_str());
  PushDialogStyle();

  // Escape closes when it comes up, the gamepad's cancel button when it goes down.
  bool is_open = !WantsToCloseMenu();
  s32 selected = -1;
  bool directory_selected = false;
  if (ImGui::BeginPopupModal(s_file_selector_title.c_str(), &is_open,
                             ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse))
  {
    ImGui::PushStyleColor(ImGuiCol_Text, UIBackgroundTextColor);
    BeginMenuButtons();
    ResetFocusHere();

    if (!s_file_selector_current_directory.empty())
    {
      MenuButton(fmt::format("\xEF\x81\xBC {}", s_file_selector_current_directory).c_str(), nullptr, false,
                 MENU_ROW_HEIGHT_SINGLE);
    }

    if (s_file_selector_directory && !s_file_selector_current_directory.empty())
    {
      if (MenuButton("\xEF\x99\x9E <Use This Directory>", nullptr, true, MENU_ROW_HEIGHT_SINGLE)) // U+F65E
        directory_selected = true;
    }

    for (size_t i = 0; i < s_file_selector_items.size(); i++)
    {
      if (MenuButton(s_file_selector_items[i].display_name.c_str(), nullptr, true, MENU_ROW_HEIGHT_SINGLE))
        selected = static_cast<s32>(i);
    }

    EndMenuButtons();
    ImGui::PopStyleColor();
    ImGui::EndPopup();
  }
  else
  {
    is_open = false;
  }

  PopDialogStyle();

  if (is_open)
    SetHelpFooter(&GetFileSelectorHelpText);

  // The callback is called through a copy: it may close the selector, which drops the stored one.
  if (selected >= 0)
  {
    FileSelectorItem item = s_file_selector_items[static_cast<size_t>(selected)];
    if (item.is_file)
    {
      const FileSelectorCallback callback = s_file_selector_callback;
      callback(item.full_path);
    }
    else
    {
      SetFileSelectorDirectory(std::move(item.full_path));
      QueueResetFocus(FocusResetType::DirectoryChanged);
    }
  }
  else if (directory_selected)
  {
    const FileSelectorCallback callback = s_file_selector_callback;
    const std::string path = s_file_selector_current_directory;
    callback(path);
  }
  else if (!is_open)
  {
    const FileSelectorCallback callback = std::move(s_file_selector_callback);
    CloseFileSelector();
    callback(std::string());
  }
  else if (ImGui::IsKeyPressed(ImGuiKey_Backspace, false) || ImGui::IsKeyPressed(ImGuiKey_GamepadFaceUp, false))
  {
    // Only where there is a parent entry: the root list has none.
    if (!s_file_selector_items.empty() && s_file_selector_items.front().display_name == PARENT_DIRECTORY_TEXT)
    {
      std::string parent = s_file_selector_items.front().full_path;
      SetFileSelectorDirectory(std::move(parent));
      QueueResetFocus(FocusResetType::DirectoryChanged);
    }
  }
}

bool ImGuiFullscreen::IsChoiceDialogOpen()
{
  return s_choice_dialog_open;
}

void ImGuiFullscreen::OpenChoiceDialog(std::string_view title, bool checkable, ChoiceDialogOptions options,
                                       ChoiceDialogCallback callback)
{
  CloseChoiceDialog();

  s_choice_dialog_open = true;
  s_choice_dialog_checkable = checkable;
  s_choice_dialog_title = fmt::format("{}##choice_dialog", title);
  s_choice_dialog_options = std::move(options);
  s_choice_dialog_callback = std::move(callback);
  QueueResetFocus(FocusResetType::PopupOpened);
}

void ImGuiFullscreen::CloseChoiceDialog()
{
  if (!s_choice_dialog_open)
    return;

  s_choice_dialog_open = false;
  s_choice_dialog_checkable = false;
  s_choice_dialog_title = {};
  s_choice_dialog_options = {};
  s_choice_dialog_callback = {};
  QueueResetFocus(FocusResetType::PopupClosed);
}

void ImGuiFullscreen::DrawChoiceDialog()
{
  if (!s_choice_dialog_open)
    return;

  PushDialogStyle();

  const ImGuiStyle& style = ImGui::GetStyle();
  const float option_height = LayoutScale(MENU_ROW_PADDING_Y) * 2.0f + LayoutScale(MENU_ROW_HEIGHT_SINGLE);
  const float height = std::min(LayoutScale(480.0f),
                                style.WindowPadding.y * 2.0f + (g_large_font->FontSize + style.FramePadding.y * 2.0f) +
                                    option_height * static_cast<float>(s_choice_dialog_options.size()));
  ImGui::SetNextWindowSize(ImVec2(LayoutScale(600.0f), height));
  SetDialogPosition();
  ImGui::OpenPopup(s_choice_dialog_title.c_str());

  bool is_open = !WantsToCloseMenu();
  s32 choice = -1;
  if (ImGui::BeginPopupModal(s_choice_dialog_title.c_str(), &is_open,
                             ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse))
  {
    ImGui::PushStyleColor(ImGuiCol_Text, UIBackgroundTextColor);
    BeginMenuButtons();
    ResetFocusHere();

    for (size_t i = 0; i < s_choice_dialog_options.size(); i++)
    {
      auto& [text, checked] = s_choice_dialog_options[i];
      ImGui::PushID(static_cast<int>(i));
      if (s_choice_dialog_checkable)
      {
        // U+F14A checked, U+F0C8 not.
        const std::string label = fmt::format("{} {}", checked ? "\xEF\x85\x8A" : "\xEF\x83\x88", text);
        if (MenuButton(label.c_str(), nullptr, true, MENU_ROW_HEIGHT_SINGLE))
        {
          checked = !checked;
          choice = static_cast<s32>(i);
        }
      }
      else
      {
        if (ActiveButtonWithRightText(text.c_str(), checked ? "\xEF\x80\x8C" : nullptr, checked, true,
                                      MENU_ROW_HEIGHT_SINGLE, g_large_font)) // U+F00C
        {
          for (size_t j = 0; j < s_choice_dialog_options.size(); j++)
            s_choice_dialog_options[j].second = (j == i);
          choice = static_cast<s32>(i);
        }
      }
      ImGui::PopID();
    }

    EndMenuButtons();
    ImGui::PopStyleColor();
    ImGui::EndPopup();
  }
  else
  {
    is_open = false;
  }

  PopDialogStyle();

  // Through copies: the callback may close the dialog or open another.
  if (choice >= 0)
  {
    const ChoiceDialogCallback callback = s_choice_dialog_callback;
    const auto option = s_choice_dialog_options[static_cast<size_t>(choice)];
    callback(choice, option.first, option.second);
  }
  else if (is_open)
  {
    SetHelpFooter(&GetChoiceDialogHelpText);
  }
  else
  {
    const ChoiceDialogCallback callback = std::move(s_choice_dialog_callback);
    CloseChoiceDialog();
    callback(-1, std::string(), false);
  }
}

bool ImGuiFullscreen::IsInputDialogOpen()
{
  return s_input_dialog_open;
}

void ImGuiFullscreen::OpenInputStringDialog(std::string title, std::string message, std::string caption,
                                            std::string ok_button_text, InputStringDialogCallback callback,
                                            std::string initial_text, std::string note, bool masked)
{
  s_input_dialog_open = true;
  s_input_dialog_title = std::move(title);
  s_input_dialog_message = std::move(message);
  s_input_dialog_caption = std::move(caption);
  s_input_dialog_ok_text = std::move(ok_button_text);
  s_input_dialog_callback = std::move(callback);
  s_input_dialog_text = std::move(initial_text);
  s_input_dialog_note = std::move(note);
  s_input_dialog_masked = masked;
  QueueResetFocus(FocusResetType::PopupOpened);
}

void ImGuiFullscreen::CloseInputDialog()
{
  if (!s_input_dialog_open)
    return;

  s_input_dialog_open = false;
  s_input_dialog_title = {};
  s_input_dialog_message = {};
  s_input_dialog_caption = {};
  s_input_dialog_ok_text = {};
  s_input_dialog_text = {};
  s_input_dialog_note = {};
  s_input_dialog_masked = false;
  s_input_dialog_callback = {};
}

void ImGuiFullscreen::DrawInputDialog()
{
  if (!s_input_dialog_open)
    return;

  ImGui::SetNextWindowSize(ImVec2(LayoutScale(700.0f), 0.0f));
  SetDialogPosition();
  ImGui::OpenPopup(s_input_dialog_title.c_str());
  PushDialogStyle();

  // Only OK and Cancel end it: Escape belongs to the text field.
  bool is_open = true;
  if (ImGui::BeginPopupModal(s_input_dialog_title.c_str(), &is_open,
                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoCollapse))
  {
    const bool focus_reset = ResetFocusHere();

    ImGui::TextWrapped("%s", s_input_dialog_message.c_str());
    BeginMenuButtons();
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + LayoutScale(10.0f));

    if (s_input_dialog_caption.empty())
    {
      ImGui::SetNextItemWidth(ImGui::GetCurrentWindow()->WorkRect.GetWidth());
    }
    else
    {
      // The caption on the field's line, the field taking the rest.
      ImGui::TextUnformatted(s_input_dialog_caption.c_str());
      ImGui::SameLine();
      ImGui::SetNextItemWidth(-FLT_MIN);
    }

    // Typing goes straight into the field from the keyboard; a gamepad first navigates to it.
    if (focus_reset && !IsGamepadInputSource())
      ImGui::SetKeyboardFocusHere();
    ImGui::InputText("##input", &s_input_dialog_text, s_input_dialog_masked ? ImGuiInputTextFlags_Password : 0);
    if (!s_input_dialog_note.empty())
    {
      ImGui::PushStyleColor(ImGuiCol_Text, UIDisabledColor);
      ImGui::PushTextWrapPos(0.0f);
      ImGui::TextUnformatted(s_input_dialog_note.c_str());
      ImGui::PopTextWrapPos();
      ImGui::PopStyleColor();
    }
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + LayoutScale(10.0f));

    const bool ok_enabled = !s_input_dialog_text.empty();
    if (ActiveButtonWithRightText(s_input_dialog_ok_text.c_str(), nullptr, false, ok_enabled, MENU_ROW_HEIGHT_SINGLE,
                                  g_large_font) &&
        ok_enabled)
    {
      InputStringDialogCallback callback = std::move(s_input_dialog_callback);
      std::string text = std::move(s_input_dialog_text);
      CloseInputDialog();
      ImGui::CloseCurrentPopup();
      callback(std::move(text));
    }

    if (DialogRow("\xEF\x80\x8D Cancel")) // U+F00D
    {
      CloseInputDialog();
      ImGui::CloseCurrentPopup();
    }

    EndMenuButtons();
    ImGui::EndPopup();
  }

  PopDialogStyle();

  if (s_input_dialog_open && is_open)
    SetHelpFooter(&GetInputDialogHelpText);
  else
    CloseInputDialog();
}

bool ImGuiFullscreen::IsMessageBoxDialogOpen()
{
  return s_message_dialog_open;
}

void ImGuiFullscreen::OpenConfirmMessageDialog(std::string title, std::string message,
                                               ConfirmMessageDialogCallback callback, std::string yes_button_text,
                                               std::string no_button_text)
{
  CloseMessageDialog();

  s_message_dialog_open = true;
  s_message_dialog_title = std::move(title);
  s_message_dialog_message = std::move(message);
  s_message_dialog_callback = std::move(callback);
  s_message_dialog_buttons = {std::move(yes_button_text), std::move(no_button_text), std::string()};
  QueueResetFocus(FocusResetType::PopupOpened);
}

void ImGuiFullscreen::OpenInfoMessageDialog(std::string title, std::string message, InfoMessageDialogCallback callback,
                                            std::string button_text)
{
  CloseMessageDialog();

  s_message_dialog_open = true;
  s_message_dialog_title = std::move(title);
  s_message_dialog_message = std::move(message);
  s_message_dialog_callback = std::move(callback);
  s_message_dialog_buttons = {std::move(button_text), std::string(), std::string()};
  QueueResetFocus(FocusResetType::PopupOpened);
}

void ImGuiFullscreen::OpenMessageDialog(std::string title, std::string message, MessageDialogCallback callback,
                                        std::string first_button_text, std::string second_button_text,
                                        std::string third_button_text)
{
  CloseMessageDialog();

  s_message_dialog_open = true;
  s_message_dialog_title = std::move(title);
  s_message_dialog_message = std::move(message);
  s_message_dialog_callback = std::move(callback);
  s_message_dialog_buttons = {std::move(first_button_text), std::move(second_button_text),
                              std::move(third_button_text)};
  QueueResetFocus(FocusResetType::PopupOpened);
}

void ImGuiFullscreen::CloseMessageDialog()
{
  if (!s_message_dialog_open)
    return;

  s_message_dialog_open = false;
  s_message_dialog_title = {};
  s_message_dialog_message = {};
  s_message_dialog_buttons = {};
  s_message_dialog_callback = {};
  QueueResetFocus(FocusResetType::PopupClosed);
}

void ImGuiFullscreen::DrawMessageDialog()
{
  if (!s_message_dialog_open)
    return;

  const char* const name = s_message_dialog_title.empty() ? "##messagedialog" : s_message_dialog_title.c_str();
  ImGui::SetNextWindowSize(ImVec2(LayoutScale(700.0f), 0.0f));
  SetDialogPosition();
  ImGui::OpenPopup(name);

  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScale(20.0f, 20.0f));
  PushDialogStyle();

  bool is_open = true;
  s32 result = -1;
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                 (s_message_dialog_title.empty() ? ImGuiWindowFlags_NoTitleBar : 0);
  if (ImGui::BeginPopupModal(name, &is_open, flags))
  {
    BeginMenuButtons();
    ResetFocusHere();

    ImGui::TextWrapped("%s", s_message_dialog_message.c_str());
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + LayoutScale(20.0f));

    for (s32 i = 0; i < static_cast<s32>(s_message_dialog_buttons.size()); i++)
    {
      const std::string& label = s_message_dialog_buttons[static_cast<size_t>(i)];
      if (label.empty())
        continue;
      ImGui::PushID(i);
      if (DialogRow(label.c_str()))
      {
        ImGui::CloseCurrentPopup();
        result = i;
      }
      ImGui::PopID();
    }

    EndMenuButtons();
    ImGui::EndPopup();
  }

  PopDialogStyle();
  ImGui::PopStyleVar();

  if (result < 0 && is_open)
  {
    SetHelpFooter(&GetChoiceDialogHelpText);
    return;
  }

  // Closed before the call, so the callback may open the next dialog.
  const MessageDialogCallbackVariant callback = std::move(s_message_dialog_callback);
  CloseMessageDialog();
  if (const InfoMessageDialogCallback* info = std::get_if<InfoMessageDialogCallback>(&callback); info && *info)
    (*info)();
  else if (const ConfirmMessageDialogCallback* confirm = std::get_if<ConfirmMessageDialogCallback>(&callback);
           confirm && *confirm)
    (*confirm)(result == 0);
  else if (const MessageDialogCallback* message = std::get_if<MessageDialogCallback>(&callback); message && *message)
    (*message)(result);
}
