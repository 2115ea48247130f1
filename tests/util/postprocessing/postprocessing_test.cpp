/*
 * Exercises the post-processing settings helpers, the shader lookup and the display chain against
 * temporary folders, an in-memory settings layer and a fake GPU device. A chain test writes shader
 * files, writes stage settings, loads the stages and, where it needs targets, asks for them by
 * format and size; it then checks the stages, the calls the device recorded or the on-screen
 * messages. The chain, the folder paths, the settings layers and g_gpu_device are global, so the
 * fixture puts its own in place before a test and restores or clears them afterwards. Tests that
 * make a device must do so before they ask the chain for targets.
 */
#include "util/postprocessing/postprocessing.h"

#include "common/error.h"
#include "common/memory_settings_interface.h"

#include "util/imgui/imgui_manager.h"
#include "util/postprocessing/postprocessing_shader_glsl.h"

#include "core/system/emu_folders.h"
#include "core/system/host.h"

#include "support/fake_gpu_device.h"
#include "support/log_recorder.h"
#include "support/osd_recorder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using PostProcessing::ShaderOption;
namespace Config = PostProcessing::Config;

namespace
{

constexpr const char* PASS_SHADER = "void main() { SetOutput(Sample()); }\n";
// The option block sits inside a block comment ahead of the code. It declares one option, AMOUNT,
// with the default 0.5, so tests can tell a stored value from a default and this shader from
// PASS_SHADER.
constexpr const char* OPTION_SHADER =
    "/*\n[configuration]\n[OptionRangeFloat]\nOptionName = AMOUNT\n"
    "DefaultValue = 0.5\n[/configuration]\n*/\nvoid main() { SetOutput(Sample()); }\n";

class PostProcessingTest : public ::testing::Test
{
protected:
  // User shaders are looked up directly in one temporary folder, built-in ones in the "shaders"
  // folder below the other. That folder is made here so that it exists even in tests that write no
  // built-in shader.
  void SetUp() override
  {
    m_saved_shaders = EmuFolders::Shaders;
    m_saved_resources = EmuFolders::Resources;
    EmuFolders::Shaders = m_shaders.path();
    EmuFolders::Resources = m_resources.path();
    std::filesystem::create_directories(m_resources.Join("shaders"));
    Host::Internal::SetBaseSettingsLayer(&m_si);
  }

  void TearDown() override
  {
    // Some tests load stages without making a device, so the shutdown depends on one being there.
    // It has to run before the reset, because GPU objects obtained from a device must not outlive
    // it.
    if (g_gpu_device)
    {
      PostProcessing::Shutdown();
      g_gpu_device.reset();
    }
    PostProcessing::DisplayChain.ClearStages();
    PostProcessing::InternalChain.ClearStages();
    // A null layer takes the game layer away again. The setter wants the settings lock, which is
    // held just for this block.
    if (m_has_game_layer)
    {
      Host::SettingsLock lock = Host::GetSettingsLock();
      Host::Internal::SetGameSettingsLayer(nullptr, lock);
    }
    Host::Internal::ClearBaseSettingsLayer();
    EmuFolders::Shaders = m_saved_shaders;
    EmuFolders::Resources = m_saved_resources;
  }

  // Parent folders are created first, so a relative name such as "reshade/Shaders/crt.fx" works in
  // an empty folder. The stream is a temporary that is closed at the end of its statement, so the
  // text is on disk when the function returns.
  static void WriteFile(const std::string& path, const char* text)
  {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
  }
  void WriteUserShader(const std::string& relative, const char* text) { WriteFile(m_shaders.Join(relative), text); }
  void WriteBuiltInShader(const std::string& relative, const char* text)
  {
    WriteFile(m_resources.Join("shaders/" + relative), text);
  }

  // Indices count from zero and section names from one: {"pass", "other"} gives StageCount 2,
  // "pass" in PostProcessing/Stage1 and "other" in PostProcessing/Stage2. Nothing is erased, so
  // option keys survive a second call, and after a shorter list the old sections remain with just
  // the count hiding them.
  void SetStages(SettingsInterface& si, const char* section, std::vector<const char*> names, bool enabled = true)
  {
    si.SetBoolValue(section, "Enabled", enabled);
    si.SetUIntValue(section, "StageCount", static_cast<u32>(names.size()));
    for (u32 i = 0; i < names.size(); i++)
      si.SetStringValue(PostProcessing::GetStageConfigSection(section, i).c_str(), "ShaderName", names[i]);
  }

  // The global pointer owns the device. The returned reference lets a test reach the recorded
  // calls and the failure switches, and is valid until TearDown resets the pointer.
  FakeGPUDevice& MakeDevice()
  {
    g_gpu_device = std::make_unique<FakeGPUDevice>();
    return static_cast<FakeGPUDevice&>(*g_gpu_device);
  }

  // Starting from "?" instead of empty text keeps a stored empty value apart from one that was
  // never filled in.
  std::string Get(const char* section, const char* key)
  {
    std::string value = "?";
    m_si.GetStringValue(section, key, &value);
    return value;
  }

  // Compares whole strings, so a call recorded with its size, such as "CopyTextureRegion(8x8)", is
  // counted for that size alone.
  static size_t Count(const std::vector<std::string>& calls, std::string_view what)
  {
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), what));
  }

  // UpdateSettings works on the caller's lock and could let go of it on the way. The check demands
  // that the lock is held again when it returns.
  void UpdateDisplayChain()
  {
    Host::SettingsLock lock = Host::GetSettingsLock();
    PostProcessing::DisplayChain.UpdateSettings(lock);
    EXPECT_TRUE(lock.owns_lock());
  }

  TempDir m_shaders;
  TempDir m_resources;
  MemorySettingsInterface m_si;
  ScopedOSDRecorder m_osd;
  bool m_has_game_layer = false;
  std::string m_saved_shaders, m_saved_resources;
};

} // namespace

//////////////////////////////////////////////////////////////////////////
// Configuration
//////////////////////////////////////////////////////////////////////////

TEST_F(PostProcessingTest, StageSectionsAreNumberedFromOne)
{
  EXPECT_EQ(PostProcessing::GetStageConfigSection("PostProcessing", 0), "PostProcessing/Stage1");
  // Index 9 shows that the number is written in decimal with as many digits as it needs.
  EXPECT_EQ(PostProcessing::GetStageConfigSection("InternalPostProcessing", 9), "InternalPostProcessing/Stage10");
}

TEST_F(PostProcessingTest, RemovingAStageMovesTheLaterOnesUp)
{
  SetStages(m_si, "PostProcessing", {"a", "b", "c"});
  m_si.SetStringValue("PostProcessing/Stage2", "Opt", "2");
  m_si.SetStringValue("PostProcessing/Stage1", "Gone", "1");

  // Whole sections move, not just shader names: "b" takes its "Opt" along to Stage1, while "Gone",
  // which belonged to "a", must not stay behind and become an option of "b".
  Config::RemoveStage(m_si, "PostProcessing", 0);
  EXPECT_EQ(Config::GetStageCount(m_si, "PostProcessing"), 2u);
  EXPECT_EQ(Config::GetStageShaderName(m_si, "PostProcessing", 0), "b");
  EXPECT_EQ(Config::GetStageShaderName(m_si, "PostProcessing", 1), "c");
  EXPECT_EQ(Get("PostProcessing/Stage1", "Opt"), "2");
  EXPECT_FALSE(m_si.ContainsValue("PostProcessing/Stage1", "Gone"));
  // The section left over at the end has to be emptied, or a stage added there later would inherit
  // the options of "c".
  EXPECT_TRUE(m_si.GetKeyValueList("PostProcessing/Stage3").empty());

  // Index 5 is beyond the two remaining stages, so the call changes nothing.
  Config::RemoveStage(m_si, "PostProcessing", 5);
  EXPECT_EQ(Config::GetStageCount(m_si, "PostProcessing"), 2u);
}

TEST_F(PostProcessingTest, MovingStagesSwapsNeighboursWithinRange)
{
  SetStages(m_si, "PostProcessing", {"a", "b", "c"});
  // The first stage has no neighbour above and the last none below, so both calls leave the order
  // at "abc".
  Config::MoveStageUp(m_si, "PostProcessing", 0);
  Config::MoveStageDown(m_si, "PostProcessing", 2);
  const auto names = [this]()
  {
    std::string s;
    for (u32 i = 0; i < 3; i++)
      s += Config::GetStageShaderName(m_si, "PostProcessing", i);
    return s;
  };
  EXPECT_EQ(names(), "abc");
  // Moving index 0 down swaps indices 0 and 1, "abc" to "bac"; moving index 2 up then swaps
  // indices 2 and 1, "bac" to "bca".
  Config::MoveStageDown(m_si, "PostProcessing", 0);
  EXPECT_EQ(names(), "bac");
  Config::MoveStageUp(m_si, "PostProcessing", 2);
  EXPECT_EQ(names(), "bca");
}

TEST_F(PostProcessingTest, OptionValuesAreWrittenAsShortText)
{
  struct Case
  {
    ShaderOption::Type type;
    u32 size;
    std::array<float, 4> floats;
    std::array<s32, 4> ints;
    const char* text;
  };
  // The first vector_size components are written, joined by commas, so the fourth float never
  // shows up. Floats use short text: 0.031f becomes "0.031", not a long decimal expansion. An
  // invalid type writes no values but keeps the separators, hence ",," for three components.
  const Case cases[] = {
      {ShaderOption::Type::Float, 3, {1.0f, 0.5f, 0.25f, 0.0f}, {}, "1,0.5,0.25"},
      {ShaderOption::Type::Float, 3, {0.031f, -8.0f, 1e-05f, 0.0f}, {}, "0.031,-8,1e-05"},
      {ShaderOption::Type::Bool, 2, {}, {1, 0, 0, 0}, "true,false"},
      {ShaderOption::Type::Int, 2, {}, {-3, 40, 0, 0}, "-3,40"},
      {ShaderOption::Type::Invalid, 3, {}, {}, ",,"},
  };
  for (const Case& c : cases)
  {
    ShaderOption option;
    option.name = "opt";
    option.type = c.type;
    option.vector_size = c.size;
    for (u32 i = 0; i < 4; i++)
    {
      // Fills the member that belongs to the type. Booleans use the integer one, where 1 is
      // written as "true" and 0 as "false".
      if (c.type == ShaderOption::Type::Float)
        option.value[i].float_value = c.floats[i];
      else
        option.value[i].int_value = c.ints[i];
    }
    // Stage index 1 means section Stage2. Each case overwrites the same key, so the check sees the
    // text of the current case.
    Config::SetStageOption(m_si, "PostProcessing", 1, option);
    EXPECT_EQ(Get("PostProcessing/Stage2", "opt"), c.text);
  }

  // Just the name is filled in, which is enough to find the key to delete.
  ShaderOption option;
  option.name = "opt";
  Config::UnsetStageOption(m_si, "PostProcessing", 1, option);
  EXPECT_FALSE(m_si.ContainsValue("PostProcessing/Stage2", "opt"));
}

TEST_F(PostProcessingTest, AddingStagesNeedsALoadableShader)
{
  WriteUserShader("pass.glsl", OPTION_SHADER);
  // One stage is already counted, so the added one must land at index 1, in section Stage2, rather
  // than at the front.
  m_si.SetUIntValue("PostProcessing", "StageCount", 1);

  Error error;
  // The shader is tried before anything is stored: a name that cannot be loaded leaves the count
  // at 1.
  EXPECT_FALSE(Config::AddStage(m_si, "PostProcessing", "nope", &error));
  EXPECT_EQ(Config::GetStageCount(m_si, "PostProcessing"), 1u);

  EXPECT_TRUE(Config::AddStage(m_si, "PostProcessing", "pass", &error));
  EXPECT_EQ(Config::GetStageCount(m_si, "PostProcessing"), 2u);
  EXPECT_EQ(Config::GetStageShaderName(m_si, "PostProcessing", 1), "pass");

  m_si.SetStringValue("PostProcessing/Stage2", "AMOUNT", "0.75");
  // Stage options are the shader's own options with the stored values laid over them, giving 0.75,
  // while asking for the shader by name ignores the settings and gives the default 0.5. Both
  // numbers are exact in binary, so comparing with equality is fine.
  const std::vector<ShaderOption> stored = Config::GetStageOptions(m_si, "PostProcessing", 1);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].value[0].float_value, 0.75f);
  const std::vector<ShaderOption> defaults = Config::GetShaderOptions("pass", &error);
  ASSERT_EQ(defaults.size(), 1u);
  EXPECT_EQ(defaults[0].value[0].float_value, 0.5f);

  Config::ClearStages(m_si, "PostProcessing");
  EXPECT_EQ(Config::GetStageCount(m_si, "PostProcessing"), 0u);
  // Clearing must empty the sections as well as the count, or the old AMOUNT would come back with
  // the next stage in that place.
  EXPECT_TRUE(m_si.GetKeyValueList("PostProcessing/Stage2").empty());
}

//////////////////////////////////////////////////////////////////////////
// Lookup and listing
//////////////////////////////////////////////////////////////////////////

TEST_F(PostProcessingTest, AReShadeFileIsLoadedFirstButListedOnceAsGLSL)
{
  WriteUserShader("crt.glsl", PASS_SHADER);
  WriteUserShader("reshade/Shaders/crt.fx", "technique T {}");

  // Each entry pairs a display name, with the format in brackets, with the plain name that the
  // settings store. Two files that share a plain name would be the same choice, so they make one
  // entry.
  const auto names = PostProcessing::GetAvailableShaderNames();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].first, "crt [GLSL]");
  EXPECT_EQ(names[0].second, "crt");

  // The ReShade FX row comes first; when the effect fails to load, the lookup goes on to the GLSL file.
  Error error;
  std::unique_ptr<PostProcessing::Shader> shader = PostProcessing::TryLoadingShader("crt", true, &error);
  // The error keeps the text of the failed effect although a shader was returned. Success has to
  // be judged by the pointer, not by whether the error is empty.
  EXPECT_EQ(error.GetDescription(), "No passes defined in file.");
  ASSERT_NE(shader, nullptr);
  EXPECT_NE(dynamic_cast<PostProcessing::GLSLShader*>(shader.get()), nullptr);
}

TEST_F(PostProcessingTest, ListingCoversSubFoldersBuiltInsAndPresetsSortedWithoutCase)
{
  WriteUserShader("crt/lottes.glsl", PASS_SHADER);
  WriteUserShader("Zeta.glsl", PASS_SHADER);
  WriteUserShader("beta.slangp", "shaders = 0\n");
  WriteUserShader("reshade/Shaders/Alpha.fx", "technique T {}");
  WriteBuiltInShader("gamma.glsl", PASS_SHADER);
  WriteBuiltInShader("reshade/Shaders/bloom.fx", "technique T {}");

  // Joining both names into one string lets a single comparison check the order, the labels and
  // the plain names.
  std::vector<std::string> listed;
  for (const auto& [display, name] : PostProcessing::GetAvailableShaderNames())
    listed.push_back(display + "=" + name);
  // A byte-wise sort would put "Zeta" ahead of "beta", since capitals come first in ASCII.
  // Sub-folders stay part of a GLSL name, as in "crt/lottes", whereas the "reshade/Shaders" prefix
  // is dropped.
  EXPECT_EQ(listed,
            (std::vector<std::string>{"Alpha [ReShade]=Alpha", "beta [Slang]=beta", "bloom [ReShade]=bloom",
                                      "crt/lottes [GLSL]=crt/lottes", "gamma [GLSL]=gamma", "Zeta [GLSL]=Zeta"}));

  Error error;
  // Listing goes by file name and does not judge the contents: the preset with a count of 0 is
  // listed above, yet it fails to load.
  EXPECT_EQ(PostProcessing::TryLoadingShader("beta", true, &error), nullptr);
  EXPECT_EQ(error.GetDescription(), "'beta.slangp' has no valid 'shaders' count.");
}

TEST_F(PostProcessingTest, AUserFileHidesTheBuiltInAndMissingNamesAreLogged)
{
  // The two files share a name but differ in content, so the code text and the presence of options
  // reveal which one was loaded.
  WriteBuiltInShader("gamma.glsl", OPTION_SHADER);
  WriteUserShader("gamma.glsl", PASS_SHADER);
  std::unique_ptr<PostProcessing::Shader> shader = PostProcessing::TryLoadingShader("gamma", false, nullptr);
  ASSERT_NE(shader, nullptr);
  EXPECT_EQ(static_cast<PostProcessing::GLSLShader*>(shader.get())->GetCode(), PASS_SHADER);

  // With the user file gone, the same name must reach the built-in file on the next call, so an
  // earlier lookup must not be remembered.
  std::filesystem::remove(m_shaders.Join("gamma.glsl"));
  shader = PostProcessing::TryLoadingShader("gamma", false, nullptr);
  ASSERT_NE(shader, nullptr);
  EXPECT_TRUE(shader->HasOptions()) << "the built-in one";

  ScopedLogRecorder log;
  // No Error is passed here, so the log is where the failure becomes visible.
  EXPECT_EQ(PostProcessing::TryLoadingShader("nope", false, nullptr), nullptr);
  EXPECT_TRUE(log.Contains("Failed to load shader 'nope'"));
}

//////////////////////////////////////////////////////////////////////////
// Chains on the fake device
//////////////////////////////////////////////////////////////////////////

TEST_F(PostProcessingTest, AStageWithoutANameLeavesNoStagesAndSaysWhy)
{
  WriteUserShader("pass.glsl", PASS_SHADER);
  SetStages(m_si, "PostProcessing", {"pass", ""});
  // No device exists at this point: loading stages needs the files and the settings but no GPU.
  PostProcessing::DisplayChain.LoadStages();

  // A chain is loaded whole or not at all. The first stage has a valid shader and is still dropped
  // because the second has no name. The message counts from one, so index 1 is reported as stage
  // 2.
  EXPECT_EQ(PostProcessing::DisplayChain.GetStageCount(), 0u);
  EXPECT_FALSE(PostProcessing::DisplayChain.IsActive());
  ASSERT_EQ(m_osd.GetMessages().size(), 1u);
  EXPECT_EQ(m_osd.GetMessages()[0].key, "PostProcessLoadFail");
  EXPECT_EQ(m_osd.GetMessages()[0].text, "Failed to load post-processing chain: No stage name in stage 2.");
  EXPECT_EQ(m_osd.GetMessages()[0].duration, 15.0f);
}

TEST_F(PostProcessingTest, AGameLayerWithEnabledReplacesTheWholeChain)
{
  WriteUserShader("pass.glsl", PASS_SHADER);
  SetStages(m_si, "PostProcessing", {"pass"});
  MemorySettingsInterface game;
  // The game layer holds "Enabled" and no stage count. The count of 1 in the base layer must not
  // show through, so the chain ends up empty, and an empty chain is not an error worth a message.
  game.SetBoolValue("PostProcessing", "Enabled", true);
  {
    // The braces release the settings lock before LoadStages, which is given no lock, is called.
    Host::SettingsLock lock = Host::GetSettingsLock();
    Host::Internal::SetGameSettingsLayer(&game, lock);
    m_has_game_layer = true;
  }

  PostProcessing::DisplayChain.LoadStages();
  EXPECT_EQ(PostProcessing::DisplayChain.GetStageCount(), 0u);
  EXPECT_TRUE(m_osd.GetMessages().empty());
}

TEST_F(PostProcessingTest, TargetsCompileOncePerSize)
{
  FakeGPUDevice& dev = MakeDevice();
  WriteUserShader("pass.glsl", PASS_SHADER);
  SetStages(m_si, "PostProcessing", {"pass"});
  PostProcessing::DisplayChain.LoadStages();

  ASSERT_TRUE(PostProcessing::DisplayChain.CheckTargets(GPUTexture::Format::RGBA8, 64, 32));
  // The same format and size again must reuse what is there, so the single stage still accounts
  // for one pipeline. Changing just the height from 32 to 48 is a new target and compiles a second
  // one.
  ASSERT_TRUE(PostProcessing::DisplayChain.CheckTargets(GPUTexture::Format::RGBA8, 64, 32));
  EXPECT_EQ(Count(dev.calls, "CreatePipeline"), 1u);
  ASSERT_TRUE(PostProcessing::DisplayChain.CheckTargets(GPUTexture::Format::RGBA8, 64, 48));
  EXPECT_EQ(Count(dev.calls, "CreatePipeline"), 2u);
  EXPECT_EQ(PostProcessing::DisplayChain.GetInputTexture()->GetHeight(), 48u);

  // An intermediate texture that cannot be made fails quietly.
  dev.fail_create_texture = true;
  // A size that has not been used before makes the chain ask for new textures, which the device
  // now refuses.
  EXPECT_FALSE(PostProcessing::DisplayChain.CheckTargets(GPUTexture::Format::RGBA8, 13, 17));
  // The format goes back to Unknown, so no description of a usable target remains after the
  // failure.
  EXPECT_EQ(PostProcessing::DisplayChain.GetTargetFormat(), GPUTexture::Format::Unknown);
  EXPECT_TRUE(m_osd.GetMessages().empty());
}

TEST_F(PostProcessingTest, StagesPingPongBetweenTheIntermediatesIntoTheFinalTarget)
{
  // Remembers what each draw wrote and read.
  class DrawRecordingDevice final : public FakeGPUDevice
  {
  public:
    void Draw(u32 vertex_count, u32 base_vertex) override
    {
      // Stores the first render target, or null when none is bound, and the texture in slot 0,
      // before the base class handles the draw.
      draws.emplace_back(render_targets.empty() ? nullptr : render_targets[0], textures[0]);
      FakeGPUDevice::Draw(vertex_count, base_vertex);
    }
    std::vector<std::pair<GPUTexture*, GPUTexture*>> draws;
  };
  // Set up by hand instead of through MakeDevice, because the global must own the recording
  // subclass. The textures made below are locals, so they are gone before TearDown destroys the
  // device.
  g_gpu_device = std::make_unique<DrawRecordingDevice>();
  DrawRecordingDevice& dev = static_cast<DrawRecordingDevice&>(*g_gpu_device);

  WriteUserShader("pass.glsl", PASS_SHADER);
  std::unique_ptr<GPUTexture> input =
      dev.CreateTexture(8, 8, 1, 1, 1, GPUTexture::Type::Texture, GPUTexture::Format::RGBA8, nullptr, 0);
  std::unique_ptr<GPUTexture> final_target =
      dev.CreateTexture(8, 8, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8, nullptr, 0);
  PostProcessing::Chain& chain = PostProcessing::DisplayChain;

  struct Case
  {
    u32 stages;
    bool chain_output_as_target;
    const char* drawn;
  };
  // With one stage the external input is drawn straight to the final target. With three, the first
  // stage writes the output texture, the second reads that and writes the input texture, and the
  // third reads that and writes the final target.
  static constexpr Case cases[] = {
      {1, false, "final"},
      {3, false, "output input final"},
      // The last stage would read its own target: it draws into the free texture, which is copied over.
      {2, true, "output input"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.stages);
    // The device and the chain are shared by the cases, so the stages of the case before are
    // dropped first.
    chain.ClearStages();
    SetStages(m_si, "PostProcessing", std::vector<const char*>(c.stages, "pass"));
    chain.LoadStages();
    ASSERT_TRUE(chain.CheckTargets(GPUTexture::Format::RGBA8, 8, 8));
    // CheckTargets makes the intermediates, so the chain's output texture can be asked for only
    // after it.
    GPUTexture* target = c.chain_output_as_target ? chain.GetOutputTexture() : final_target.get();

    // Texture creation and compiling were recorded too. Clearing here leaves just what Apply does.
    dev.draws.clear();
    dev.calls.clear();
    ASSERT_TRUE(chain.Apply(input.get(), nullptr, target, GSVector4i(0, 0, 8, 8), 8, 8, 8, 8));

    std::string drawn;
    // The first stage must read the external input and each later one the target of the draw
    // before it, so the expected source follows the draws along.
    GPUTexture* expected_source = input.get();
    for (const auto& [rt, tex] : dev.draws)
    {
      EXPECT_NE(rt, tex) << "a stage sampled the texture it draws into";
      EXPECT_EQ(tex, expected_source);
      expected_source = rt;
      drawn += drawn.empty() ? "" : " ";
      // Whatever is neither of the two intermediates is named "final".
      drawn += (rt == chain.GetInputTexture()) ? "input" : (rt == chain.GetOutputTexture()) ? "output" : "final";
    }
    EXPECT_EQ(drawn, c.drawn);
    // The extra copy, over the full 8x8 area, is allowed solely when the target is the chain's own
    // output texture.
    EXPECT_EQ(Count(dev.calls, "CopyTextureRegion(8x8)"), c.chain_output_as_target ? 1u : 0u);
  }
}

TEST_F(PostProcessingTest, SettingsUpdatesKeepUnchangedStages)
{
  FakeGPUDevice& dev = MakeDevice();
  WriteUserShader("pass.glsl", OPTION_SHADER);
  WriteUserShader("other.glsl", PASS_SHADER);
  SetStages(m_si, "PostProcessing", {"pass"});
  PostProcessing::Chain& chain = PostProcessing::DisplayChain;
  chain.LoadStages();
  ASSERT_TRUE(chain.CheckTargets(GPUTexture::Format::RGBA8, 16, 16));
  // The address identifies the stage object: if it is the same after an update, the stage was kept
  // and not loaded anew.
  PostProcessing::Shader* first = chain.GetStage(0);
  ASSERT_EQ(Count(dev.calls, "CreatePipeline"), 1u);

  m_si.SetStringValue("PostProcessing/Stage1", "AMOUNT", "0.9");
  UpdateDisplayChain();
  EXPECT_EQ(chain.GetStage(0), first);
  // The text "0.9" and the literal 0.9f both round to the nearest float, so equality holds.
  EXPECT_EQ(first->GetOptionByName("AMOUNT")->value[0].float_value, 0.9f);
  EXPECT_EQ(Count(dev.calls, "CreatePipeline"), 1u) << "option values recompile nothing";

  SetStages(m_si, "PostProcessing", {"pass", "other"});
  UpdateDisplayChain();
  ASSERT_EQ(chain.GetStageCount(), 2u);
  EXPECT_EQ(chain.GetStage(0), first) << "only the new stage is loaded";
  EXPECT_EQ(chain.GetStage(1)->GetName(), "other");
  EXPECT_EQ(chain.GetTargetWidth(), 16u) << "compiled again for the same target";
  // One pipeline existed before. The longer chain compiles both of its stages for the known
  // target, the kept one included, which makes 1 + 2 = 3.
  EXPECT_EQ(Count(dev.calls, "CreatePipeline"), 3u);

  SetStages(m_si, "PostProcessing", {"pass"});
  UpdateDisplayChain();
  ASSERT_EQ(chain.GetStageCount(), 1u);
  // Dropping the last stage must leave the one before it untouched.
  EXPECT_EQ(chain.GetStage(0), first);

  // "Enabled" is still true and the Stage1 section still has its shader name, so the count alone
  // decides that no stages are left.
  m_si.SetUIntValue("PostProcessing", "StageCount", 0);
  UpdateDisplayChain();
  EXPECT_EQ(chain.GetStageCount(), 0u);
}

TEST_F(PostProcessingTest, ToggleAndReloadNeedStages)
{
  MakeDevice();
  PostProcessing::Chain& chain = PostProcessing::DisplayChain;
  m_si.SetBoolValue("PostProcessing", "Enabled", true);
  chain.LoadStages();
  // Enabled reflects the setting and can be true with no stages.
  ASSERT_TRUE(chain.IsEnabled());

  chain.Toggle();
  EXPECT_TRUE(chain.IsEnabled()) << "nothing to toggle";
  EXPECT_FALSE(PostProcessing::ReloadShaders());
  // One message comes from Toggle and one from ReloadShaders. Both refuse in the same way, with
  // the same key and text.
  ASSERT_EQ(m_osd.GetMessages().size(), 2u);
  for (const ScopedOSDRecorder::Message& r : m_osd.GetMessages())
  {
    EXPECT_EQ(r.key, "PostProcessing");
    EXPECT_EQ(r.text, "No post-processing shaders are selected.");
    EXPECT_EQ(r.duration, 2.5f);
  }

  WriteUserShader("pass.glsl", PASS_SHADER);
  SetStages(m_si, "PostProcessing", {"pass"});
  chain.ClearStages();
  chain.LoadStages();
  // Toggling switches the chain off and on without unloading, so it becomes active again with no
  // further LoadStages.
  chain.Toggle();
  EXPECT_FALSE(chain.IsActive());
  chain.Toggle();
  EXPECT_TRUE(chain.IsActive());
  EXPECT_TRUE(PostProcessing::ReloadShaders());
  EXPECT_EQ(m_osd.GetMessages().back().text, "Post-processing shaders reloaded.");
  EXPECT_EQ(chain.GetStageCount(), 1u);
}

TEST_F(PostProcessingTest, SamplersAreSharedAndFailuresCached)
{
  FakeGPUDevice& dev = MakeDevice();
  GPUSampler* a = PostProcessing::GetSampler(GPUSampler::GetLinearConfig());
  ASSERT_NE(a, nullptr);
  // Equal configurations share one sampler, so the second request returns the same pointer.
  EXPECT_EQ(PostProcessing::GetSampler(GPUSampler::GetLinearConfig()), a);

  dev.fail_create_sampler = true;
  ScopedLogRecorder log;
  EXPECT_EQ(PostProcessing::GetSampler(GPUSampler::GetNearestConfig()), nullptr);
  EXPECT_TRUE(log.Contains("Failed to create GPU sampler with config=A8"));
  dev.fail_create_sampler = false;
  // The device could make the sampler now, but the earlier failure was stored as null and is
  // returned as it is. This keeps a failing configuration from being tried again on every request.
  EXPECT_EQ(PostProcessing::GetSampler(GPUSampler::GetNearestConfig()), nullptr);

  GPUTexture* dummy = PostProcessing::GetDummyTexture();
  ASSERT_NE(dummy, nullptr);
  // The texel is all zero, and the same texture is handed out on each request.
  EXPECT_EQ(static_cast<FakeGPUTexture*>(dummy)->GetTexel(0, 0), 0u);
  EXPECT_EQ(PostProcessing::GetDummyTexture(), dummy);
}
