/*
 * Draws the post-processing page, where shaders are added, removed, reordered and tuned. The
 * settings hold the chain itself, while s_postprocessing_stages is a copy that the page draws
 * from; PopulatePostProcessingChain rebuilds the copy, and has to run before the first draw and
 * after each change to the set or order of stages. Option edits write to the copy and the settings
 * together, so they need no rebuild. Dialog callbacks take the settings lock and look the layer up
 * again, whereas code run during the draw works on the page's own layer.
 */
#include "common/error.h"
#include "common/settings_interface.h"
#include "common/small_string.h"

#include "util/imgui/imgui_fullscreen.h"
#include "util/postprocessing/postprocessing.h"
#include "util/translation.h"

#include "core/system/host.h"
#include "core/system/system.h"
#include "core/ui/fullscreen_ui.h"
#include "core/ui/fullscreen_ui_private.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#define FSUI_STR(str) Host::TranslateToString("FullscreenUI", str)
#define FSUI_CSTR(str) Host::TranslateToCString("FullscreenUI", str)
#define FSUI_VSTR(str) Host::TranslateToStringView("FullscreenUI", str)

namespace FullscreenUI
{
namespace
{
// One stage of the chain as the page shows it: the shader's name and its options with their
// current values.
struct PostProcessingStageInfo
{
  std::string name;
  std::vector<PostProcessing::ShaderOption> options;
};

// Records a button press during the loop over the stages so that it can be carried out after the
// loop, when no reference into the list is in use.
enum class PendingStageAction
{
  None,
  Remove,
  MoveUp,
  MoveDown,
};
} // namespace

// One section name for all calls on the chain, so that the page and its callbacks work on the same
// stages.
static constexpr const char* POSTPROCESSING_SECTION = "PostProcessing";

// The position in this list is also the stage's index in the settings, and it is passed back as
// such when an option or the order changes. The two must not drift apart.
static std::vector<PostProcessingStageInfo> s_postprocessing_stages;

static void DrawStageOption(SettingsInterface* bsi, u32 stage_index, PostProcessing::ShaderOption& option);
} // namespace FullscreenUI

// Reads the whole chain again from the given layer. Since it replaces the list, references to
// stages or options taken earlier must not be used after the call.
void FullscreenUI::PopulatePostProcessingChain(SettingsInterface* bsi)
{
  const u32 count = PostProcessing::Config::GetStageCount(*bsi, POSTPROCESSING_SECTION);
  s_postprocessing_stages.clear();
  s_postprocessing_stages.reserve(count);
  for (u32 i = 0; i < count; i++)
  {
    PostProcessingStageInfo info;
    info.name = PostProcessing::Config::GetStageShaderName(*bsi, POSTPROCESSING_SECTION, i);
    // A stage without a shader name still gets an entry, only with no options. Leaving it out
    // would shift the later stages and send their edits to the wrong index.
    if (!info.name.empty())
      info.options = PostProcessing::Config::GetStageOptions(*bsi, POSTPROCESSING_SECTION, i);
    s_postprocessing_stages.push_back(std::move(info));
  }
}

void FullscreenUI::DrawPostProcessingSettingsPage()
{
  SettingsInterface* bsi = GetEditingSettingsInterface();

  ImGuiFullscreen::BeginMenuButtons();

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("Controls"));
  DrawToggleSetting(bsi, fmt::format("\uF0D0 {}", FSUI_VSTR("Enable Post Processing")).c_str(),
                    FSUI_CSTR("If not enabled, the current post processing chain will be ignored."),
                    POSTPROCESSING_SECTION, "Enabled", false);

  // Reloading needs a stored value that is true; a missing one counts as off, in line with the
  // default of the toggle above.
  bool enabled = false;
  const bool reload_enabled = bsi->GetBoolValue(POSTPROCESSING_SECTION, "Enabled", &enabled) && enabled;
  if (ImGuiFullscreen::MenuButton(fmt::format("\uF002 {}", FSUI_VSTR("Reload Shaders")).c_str(),
                                  FSUI_CSTR("Reloads the shaders from disk, applying any changes."), reload_enabled))
  {
    // The reload takes the settings lock, which the window holds while the page is drawn: it runs after the frame.
    Host::RunOnCPUThread(
        []()
        {
          // Whether a game is running is checked when the task runs, since it may have closed
          // after the button was pressed. The message appears only if the reload succeeded too.
          if (System::IsValid() && PostProcessing::ReloadShaders())
            ImGuiFullscreen::ShowToast(std::string(), FSUI_STR("Post-processing shaders reloaded."), 10.0f);
        });
  }

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("Operations"));

  const std::string add_title = fmt::format("\uF067 {}", FSUI_VSTR("Add Shader"));
  if (ImGuiFullscreen::MenuButton(add_title.c_str(), FSUI_CSTR("Adds a new shader to the chain.")))
  {
    // Pairs of display name and shader name. The options show the first and AddStage gets the
    // second; the shared order lets the index lead from one to the other.
    std::vector<std::pair<std::string, std::string>> shaders = PostProcessing::GetAvailableShaderNames();
    ImGuiFullscreen::ChoiceDialogOptions options;
    options.reserve(shaders.size());
    for (const auto& [display_name, shader_name] : shaders)
      options.emplace_back(display_name, false);

    ImGuiFullscreen::OpenChoiceDialog(
        add_title, false, std::move(options),
        [shaders = std::move(shaders)](s32 index, const std::string& title, bool)
        {
          // A negative index means that no shader was chosen, and the chain stays as it is.
          if (index < 0 || static_cast<size_t>(index) >= shaders.size())
            return;

          {
            const Host::SettingsLock lock = Host::GetSettingsLock();
            // Looked up afresh instead of captured, so a dialog answered later does not use the
            // pointer from the draw that opened it.
            SettingsInterface* bsi = GetEditingSettingsInterface();
            Error error;
            if (PostProcessing::Config::AddStage(*bsi, POSTPROCESSING_SECTION, shaders[index].second, &error))
            {
              // The count is read after the add, so it can serve as the number of the new stage:
              // with two stages before, the message says 3.
              ImGuiFullscreen::ShowToast(
                  std::string(),
                  fmt::format(fmt::runtime(FSUI_VSTR("Shader {} added as stage {}.")), title,
                              PostProcessing::Config::GetStageCount(*bsi, POSTPROCESSING_SECTION)),
                  10.0f);
              // Without this the page would go on drawing the old chain, as it reads only the
              // copy.
              PopulatePostProcessingChain(bsi);
              SetSettingsChanged(bsi);
            }
            else
            {
              // A failed add neither rebuilds the copy nor marks the settings as changed. The
              // error text is appended after formatting, so braces in it are not taken for
              // placeholders.
              ImGuiFullscreen::ShowToast(
                  std::string(),
                  fmt::format(fmt::runtime(FSUI_VSTR("Failed to load shader {}. It may be invalid.\nError was:")),
                              title) +
                      error.GetDescription(),
                  10.0f);
            }
          }

          ImGuiFullscreen::CloseChoiceDialog();
        });
  }

  const std::string clear_title = fmt::format("\uF00D {}", FSUI_VSTR("Clear Shaders"));
  if (ImGuiFullscreen::MenuButton(clear_title.c_str(), FSUI_CSTR("Clears a shader from the chain.")))
  {
    // Clearing loses the options of each stage, so it waits for a confirmation; any other answer
    // leaves the chain alone.
    ImGuiFullscreen::OpenConfirmMessageDialog(
        clear_title,
        FSUI_STR("Are you sure you want to clear the current post-processing chain? All configuration will be lost."),
        [](bool confirmed)
        {
          if (!confirmed)
            return;

          {
            const Host::SettingsLock lock = Host::GetSettingsLock();
            SettingsInterface* bsi = GetEditingSettingsInterface();
            PostProcessing::Config::ClearStages(*bsi, POSTPROCESSING_SECTION);
            PopulatePostProcessingChain(bsi);
            SetSettingsChanged(bsi);
          }
          ImGuiFullscreen::ShowToast(std::string(), FSUI_STR("Post-processing chain cleared."), 10.0f);
        },
        "\uF00C Yes", "\uF00D No");
  }

  // Holds one action per draw. Should two buttons report a press in the same draw, the later one
  // replaces the earlier.
  PendingStageAction action = PendingStageAction::None;
  u32 action_index = 0;
  const u32 stage_count = static_cast<u32>(s_postprocessing_stages.size());
  for (u32 stage_index = 0; stage_index < stage_count; stage_index++)
  {
    PostProcessingStageInfo& stage = s_postprocessing_stages[stage_index];
    // The buttons have the same titles in every stage, so the index is pushed to give them
    // distinct ImGui IDs. The option popups are opened and drawn inside this scope as well and
    // depend on it.
    ImGui::PushID(static_cast<int>(stage_index));

    ImGuiFullscreen::MenuHeading(
        fmt::format(fmt::runtime(FSUI_VSTR("Stage {}: {}")), stage_index + 1, stage.name).c_str());

    if (ImGuiFullscreen::MenuButton(fmt::format("\uF00D {}", FSUI_VSTR("Remove From Chain")).c_str(),
                                    FSUI_CSTR("Removes this shader from the chain.")))
    {
      action = PendingStageAction::Remove;
      action_index = stage_index;
    }
    // Disabled for the first stage, which has nothing above it. The stage number in the heading
    // counts from 1, but the index kept here counts from 0.
    if (ImGuiFullscreen::MenuButton(fmt::format("\uF062 {}", FSUI_VSTR("Move Up")).c_str(),
                                    FSUI_CSTR("Moves this shader higher in the chain, applying it earlier."),
                                    stage_index > 0))
    {
      action = PendingStageAction::MoveUp;
      action_index = stage_index;
    }
    // With three stages, index 2 gives 3 < 3, so the last stage cannot move further down.
    if (ImGuiFullscreen::MenuButton(fmt::format("\uF063 {}", FSUI_VSTR("Move Down")).c_str(),
                                    FSUI_CSTR("Moves this shader lower in the chain, applying it later."),
                                    stage_index + 1 < stage_count))
    {
      action = PendingStageAction::MoveDown;
      action_index = stage_index;
    }

    for (PostProcessing::ShaderOption& option : stage.options)
    {
      // Options without a display name are not offered on the page, though they stay in the stage.
      if (!option.ui_name.empty())
        DrawStageOption(bsi, stage_index, option);
    }

    ImGui::PopID();
  }

  switch (action)
  {
  case PendingStageAction::Remove:
    // The message comes before the removal because the name is taken from the copy by the old
    // index. For index 1 it speaks of stage 2.
    ImGuiFullscreen::ShowToast(std::string(),
                               fmt::format(fmt::runtime(FSUI_VSTR("Removed stage {} ({}).")), action_index + 1,
                                           s_postprocessing_stages[action_index].name),
                               10.0f);
    PostProcessing::Config::RemoveStage(*bsi, POSTPROCESSING_SECTION, action_index);
    break;
  case PendingStageAction::MoveUp:
    PostProcessing::Config::MoveStageUp(*bsi, POSTPROCESSING_SECTION, action_index);
    break;
  case PendingStageAction::MoveDown:
    PostProcessing::Config::MoveStageDown(*bsi, POSTPROCESSING_SECTION, action_index);
    break;
  case PendingStageAction::None:
    break;
  }
  if (action != PendingStageAction::None)
  {
    // One rebuild serves all three actions, and the next draw shows the new order. Draws without
    // an action skip it, as the copy is still right.
    PopulatePostProcessingChain(bsi);
    SetSettingsChanged(bsi);
  }

  ImGuiFullscreen::EndMenuButtons();
}

// Draws one option of a stage. The option is a reference into the page's copy, so an edit changes
// what is drawn next and is then written to the settings under the same stage index.
void FullscreenUI::DrawStageOption(SettingsInterface* bsi, u32 stage_index, PostProcessing::ShaderOption& option)
{
  using ImGuiFullscreen::LayoutScale;
  using Type = PostProcessing::ShaderOption::Type;

  if (option.type == Type::Bool)
  {
    // Booleans are kept as integers: whatever is not 0 reads as on, and a toggle writes back
    // exactly 1 or 0.
    bool value = (option.value[0].int_value != 0);
    if (ImGuiFullscreen::ToggleButton(fmt::format("\uF085{}", option.ui_name).c_str(),
                                      (option.default_value[0].int_value != 0) ? FSUI_CSTR("Default: Enabled")
                                                                               : FSUI_CSTR("Default: Disabled"),
                                      &value))
    {
      option.value[0].int_value = value ? 1 : 0;
      PostProcessing::Config::SetStageOption(*bsi, POSTPROCESSING_SECTION, stage_index, option);
      SetSettingsChanged(bsi);
    }
    return;
  }

  // Past this point only the two number types remain; an option of another type gets no row.
  if (option.type != Type::Int && option.type != Type::Float)
    return;

  const bool is_int = (option.type == Type::Int);
  // Picks the member that fits the option's type. Only the first component is shown, so the
  // summary of an option with three components gives the first of them.
  const auto component = [is_int](const PostProcessing::ShaderOption::ValueVector& v)
  { return is_int ? fmt::format("{}", v[0].int_value) : fmt::format("{}", v[0].float_value); };

  // The internal name after the double hash is hidden but makes the ID unique when two options
  // share a display name. The same string opens the popup and draws it, and these two have to
  // match.
  const std::string title = fmt::format("\uF548{}##{}", option.ui_name, option.name);
  const std::string summary = fmt::format(
      fmt::runtime(FSUI_VSTR("Value: {} | Default: {} | Minimum: {} | Maximum: {}")), component(option.value),
      component(option.default_value), component(option.min_value), component(option.max_value));
  if (ImGuiFullscreen::MenuButton(title.c_str(), summary.c_str()))
    ImGui::OpenPopup(title.c_str());

  // Size and position have to be set before the window begins, and they are set on each draw,
  // whether or not the popup is open.
  ImGui::SetNextWindowSize(LayoutScale(500.0f, 190.0f));
  const ImVec2 display_size = ImGui::GetIO().DisplaySize;
  // The pivot of 0.5 puts the window's middle, not its corner, on the middle of the display: at
  // 1280 by 720 that is 640, 360.
  ImGui::SetNextWindowPos(ImVec2(display_size.x * 0.5f, display_size.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::PushFont(ImGuiFullscreen::g_large_font);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      LayoutScale(ImGuiFullscreen::MENU_ROW_PADDING_X, ImGuiFullscreen::MENU_ROW_PADDING_Y));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScale(20.0f, 20.0f));

  bool is_open = true;
  // Returns true only while the popup is open. Passing is_open gives it a close button, and ImGui
  // closes the popup itself, so the flag is not read afterwards.
  if (ImGui::BeginPopupModal(title.c_str(), &is_open,
                             ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse))
  {
    ImGuiFullscreen::BeginMenuButtons();
    ImGui::SetNextItemWidth(ImGui::GetCurrentWindow()->WorkRect.GetWidth());
    // Keeps the count between one slider and the size of the value array, since ImGui reads and
    // writes that many numbers through the bare pointer. A vector_size of 0 becomes 1.
    const u32 components = std::clamp<u32>(option.vector_size, 1, PostProcessing::ShaderOption::MAX_VECTOR_COMPONENTS);
    // The data type must agree with the member used for the limits, because ImGui sees only raw
    // memory. All components share the limits of the first one.
    const bool changed =
        is_int ? ImGui::SliderScalarN("##value", ImGuiDataType_S32, option.value.data(), static_cast<int>(components),
                                      &option.min_value[0].int_value, &option.max_value[0].int_value, "%d")
               : ImGui::SliderScalarN("##value", ImGuiDataType_Float, option.value.data(), static_cast<int>(components),
                                      &option.min_value[0].float_value, &option.max_value[0].float_value, "%.3f");
    // True on each draw in which a slider moves the value, so dragging stores as it goes. The OK
    // button below therefore has nothing left to save and merely closes the popup.
    if (changed)
    {
      PostProcessing::Config::SetStageOption(*bsi, POSTPROCESSING_SECTION, stage_index, option);
      SetSettingsChanged(bsi);
    }

    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + LayoutScale(10.0f));
    if (ImGuiFullscreen::MenuButtonWithoutSummary(FSUI_CSTR("OK"), true, ImGuiFullscreen::MENU_ROW_HEIGHT_SINGLE,
                                                  ImGuiFullscreen::g_large_font, ImVec2(0.5f, 0.0f)))
    {
      ImGui::CloseCurrentPopup();
    }
    ImGuiFullscreen::EndMenuButtons();
    // Belongs inside the branch: ImGui wants EndPopup only after a begin that returned true.
    ImGui::EndPopup();
  }

  // These undo the two style variables and the font pushed above. They stand outside the branch
  // because the pushes happen even when the popup is closed.
  ImGui::PopStyleVar(2);
  ImGui::PopFont();
}
