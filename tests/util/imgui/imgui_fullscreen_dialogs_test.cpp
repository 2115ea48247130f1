// The full-screen dialogs on a headless context, driven with the mouse and the close keys: the file selector over
// a temporary folder tree, the choice list, the text input and the message box.

// ImVec2 comparisons and arithmetic; before the first include of imgui.h.
#define IMGUI_DEFINE_MATH_OPERATORS

#include "common/file_system.h"

#include "util/imgui/imgui_fullscreen.h"

#include "imgui_fullscreen_fixture.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace ImGuiFullscreenTest;

namespace
{
// Rows of the dialogs are 26 + 2 x 10 pixels high at scale 1.
constexpr float ROW = 46.0f;

// Tests queue events on ImGui's IO object, and nothing happens until Frame() runs; the outcome is
// then read from the text it returns, from ImGui's window objects or from what the callbacks
// recorded. Row-based clicks rely on the fixed row height and on a window that has been drawn at
// least once.
class ImGuiFullscreenDialogsTest : public Fixture
{
protected:
  void SetUp() override
  {
    Fixture::SetUp();
    Start();
    // The pointer rests in a corner; ImGui sees it move only from a known position.
    ImGui::GetIO().AddMousePosEvent(1.0f, 1.0f);
    // This frame consumes the pointer position queued above, so that the move in the first Click
    // counts as a move.
    Frame();
  }

  void TearDown() override
  {
    // The dialogs go before the base fixture is torn down. A test may already have called Shutdown
    // itself, as the message dialog test does, so a second call has to work.
    ImGuiFullscreen::Shutdown();
    Fixture::TearDown();
  }

  // One frame of the shell with nothing but the dialogs; returns the text it drew, one row per line.
  std::string Frame()
  {
    const std::string path = m_dir.Join("frame.txt");
    // ImGui opens its log file for appending, so without this the text of earlier frames would
    // still be there and HasLine would find rows that are gone. Removing a file that does not
    // exist is no error.
    std::filesystem::remove(path);
    m_context->BeginFrame();
    // Logging starts after the frame has begun and covers the layout calls, during which the
    // dialogs are drawn. A depth of -1 selects ImGui's default for opening tree nodes.
    ImGui::LogToFile(-1, path.c_str());
    ImGuiFullscreen::BeginLayout();
    ImGuiFullscreen::EndLayout();
    // Closes the log file, so the text is complete on disk when it is read back below.
    ImGui::LogFinish();
    ImGuiFullscreen::ResetCloseMenuIfNeeded();
    m_context->EndFrame();
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static std::vector<std::string> Lines(const std::string& text)
  {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
    {
      // Blank lines are dropped, so the result holds only rows with some text.
      if (!line.empty())
        lines.push_back(line);
    }
    return lines;
  }

  static bool HasLine(const std::string& text, std::string_view line)
  {
    // Compares whole lines, icon and spaces included, so a longer name that merely contains the
    // wanted one does not match.
    const std::vector<std::string> lines = Lines(text);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // The centre of a dialog's row, counted from its first row.
  static ImVec2 RowCentre(const char* window_name, int row)
  {
    // ImGui knows a window only once it has been submitted in a frame. An unknown name records a
    // failure and gives (0, 0) instead of a null access.
    const ImGuiWindow* window = ImGui::FindWindowByName(window_name);
    EXPECT_NE(window, nullptr) << window_name;
    if (!window)
      return ImVec2();
    // CursorStartPos is where the content begins, below the title bar and padding and shifted by
    // scrolling. Row 0 is centred 23 pixels below it, row 1 at 69 and row 2 at 115.
    return ImVec2(window->Pos.x + window->Size.x * 0.5f, window->DC.CursorStartPos.y + ROW * (row + 0.5f));
  }

  void Click(const ImVec2& pos)
  {
    // Moving, pressing and releasing get a frame each: the item must be hovered before the press,
    // and an ordinary ImGui button fires on release. When this returns, the click has been
    // handled, but its effect may first be drawn in the next frame.
    ImGuiIO& io = ImGui::GetIO();
    io.AddMousePosEvent(pos.x, pos.y);
    Frame();
    io.AddMouseButtonEvent(ImGuiMouseButton_Left, true);
    Frame();
    io.AddMouseButtonEvent(ImGuiMouseButton_Left, false);
    Frame();
  }

  // A popup is placed in the frame after it appears, so one more frame goes first.
  void ClickRow(const char* window_name, int row)
  {
    Frame();
    Click(RowCentre(window_name, row));
  }

  void PressKey(ImGuiKey key)
  {
    // Press and release are separate frames, so on return both a handler acting on the press and
    // one acting on the release have had their turn.
    ImGui::GetIO().AddKeyEvent(key, true);
    Frame();
    ImGui::GetIO().AddKeyEvent(key, false);
    Frame();
  }

  // Frame() writes frame.txt into this folder too. Tests that list it filter by *.cue and *.bin or
  // show folders only, so the log never takes up a row.
  TempDir m_dir;
};

// A selector row is an icon, a space and the name. The icon tells a folder that can be entered
// from a file or from the current folder, so tests can check a row's kind and not just its name.
std::string FolderText(std::string_view name)
{
  return fmt::format("\uF07B {}", name);
}
std::string FileText(std::string_view name)
{
  return fmt::format("\uF15B {}", name);
}
std::string CurrentText(std::string_view name)
{
  return fmt::format("\uF07C {}", name);
}
// Uses the same icon as the current folder but two spaces after it; the match is exact, so both
// matter.
constexpr const char* PARENT = "\uF07C  <Parent Directory>";
// ImGui shows only the part before "##" but finds a window by the whole string, so lookups need
// the suffix.
constexpr const char* SELECTOR = "Pick##file_selector";
} // namespace

//////////////////////////////////////////////////////////////////////////
// File selector
//////////////////////////////////////////////////////////////////////////

TEST_F(ImGuiFullscreenDialogsTest, TrailingSlashesAreDroppedAndTheParentIsOneUp)
{
  // The inner folder gives the list something to show, which proves that the trimmed path was
  // really read.
  std::filesystem::create_directories(m_dir.Join("user/inner"));
  ImGuiFullscreen::OpenFileSelector(
      "Pick", false, [](const std::string&) {}, {}, m_dir.Join("user///"));
  std::string text = Frame();
  EXPECT_TRUE(HasLine(text, CurrentText(m_dir.Join("user")))) << text;
  EXPECT_TRUE(HasLine(text, PARENT)) << text;
  EXPECT_TRUE(HasLine(text, FolderText("inner"))) << text;

  // Row 0 is the current folder, row 1 the parent entry.
  ClickRow(SELECTOR, 1);
  // The click took effect while the release frame was being handled; this further frame draws the
  // new folder.
  text = Frame();
  EXPECT_TRUE(HasLine(text, CurrentText(m_dir.path()))) << text;
  EXPECT_TRUE(HasLine(text, FolderText("user"))) << text;
  EXPECT_EQ(ImGuiFullscreen::GetQueuedFocusResetType(), ImGuiFullscreen::FocusResetType::None); // taken by the dialog
}

TEST_F(ImGuiFullscreenDialogsTest, FiltersListMatchingFilesExactlyAndFoldersAlways)
{
  std::filesystem::create_directories(m_dir.Join("sub"));
  for (const char* name : {"game.cue", "game.bin", "game.BIN", "readme.txt"})
    ASSERT_TRUE(FileSystem::WriteStringToFile(m_dir.Join(name).c_str(), "x"));

  ImGuiFullscreen::OpenFileSelector(
      "Pick", false, [](const std::string&) {}, {"*.cue", "*.bin"}, m_dir.path());
  std::string text = Frame();
  EXPECT_TRUE(HasLine(text, FolderText("sub"))) << text;
  EXPECT_TRUE(HasLine(text, FileText("game.cue"))) << text;
  EXPECT_TRUE(HasLine(text, FileText("game.bin"))) << text;
  // Differs from a listed file only in case, so filters must match case-sensitively.
  EXPECT_FALSE(HasLine(text, FileText("game.BIN"))) << text;
  EXPECT_FALSE(HasLine(text, FileText("readme.txt"))) << text;

  // No filters: choosing a folder, so only folders.
  ImGuiFullscreen::OpenFileSelector(
      "Pick", true, [](const std::string&) {}, {}, m_dir.path());
  // The second selector was opened while the first was still up and simply takes its place.
  text = Frame();
  EXPECT_TRUE(HasLine(text, FolderText("sub"))) << text;
  EXPECT_TRUE(HasLine(text, "\uF65E <Use This Directory>")) << text;
  // A plain substring search rules out the three game files at once, whatever icon stands before
  // them.
  EXPECT_EQ(text.find("game."), std::string::npos) << text;
}

TEST_F(ImGuiFullscreenDialogsTest, TheRootListLeadsToTheRootAndBack)
{
  const char* saved_home = std::getenv("HOME");
  // Copied into a string, because the pointer from getenv may become invalid once setenv changes
  // the variable.
  const std::string saved = saved_home ? saved_home : "";
  setenv("HOME", m_dir.path().c_str(), 1);
  // The root list offers the home folder and "/" as entries and has no parent row. HOME points to
  // the temporary folder, so the expected entry is known on any machine.
  const auto is_root_list = [this](const std::string& text)
  { return HasLine(text, FolderText(m_dir.path())) && HasLine(text, FolderText("/")) && !HasLine(text, PARENT); };

  // "/" stays "/", and its parent is the root list.
  ImGuiFullscreen::OpenFileSelector(
      "Pick", true, [](const std::string&) {}, {}, "/");
  std::string text = Frame();
  EXPECT_TRUE(HasLine(text, CurrentText("/"))) << text;
  ClickRow(SELECTOR, 2); // current, use this, parent
  text = Frame();
  EXPECT_TRUE(is_root_list(text)) << text;
  EXPECT_FALSE(HasLine(text, "\uF65E <Use This Directory>")) << text;

  // Backspace has no parent to go to here.
  PressKey(ImGuiKey_Backspace);
  EXPECT_TRUE(is_root_list(Frame()));

  // The second row of the root list must be "/", as the following checks confirm.
  ClickRow(SELECTOR, 1);
  text = Frame();
  EXPECT_TRUE(HasLine(text, CurrentText("/"))) << text;
  EXPECT_TRUE(HasLine(text, PARENT)) << text;
  // From "/" the key has to lead where the parent row led above, back to the root list.
  PressKey(ImGuiKey_Backspace);
  EXPECT_TRUE(is_root_list(Frame()));

  // The checks above are expectations, which carry on after a failure, so this point is reached
  // and later tests see the old HOME. An unset variable is removed again rather than left empty.
  if (saved_home)
    setenv("HOME", saved.c_str(), 1);
  else
    unsetenv("HOME");
}

TEST_F(ImGuiFullscreenDialogsTest, AMissingFolderListsTheWorkingDirectory)
{
  ImGuiFullscreen::OpenFileSelector(
      "Pick", true, [](const std::string&) {}, {}, m_dir.Join("missing"));
  const std::string text = Frame();
  // The folder was never created, so the selector has to show the working directory as its current
  // folder instead.
  EXPECT_TRUE(HasLine(text, CurrentText(FileSystem::GetWorkingDirectory()))) << text;
}

TEST_F(ImGuiFullscreenDialogsTest, AFileIsReportedAndTheCancelKeysClose)
{
  ASSERT_TRUE(FileSystem::WriteStringToFile(m_dir.Join("game.cue").c_str(), "x"));
  std::vector<std::string> results;
  // Opens the selector and draws it once, so that its window exists for the next click. The stored
  // callback refers to the local results, which therefore have to live as long as a selector can
  // still answer.
  const auto open = [&]()
  {
    ImGuiFullscreen::OpenFileSelector(
        "Pick", false, [&results](const std::string& path) { results.push_back(path); }, {"*.cue"}, m_dir.path());
    Frame();
  };

  open();
  ClickRow(SELECTOR, 2); // current, parent, the file
  EXPECT_EQ(results, (std::vector<std::string>{m_dir.Join("game.cue")}));
  EXPECT_TRUE(ImGuiFullscreen::IsFileSelectorOpen()); // the caller closes it

  // Escape: on release, with an empty path.
  results.clear();
  // The key is held over two frames, to show that neither the press nor holding it closes the
  // selector.
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Escape, true);
  Frame();
  Frame();
  EXPECT_TRUE(results.empty());
  EXPECT_TRUE(ImGuiFullscreen::IsFileSelectorOpen());
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Escape, false);
  Frame();
  // An empty path is how the callback learns of a cancel.
  EXPECT_EQ(results, (std::vector<std::string>{""}));
  EXPECT_FALSE(ImGuiFullscreen::IsFileSelectorOpen());

  // The gamepad's cancel button: on press.
  open();
  results.clear();
  ImGui::GetIO().AddKeyEvent(ImGuiKey_GamepadFaceRight, true);
  Frame();
  // Checked one frame after the press, before the release is queued.
  EXPECT_EQ(results, (std::vector<std::string>{""}));
  EXPECT_FALSE(ImGuiFullscreen::IsFileSelectorOpen());
  ImGui::GetIO().AddKeyEvent(ImGuiKey_GamepadFaceRight, false);
  Frame();
}

TEST_F(ImGuiFullscreenDialogsTest, ACallbackMayCloseTheSelector)
{
  ASSERT_TRUE(FileSystem::WriteStringToFile(m_dir.Join("game.cue").c_str(), "x"));
  // A capture that dies with the stored callback shows a call through the stored one.
  auto owned = std::make_shared<std::string>();
  ImGuiFullscreen::OpenFileSelector(
      "Pick", false,
      [owned](const std::string& path)
      {
        // Closing comes first and the captured pointer is used afterwards. If the selector called
        // its stored function directly, closing would destroy that capture in the middle of the
        // call.
        ImGuiFullscreen::CloseFileSelector();
        *owned = path;
      },
      {"*.cue"}, m_dir.path());
  std::weak_ptr<std::string> watch = owned;
  // From here the callback holds the only strong references, so the weak pointer expires once its
  // last copy is destroyed.
  owned.reset();
  Frame();
  ClickRow(SELECTOR, 2);
  EXPECT_FALSE(ImGuiFullscreen::IsFileSelectorOpen());
  EXPECT_TRUE(watch.expired());
}

//////////////////////////////////////////////////////////////////////////
// Choice dialog
//////////////////////////////////////////////////////////////////////////

namespace
{
// One recorded callback call. The defaulted comparison lets a test check a whole sequence, its
// order and length included, with a single EXPECT_EQ.
struct Choice
{
  s32 index;
  std::string title;
  bool checked;
  bool operator==(const Choice&) const = default;
};
constexpr const char* CHOICE = "Options##choice_dialog";
} // namespace

TEST_F(ImGuiFullscreenDialogsTest, AChoiceMarksOnlyThePressedOption)
{
  std::vector<Choice> results;
  ImGuiFullscreen::OpenChoiceDialog("Options", false, {{"A", true}, {"B", false}},
                                    [&results](s32 index, const std::string& title, bool checked) {
                                      results.push_back({index, title, checked});
                                    });
  Frame();
  ClickRow(CHOICE, 1);
  // One call for one click: B is reported as checked, and A losing its mark brings no call of its
  // own. The dialog stays open until it is closed.
  EXPECT_EQ(results, (std::vector<Choice>{{1, "B", true}}));
  EXPECT_TRUE(ImGuiFullscreen::IsChoiceDialogOpen());

  // The selected look (the primary colour) is now behind the second row only.
  Frame();
  const ImGuiWindow* window = ImGui::FindWindowByName(CHOICE);
  ASSERT_NE(window, nullptr);
  const float first_row = window->DC.CursorStartPos.y;
  // The start values are inverted so that the first matching vertex sets both bounds.
  float top = FLT_MAX, bottom = -FLT_MAX;
  for (const ImDrawVert& v : window->DrawList->VtxBuffer)
  {
    // The position test leaves out anything above the first row, such as the title bar, which may
    // use the same colour.
    if (v.col == PackColor(ImGuiFullscreen::UIPrimaryColor) && v.pos.y >= first_row)
    {
      top = std::min(top, v.pos.y);
      bottom = std::max(bottom, v.pos.y);
    }
  }
  // Row 1 lies between 46 and 92 pixels below the start of the first row.
  EXPECT_GE(top, first_row + ROW);
  EXPECT_LE(bottom, first_row + 2.0f * ROW);

  // Closing answers -1.
  results.clear();
  PressKey(ImGuiKey_GamepadFaceRight);
  // Index -1 with an empty title means that nothing was chosen.
  EXPECT_EQ(results, (std::vector<Choice>{{-1, "", false}}));
  EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
}

TEST_F(ImGuiFullscreenDialogsTest, CheckableOptionsToggleOnTheirOwn)
{
  std::vector<Choice> results;
  ImGuiFullscreen::OpenChoiceDialog("Options", true, {{"A", false}, {"B", true}},
                                    [&results](s32 index, const std::string& title, bool checked) {
                                      results.push_back({index, title, checked});
                                    });
  Frame();
  ClickRow(CHOICE, 0);
  ClickRow(CHOICE, 1);
  ClickRow(CHOICE, 0);
  // The flag is the option's new state. A goes on and off again while B, initially checked, goes
  // off, and neither click disturbs the other option.
  EXPECT_EQ(results, (std::vector<Choice>{{0, "A", true}, {1, "B", false}, {0, "A", false}}));
}

TEST_F(ImGuiFullscreenDialogsTest, ALongChoiceListIsCappedAndScrolls)
{
  ImGuiFullscreen::ChoiceDialogOptions options;
  for (int i = 0; i < 30; i++)
    options.emplace_back(fmt::format("Option {}", i), i == 0);
  ImGuiFullscreen::OpenChoiceDialog("Options", false, std::move(options), [](s32, const std::string&, bool) {});
  Frame();
  // ImGui sizes a window from the content measured in the previous frame, so size and scroll range
  // are read after a second one.
  Frame();
  const ImGuiWindow* window = ImGui::FindWindowByName(CHOICE);
  ASSERT_NE(window, nullptr);
  // Thirty rows of 46 pixels need 1380, so the height stops at 480 and the rest has to be reached
  // by scrolling.
  EXPECT_EQ(window->Size, ImVec2(600.0f, 480.0f));
  EXPECT_GT(window->ScrollMax.y, 0.0f);
}

TEST_F(ImGuiFullscreenDialogsTest, OpeningAnotherDialogDropsTheOldCallback)
{
  int first_calls = 0;
  std::vector<Choice> results;
  ImGuiFullscreen::OpenChoiceDialog("First", false, {{"A", false}},
                                    [&first_calls](s32, const std::string&, bool) { first_calls++; });
  Frame();
  // The first dialog is still open here. Replacing it must not report a cancel to its callback,
  // hence the count of zero below.
  ImGuiFullscreen::OpenChoiceDialog("Options", false, {{"B", false}},
                                    [&results](s32 index, const std::string& title, bool checked) {
                                      results.push_back({index, title, checked});
                                    });
  Frame();
  PressKey(ImGuiKey_GamepadFaceRight);
  EXPECT_EQ(first_calls, 0);
  EXPECT_EQ(results, (std::vector<Choice>{{-1, "", false}}));

  // Likewise for the file selector.
  int selector_calls = 0;
  ImGuiFullscreen::OpenFileSelector("Old", true, [&selector_calls](const std::string&) { selector_calls++; });
  // Here the old selector is replaced before a single frame has drawn it.
  ImGuiFullscreen::OpenFileSelector("Pick", true, [](const std::string&) {});
  Frame();
  PressKey(ImGuiKey_GamepadFaceRight);
  EXPECT_EQ(selector_calls, 0);
  EXPECT_FALSE(ImGuiFullscreen::IsFileSelectorOpen());
}

//////////////////////////////////////////////////////////////////////////
// Input and message dialogs
//////////////////////////////////////////////////////////////////////////

TEST_F(ImGuiFullscreenDialogsTest, TheInputDialogNeedsTextAndOnlyOKAnswers)
{
  std::vector<std::string> results;
  ImGuiFullscreen::OpenInputStringDialog("Name", "Enter a name", "", "OK",
                                         [&results](std::string text) { results.push_back(std::move(text)); });
  Frame();
  Frame();
  const ImGuiWindow* window = ImGui::FindWindowByName("Name");
  ASSERT_NE(window, nullptr);
  // The input dialog has no title bar, and so no close button; the ways out are the two rows and
  // the code.
  EXPECT_NE(window->Flags & ImGuiWindowFlags_NoTitleBar, 0);

  // The rows below the field: OK, then Cancel; the field has the keyboard.
  const ImGuiWindow* w = ImGui::FindWindowByName("Name");
  // Measured from the bottom edge: above the padding comes Cancel, centred half a row up, and
  // above that OK, one and a half rows or 69 pixels up.
  const float ok_y = w->Pos.y + w->Size.y - ImGui::GetStyle().WindowPadding.y - 1.5f * ROW;
  const ImVec2 ok(w->Pos.x + w->Size.x * 0.5f, ok_y);
  const ImVec2 cancel(ok.x, ok_y + ROW);
  // The field is still empty, so pressing OK must neither answer nor close the dialog.
  Click(ok);
  EXPECT_TRUE(results.empty());
  EXPECT_TRUE(ImGuiFullscreen::IsInputDialogOpen());

  // Escape belongs to the field.
  PressKey(ImGuiKey_Escape);
  EXPECT_TRUE(ImGuiFullscreen::IsInputDialogOpen());

  // Opens over the dialog that is still up, this time with "Ann" as the initial text. The title
  // and layout are the same, so the click positions worked out above still hold.
  ImGuiFullscreen::OpenInputStringDialog(
      "Name", "Enter a name", "", "OK", [&results](std::string text) { results.push_back(std::move(text)); }, "Ann");
  Frame();
  Click(ok);
  EXPECT_EQ(results, (std::vector<std::string>{"Ann"}));
  EXPECT_FALSE(ImGuiFullscreen::IsInputDialogOpen());

  ImGuiFullscreen::OpenInputStringDialog(
      "Name", "Enter a name", "", "OK", [&results](std::string text) { results.push_back(std::move(text)); }, "Bob");
  Frame();
  Click(cancel);
  // Cancel makes no call at all, unlike the file selector and the choice dialog, which report it;
  // the list still ends with "Ann".
  EXPECT_EQ(results, (std::vector<std::string>{"Ann"}));
  EXPECT_FALSE(ImGuiFullscreen::IsInputDialogOpen());
}

TEST_F(ImGuiFullscreenDialogsTest, AMaskedFieldDrawsAStarForEveryCharacter)
{
  // The field's glyphs: a masked "abc" draws what an open "***" draws, an open "abc" does not.
  const auto drawn = [this](const char* text, bool masked)
  {
    ImGuiFullscreen::OpenInputStringDialog(
        "Secret", "Enter it", "", "OK", [](std::string) {}, text, std::string(), masked);
    Frame();
    Frame();
    const ImGuiWindow* window = ImGui::FindWindowByName("Secret");
    std::vector<std::pair<float, float>> uvs;
    if (window)
    {
      // Texture coordinates identify the glyphs, and vertex order gives their sequence. The title,
      // prompt and buttons are the same in every run, so a difference can only come from the
      // field.
      for (const ImDrawVert& v : window->DrawList->VtxBuffer)
        uvs.emplace_back(v.uv.x, v.uv.y);
    }
    // Closing and drawing one more frame lets the popup disappear before the next run opens it
    // under the same name.
    ImGuiFullscreen::CloseInputDialog();
    Frame();
    return uvs;
  };
  const auto masked = drawn("abc", true);
  // Without a window the lambda returns an empty list, and two empty lists would compare equal
  // below.
  ASSERT_FALSE(masked.empty());
  EXPECT_EQ(masked, drawn("***", false));
  // The counter-check: the comparison really can tell different texts apart.
  EXPECT_NE(drawn("abc", false), drawn("***", false));
}

TEST_F(ImGuiFullscreenDialogsTest, MessageDialogsReportTheirButtons)
{
  // Buttons follow the message; the first row's centre from the window's bottom.
  const auto button = [](const char* name, int index, int count)
  {
    const ImGuiWindow* w = ImGui::FindWindowByName(name);
    EXPECT_NE(w, nullptr);
    // Works up from the bottom edge: 20 pixels of padding, then one row per button. With two
    // buttons the first is centred 89 pixels above the edge and the second 43.
    const float first = w->Pos.y + w->Size.y - 20.0f - ROW * static_cast<float>(count);
    return ImVec2(w->Pos.x + w->Size.x * 0.5f, first + ROW * (static_cast<float>(index) + 0.5f));
  };

  std::vector<bool> confirms;
  for (int pressed = 0; pressed < 2; pressed++)
  {
    ImGuiFullscreen::OpenConfirmMessageDialog(
        "Sure?", "Really?", [&confirms](bool yes) { confirms.push_back(yes); }, "Yes", "No");
    Frame();
    Frame();
    // The first pass presses "Yes" and the second "No", which gives true and then false.
    Click(button("Sure?", pressed, 2));
    EXPECT_FALSE(ImGuiFullscreen::IsMessageBoxDialogOpen());
  }

  // The title bar's close button.
  ImGuiFullscreen::OpenConfirmMessageDialog(
      "Sure?", "Really?", [&confirms](bool yes) { confirms.push_back(yes); }, "Yes", "No");
  Frame();
  Frame();
  const ImGuiWindow* w = ImGui::FindWindowByName("Sure?");
  ASSERT_NE(w, nullptr);
  const ImRect title_bar = w->TitleBarRect();
  const float button_size = ImGuiFullscreen::g_large_font->FontSize;
  // The close button is a square as large as the large font, 15 pixels from the right edge of the
  // title bar and 10 from its top; the click goes to its centre.
  Click(ImVec2(title_bar.Max.x - 15.0f - button_size * 0.5f, title_bar.Min.y + 10.0f + button_size * 0.5f));
  // The last false comes from the close button, which counts as "No".
  EXPECT_EQ(confirms, (std::vector<bool>{true, false, false}));

  // Three buttons report which, an empty title shows no title bar.
  std::vector<s32> results;
  for (int pressed = 0; pressed < 3; pressed++)
  {
    ImGuiFullscreen::OpenMessageDialog(
        "", "Which?", [&results](s32 button) { results.push_back(button); }, "One", "Two", "Three");
    Frame();
    Frame();
    // With an empty title the dialog needs another name as its ImGui ID; the "##" prefix keeps
    // that from being shown.
    const ImGuiWindow* untitled = ImGui::FindWindowByName("##messagedialog");
    ASSERT_NE(untitled, nullptr);
    EXPECT_NE(untitled->Flags & ImGuiWindowFlags_NoTitleBar, 0);
    Click(button("##messagedialog", pressed, 3));
  }
  ImGuiFullscreen::OpenMessageDialog(
      "Which?", "Which?", [&results](s32 button) { results.push_back(button); }, "One", "", "");
  Frame();
  Frame();
  const ImGuiWindow* titled = ImGui::FindWindowByName("Which?");
  ASSERT_NE(titled, nullptr);
  const ImRect bar = titled->TitleBarRect();
  Click(ImVec2(bar.Max.x - 15.0f - button_size * 0.5f, bar.Min.y + 10.0f + button_size * 0.5f));
  // The three passes report the button's index, 0 to 2, and the close button of the titled dialog
  // adds -1.
  EXPECT_EQ(results, (std::vector<s32>{0, 1, 2, -1}));

  // An info dialog, and shut-down drops an open dialog unanswered.
  int infos = 0;
  ImGuiFullscreen::OpenInfoMessageDialog(
      "Note", "Done.", [&infos]() { infos++; }, "OK");
  Frame();
  Frame();
  Click(button("Note", 0, 1));
  EXPECT_EQ(infos, 1);
  ImGuiFullscreen::OpenInfoMessageDialog(
      "Note", "Done.", [&infos]() { infos++; }, "OK");
  // No frame runs between opening and shutting down, so the dialog has not even been drawn. Its
  // callback must stay silent, which leaves the count at 1.
  ImGuiFullscreen::Shutdown();
  EXPECT_FALSE(ImGuiFullscreen::IsMessageBoxDialogOpen());
  EXPECT_EQ(infos, 1);
}
