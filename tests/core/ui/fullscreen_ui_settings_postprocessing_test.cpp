// The Post-Processing settings page: the chain's rows, adding (and a shader that fails to load), removing, moving and
// clearing stages, the option rows and their writes, and the reload that runs after the frame.

#include "util/postprocessing/postprocessing.h"

#include "settings_pages_fixture.h"

#include <fstream>

namespace
{
using FullscreenUI::SettingsPageKind;
using PostProcessing::ShaderOption;

// There is no configuration block here, so a stage built on this shader brings no option rows of
// its own.
constexpr const char* PASS_SHADER = "void main() { SetOutput(Sample()); }\n";
// Declares one option of each kind the tests need: a bool, a one-component integer and a
// three-component float. The defaults and ranges matter: INVERT starts false, so one press must
// store "true", and TINT's maximum of 2 leaves room for the 1.5 and 2.0 written by the slider
// test.
constexpr const char* OPTION_SHADER = "/*\n[configuration]\n"
                                      "[OptionBool]\nGUIName = Invert\nOptionName = INVERT\nDefaultValue = false\n"
                                      "[OptionRangeInteger]\nGUIName = Levels\nOptionName = LEVELS\nMinValue = 1\n"
                                      "MaxValue = 8\nDefaultValue = 4\n"
                                      "[OptionRangeFloat]\nGUIName = Tint\nOptionName = TINT\nMinValue = 0,0,0\n"
                                      "MaxValue = 2,2,2\nDefaultValue = 0.5,0.25,1\n"
                                      "[/configuration]\n*/\nvoid main() { SetOutput(Sample()); }\n";

// Rows are looked up by their whole title, so the icon character and the space after it are part
// of the key.
constexpr const char* ENABLE = "\uF0D0 Enable Post Processing";
constexpr const char* RELOAD = "\uF002 Reload Shaders";
constexpr const char* ADD = "\uF067 Add Shader";
constexpr const char* CLEAR = "\uF00D Clear Shaders";
constexpr const char* REMOVE = "\uF00D Remove From Chain";
constexpr const char* MOVE_UP = "\uF062 Move Up";
constexpr const char* MOVE_DOWN = "\uF063 Move Down";

// Each test prepares shader files on disk and the chain in the base settings, then opens the page
// and drives it through its rows. The result is checked from two sides: StageHeadings gives what
// the page draws, StoredNames what the settings hold. An edit that reaches only one of them makes
// a test fail.
class FullscreenUIPostProcessingPageTest : public SettingsPagesTest
{
protected:
  void SetUp() override
  {
    // The base fixture goes first because WriteShader builds its paths from EmuFolders::Shaders at
    // the time of the call.
    SettingsPagesTest::SetUp();
    WriteShader("a.glsl", PASS_SHADER);
    WriteShader("c.glsl", PASS_SHADER);
    WriteShader("opts.glsl", OPTION_SHADER);
    // Not ReShade FX: loading it fails.
    WriteShader("reshade/Shaders/bad.fx", "this is not { an effect\n");
  }

  void TearDown() override
  {
    // Both chains are global objects, so a stage loaded by one test would still be there in the
    // next.
    PostProcessing::DisplayChain.ClearStages();
    PostProcessing::InternalChain.ClearStages();
    SettingsPagesTest::TearDown();
  }

  static void WriteShader(const std::string& relative, const char* text)
  {
    const std::filesystem::path path = std::filesystem::path(EmuFolders::Shaders) / relative;
    // Needed for nested names such as reshade/Shaders/bad.fx; it does nothing when the folder
    // already exists.
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before anything reads it.
    std::ofstream(path) << text;
  }

  // Stores the chain and opens the page, which reads it then.
  void OpenWithStages(std::vector<const char*> names)
  {
    // Stages are appended in the order given, after those already stored. A test that calls this
    // twice has to clear the chain in between.
    for (const char* name : names)
    {
      Error error;
      // A fatal assertion leaves only this helper: the page is then not opened, but the calling
      // test carries on.
      ASSERT_TRUE(PostProcessing::Config::AddStage(*Base(), "PostProcessing", name, &error)) << error.GetDescription();
    }
    OpenPage(SettingsPageKind::PostProcessing, false);
  }

  // The prefix keeps out the "Controls" and "Operations" headings. Headings count stages from 1.
  static std::vector<std::string> StageHeadings(const std::vector<Row>& rows)
  {
    std::vector<std::string> headings;
    for (const Row& row : rows)
    {
      if (row.kind == Row::Kind::Heading && row.title.starts_with("Stage "))
        headings.push_back(row.title);
    }
    return headings;
  }

  // Reads the settings, not the loaded chain. The index passed counts from 0 while sections count
  // from 1, so index 0 is the stage kept in PostProcessing/Stage1.
  std::vector<std::string> StoredNames()
  {
    std::vector<std::string> names;
    const u32 count = PostProcessing::Config::GetStageCount(*Base(), "PostProcessing");
    for (u32 i = 0; i < count; i++)
      names.push_back(PostProcessing::Config::GetStageShaderName(*Base(), "PostProcessing", i));
    return names;
  }

  // Looks the position up by text, so the tests don't depend on the order in which shaders are
  // listed. A dialog must be open. An unknown text records a failure without stopping the test and
  // gives -1.
  static s32 ChoiceIndex(std::string_view text)
  {
    const auto& options = UISeams::choice_dialog->options;
    for (size_t i = 0; i < options.size(); i++)
    {
      if (options[i].first == text)
        return static_cast<s32>(i);
    }
    ADD_FAILURE() << "no choice " << text;
    return -1;
  }
};

TEST_F(FullscreenUIPostProcessingPageTest, AnEmptyChainShowsOnlyTheControlsAndOperations)
{
  OpenPage(SettingsPageKind::PostProcessing, false);
  std::vector<Row> rows = DrawnRows();
  const std::vector<std::string> want = {"Controls", ENABLE, RELOAD, "Operations", ADD, CLEAR};
  EXPECT_EQ(Titles(rows), want);
  EXPECT_EQ(Find(rows, ENABLE)->value, "Off");
  EXPECT_FALSE(Find(rows, RELOAD)->enabled);

  // Reload follows the stored switch, read from the edited settings themselves.
  Press(ENABLE);
  EXPECT_EQ(Str(Base(), "PostProcessing", "Enabled"), "true");
  EXPECT_TRUE(Find(DrawnRows(), RELOAD)->enabled);
}

TEST_F(FullscreenUIPostProcessingPageTest, AddingAShaderToastsItsStageAndAFailingOneWritesNothing)
{
  OpenPage(SettingsPageKind::PostProcessing, false);
  Press(ADD);
  ASSERT_TRUE(UISeams::choice_dialog.has_value());
  EXPECT_EQ(UISeams::choice_dialog->title, ADD);
  for (const auto& option : UISeams::choice_dialog->options)
    EXPECT_FALSE(option.second) << option.first;
  // A copy, so that it can still be called once the dialog has been answered and closed.
  const auto callback = UISeams::choice_dialog->callback;

  // Out of range: ignored, the dialog stays.
  UISeams::toasts.clear();
  // The size is the first index past the end, the closest invalid value.
  callback(static_cast<s32>(UISeams::choice_dialog->options.size()), "x", false);
  EXPECT_TRUE(UISeams::toasts.empty());
  EXPECT_TRUE(ImGuiFullscreen::IsChoiceDialogOpen());

  callback(ChoiceIndex("a [GLSL]"), "a [GLSL]", false);
  ASSERT_EQ(UISeams::toasts.size(), 1u);
  EXPECT_EQ(UISeams::toasts[0].title, "");
  EXPECT_EQ(UISeams::toasts[0].message, "Shader a [GLSL] added as stage 1.");
  EXPECT_EQ(UISeams::toasts[0].duration, 10.0f);
  EXPECT_EQ(Str(Base(), "PostProcessing", "StageCount"), "1");
  EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
  EXPECT_EQ(StageHeadings(DrawnRows()), std::vector<std::string>{"Stage 1: a"});

  Press(ADD);
  UISeams::toasts.clear();
  UISeams::choice_dialog->callback(ChoiceIndex("bad [ReShade]"), "bad [ReShade]", false);
  ASSERT_EQ(UISeams::toasts.size(), 1u);
  const std::string prefix = "Failed to load shader bad [ReShade]. It may be invalid.\nError was:";
  EXPECT_TRUE(UISeams::toasts[0].message.starts_with(prefix)) << UISeams::toasts[0].message;
  EXPECT_GT(UISeams::toasts[0].message.size(), prefix.size()) << "the error's text follows";
  EXPECT_EQ(UISeams::toasts[0].duration, 10.0f);
  EXPECT_EQ(StoredNames(), std::vector<std::string>{"a"});
  // The stage count alone would not show keys left behind by the failed shader, so its section is
  // checked too.
  EXPECT_EQ(Base()->GetKeyValueList("PostProcessing/Stage2").size(), 0u);
  EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
  EXPECT_EQ(StageHeadings(DrawnRows()), std::vector<std::string>{"Stage 1: a"});
}

TEST_F(FullscreenUIPostProcessingPageTest, RemovingTheMiddleStageMovesTheLastUpWithItsOptions)
{
  // Stored ahead of the stages: "opts" is added third and so takes over section Stage3 with this
  // value in it.
  Base()->SetStringValue("PostProcessing/Stage3", "INVERT", "true");
  OpenWithStages({"a", "c", "opts"});
  EXPECT_EQ(Find(DrawnRows(), "\uF085Invert")->value, "On");

  UISeams::toasts.clear();
  // Each stage has a Remove row with the same title. Skipping one match makes the press land on
  // stage 2.
  SettingsPageSeams::press_skip = 1;
  Press(REMOVE);
  ASSERT_EQ(UISeams::toasts.size(), 1u);
  EXPECT_EQ(UISeams::toasts[0].message, "Removed stage 2 (c).");
  EXPECT_EQ(UISeams::toasts[0].duration, 10.0f);
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"a", "opts"}));
  // Sections are numbered by position, so when stage 2 goes, the values of Stage3 have to move to
  // Stage2 along with the shader's name.
  EXPECT_EQ(Str(Base(), "PostProcessing/Stage2", "INVERT"), "true");

  const std::vector<Row> rows = DrawnRows();
  EXPECT_EQ(StageHeadings(rows), (std::vector<std::string>{"Stage 1: a", "Stage 2: opts"}));
  EXPECT_EQ(Find(rows, "\uF085Invert")->value, "On");
}

TEST_F(FullscreenUIPostProcessingPageTest, MovingStagesIsLimitedToTheChainsEnds)
{
  struct Case
  {
    std::vector<const char*> stages;
    // One entry per stage, in drawn order: whether that stage's Move Up or Move Down row is
    // enabled.
    std::vector<bool> up, down;
  };
  const Case cases[] = {
      {{"a"}, {false}, {false}},
      {{"a", "c", "opts"}, {false, true, true}, {true, true, false}},
  };
  for (const Case& c : cases)
  {
    // OpenWithStages appends, so without this the second case would start with the "a" of the
    // first and hold four stages.
    PostProcessing::Config::ClearStages(*Base(), "PostProcessing");
    OpenWithStages(c.stages);
    std::vector<bool> up, down;
    for (const Row& row : DrawnRows())
    {
      if (row.title == MOVE_UP)
        up.push_back(row.enabled);
      else if (row.title == MOVE_DOWN)
        down.push_back(row.enabled);
    }
    EXPECT_EQ(up, c.up) << c.stages.size();
    EXPECT_EQ(down, c.down) << c.stages.size();
  }

  // Works on the chain left by the last case, a, c, opts, so that case has to stay last.
  Press(MOVE_DOWN); // stage 1
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"c", "a", "opts"}));
  // Only enabled rows count for the skip. Stage 1's Move Up is disabled, so the one skipped is
  // stage 2's and the press reaches stage 3.
  SettingsPageSeams::press_skip = 1;
  Press(MOVE_UP); // stage 3
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"c", "opts", "a"}));
  EXPECT_EQ(StageHeadings(DrawnRows()), (std::vector<std::string>{"Stage 1: c", "Stage 2: opts", "Stage 3: a"}));
}

TEST_F(FullscreenUIPostProcessingPageTest, ClearingAsksFirstAndNoKeepsTheChain)
{
  OpenWithStages({"a", "c"});
  Press(CLEAR);
  ASSERT_TRUE(PauseMenuSeams::confirm.has_value());
  EXPECT_EQ(PauseMenuSeams::confirm->title, CLEAR);
  EXPECT_EQ(PauseMenuSeams::confirm->message,
            "Are you sure you want to clear the current post-processing chain? All configuration will be lost.");
  EXPECT_EQ(PauseMenuSeams::confirm->yes, "\uF00C Yes");
  EXPECT_EQ(PauseMenuSeams::confirm->no, "\uF00D No");

  UISeams::toasts.clear();
  PauseMenuSeams::confirm->callback(false);
  EXPECT_TRUE(UISeams::toasts.empty());
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(StageHeadings(DrawnRows()), (std::vector<std::string>{"Stage 1: a", "Stage 2: c"}));

  // The request is still held after the answer No, so the same callback can be answered again with
  // Yes.
  PauseMenuSeams::confirm->callback(true);
  ASSERT_EQ(UISeams::toasts.size(), 1u);
  EXPECT_EQ(UISeams::toasts[0].message, "Post-processing chain cleared.");
  EXPECT_TRUE(StoredNames().empty());
  EXPECT_TRUE(StageHeadings(DrawnRows()).empty());
}

TEST_F(FullscreenUIPostProcessingPageTest, OptionRowsShowAndWriteTheirValues)
{
  // An option without a shown name is neither drawn nor written.
  ShaderOption hidden;
  hidden.name = "HIDDEN";
  hidden.type = ShaderOption::Type::Bool;
  hidden.vector_size = 1;
  // Set before the page is opened, since the page reads its stages at that moment.
  SettingsPageSeams::extra_stage_options = {hidden};
  OpenWithStages({"opts"});

  std::vector<Row> rows = DrawnRows();
  // Option rows follow the order of the shader's configuration block. Dear ImGui doesn't display
  // what follows "##" in a label but uses it for the widget's ID, so two options with the same
  // shown name stay distinct.
  const std::vector<std::string> want = {"Controls",
                                         ENABLE,
                                         RELOAD,
                                         "Operations",
                                         ADD,
                                         CLEAR,
                                         "Stage 1: opts",
                                         REMOVE,
                                         MOVE_UP,
                                         MOVE_DOWN,
                                         "\uF085Invert",
                                         "\uF548Levels##LEVELS",
                                         "\uF548Tint##TINT"};
  EXPECT_EQ(Titles(rows), want);
  EXPECT_EQ(Find(rows, "\uF085Invert")->value, "Off");

  Press("\uF085Invert");
  EXPECT_EQ(Str(Base(), "PostProcessing/Stage1", "INVERT"), "true");
  EXPECT_EQ(Find(DrawnRows(), "\uF085Invert")->value, "On");

  // The 3-component slider writes all three components.
  Press("\uF548Tint##TINT");
  // The values wait here until the popup's slider is drawn in the next frame, which takes them and
  // empties the optional. That is why the check below can tell that the slider appeared.
  SettingsPageSeams::slider_values = ShaderOption::ValueVector{};
  (*SettingsPageSeams::slider_values)[0].float_value = 1.5f;
  (*SettingsPageSeams::slider_values)[1].float_value = 0.25f;
  (*SettingsPageSeams::slider_values)[2].float_value = 2.0f;
  Frame();
  EXPECT_FALSE(SettingsPageSeams::slider_values.has_value()) << "the popup's slider was drawn";
  // Components are joined by commas without trailing zeros, so 2.0 is stored as "2".
  EXPECT_EQ(Str(Base(), "PostProcessing/Stage1", "TINT"), "1.5,0.25,2");

  EXPECT_FALSE(Base()->ContainsValue("PostProcessing/Stage1", "HIDDEN"));
}

TEST_F(FullscreenUIPostProcessingPageTest, ReloadRunsAfterTheFrameWithARunningSystem)
{
  // The Reload row is disabled while the stored switch is off, so the presses below depend on
  // this.
  Base()->SetBoolValue("PostProcessing", "Enabled", true);
  OpenWithStages({"a"});
  PostProcessing::DisplayChain.LoadStages();
  ASSERT_EQ(PostProcessing::DisplayChain.GetStageCount(), 1u);

  // No system: nothing is reloaded and nothing said.
  UISeams::toasts.clear();
  Press(RELOAD);
  EXPECT_TRUE(UISeams::toasts.empty());

  // The reload takes the settings lock, which the debug lock proves free by then.
  SetSystem(System::State::Running);
  Press(RELOAD);
  ASSERT_EQ(UISeams::toasts.size(), 1u);
  EXPECT_EQ(UISeams::toasts[0].title, "");
  EXPECT_EQ(UISeams::toasts[0].message, "Post-processing shaders reloaded.");
  EXPECT_EQ(UISeams::toasts[0].duration, 10.0f);
  // Still one stage: the reload neither drops the stage nor adds a second copy beside it.
  EXPECT_EQ(PostProcessing::DisplayChain.GetStageCount(), 1u);
  // Put back so that teardown doesn't run with a system still marked as running.
  SetSystem(System::State::Shutdown);
}
} // namespace
