/*
 * Compiles the effect files of the corpus folder through the preprocessor, the parser and a
 * recording code generator wrapped in an order checker, then checks the outcome. The file name
 * decides what is expected: names starting with "broken_" must fail with exactly the text stored
 * beside them, and the others must compile without messages. The last test compiles three effects
 * by name and compares details of the resulting modules and recorded calls. The tests share only
 * the helpers below, and each compilation gets its own preprocessor, parser and generator.
 */
#include "reshadefx/effect_codegen_checked.h"
#include "reshadefx/effect_parser.h"
#include "reshadefx/effect_preprocessor.h"

#include "support/effect_recording_codegen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace reshadefx;
using reshadefx_test::recording_codegen;

namespace
{

const std::filesystem::path CORPUS = std::filesystem::path(QB_SOURCE_DIR) / "tests" / "reshadefx" / "effects";

// A file that cannot be opened gives an empty string, not an error. Binary mode keeps line endings
// as stored, so the comparison with expected messages is byte for byte.
std::string read_text(const std::filesystem::path& path)
{
  std::ifstream file(path, std::ios::binary);
  std::stringstream stream;
  stream << file.rdbuf();
  return stream.str();
}

// Keeps the generator alive after parsing so that tests can look into the finished module.
struct compilation
{
  bool success = false;
  std::string errors;
  std::unique_ptr<codegen> checker;
  // Points into the generator that checker owns, so it is valid only as long as checker is.
  recording_codegen* gen = nullptr;
};

// As the post-processing chain does it: preprocess with the effect's folder as include path, then parse.
void compile_file(const std::filesystem::path& path, compilation& result)
{
  preprocessor pp;
  pp.add_include_path(CORPUS.string());
  // Only the file name is passed on, not the full path, so the location of the source tree stays
  // out of the expected messages.
  const bool preprocessed = pp.append_string(read_text(path), path.filename().string());
  parser p;
  // The recording generator is driven through the order checker, which owns it.
  auto recording = std::make_unique<recording_codegen>();
  // The raw pointer has to be taken before the move, which leaves recording null.
  result.gen = recording.get();
  result.checker = create_checked_codegen(std::move(recording));
  // After a failed preprocessing the parser is not run at all.
  const bool parsed = preprocessed && p.parse(pp.output(), result.checker.get());
  // The call order is judged only after a successful parse, because a parse that stops early can
  // leave the generator in the middle of a sequence.
  if (parsed)
    EXPECT_EQ(codegen_violation(*result.checker), "");
  result.success = preprocessed && parsed;
  // Preprocessor messages come first, so an .expected file has to hold them in that order.
  result.errors = pp.errors() + p.errors();
}

std::vector<std::filesystem::path> corpus_files(bool broken)
{
  std::vector<std::filesystem::path> files;
  // Subfolders are not entered.
  for (const auto& entry : std::filesystem::directory_iterator(CORPUS))
  {
    const std::string name = entry.path().filename().string();
    // Searching backwards from position 0 can match only at the start, so "broken_x.fx" matches
    // and "unbroken_x.fx" does not.
    if (entry.path().extension() == ".fx" && (name.rfind("broken_", 0) == 0) == broken)
      files.push_back(entry.path());
  }
  // Directory iteration has no fixed order. Sorting gives each run the same one.
  std::sort(files.begin(), files.end());
  return files;
}

} // namespace

TEST(EffectCorpus, ValidEffectsCompile)
{
  const std::vector<std::filesystem::path> files = corpus_files(false);
  // Without a minimum count, an empty folder would let the loop below pass without checking a
  // single effect.
  EXPECT_GE(files.size(), 10u);
  for (const std::filesystem::path& path : files)
  {
    SCOPED_TRACE(path.filename().string());
    compilation c;
    compile_file(path, c);
    EXPECT_TRUE(c.success);
    EXPECT_EQ(c.errors, "");
    const module& effect = c.gen->get_module();
    ASSERT_FALSE(effect.techniques.empty());
    for (const technique_info& technique : effect.techniques)
      EXPECT_FALSE(technique.passes.empty()) << technique.name;
  }
}

TEST(EffectCorpus, BrokenEffectsGiveTheirMessages)
{
  const std::vector<std::filesystem::path> files = corpus_files(true);
  EXPECT_GE(files.size(), 10u);
  for (const std::filesystem::path& path : files)
  {
    SCOPED_TRACE(path.filename().string());
    compilation c;
    compile_file(path, c);
    EXPECT_FALSE(c.success);
    std::filesystem::path expected = path;
    expected.replace_extension(".expected");
    // read_text would turn a missing file into empty text, so its absence is reported here. The
    // assertion ends the whole test, leaving later files unchecked.
    ASSERT_TRUE(std::filesystem::exists(expected));
    EXPECT_EQ(c.errors, read_text(expected));
  }
}

TEST(EffectCorpus, ModulesCarryWhatThePassesUse)
{
  compilation c;
  compile_file(CORPUS / "multipass.fx", c);
  ASSERT_TRUE(c.success) << c.errors;
  const module& effect = c.gen->get_module();
  const technique_info& technique = effect.techniques.at(0);
  // The fixed indexes 0 to 2 below depend on this count.
  ASSERT_EQ(technique.passes.size(), 3u);

  const pass_info& down = technique.passes[0];
  EXPECT_EQ(down.render_target_names[0], "V__HalfTex");
  EXPECT_EQ(down.width, 960u);
  EXPECT_EQ(down.height, 540u);
  EXPECT_EQ(down.vertex_shader, "F__FullscreenVS");
  ASSERT_EQ(down.samplers.size(), 1u);
  EXPECT_EQ(down.samplers[0].unique_name, "V__BackBufferSampler");

  const pass_info& split = technique.passes[1];
  EXPECT_EQ(split.render_target_names[1], "V__MaskTex");
  EXPECT_TRUE(split.clear_render_targets);

  const pass_info& combine = technique.passes[2];
  EXPECT_EQ(combine.width, 0u);
  EXPECT_EQ(combine.src_blend[0], blend_factor::src_alpha);
  EXPECT_EQ(combine.color_write_mask[7], 0x7);
  EXPECT_EQ(combine.samplers.size(), 2u);

  // Both sides are bools: BackBuffer must not be marked as a render target, and each other texture
  // must be.
  for (const texture_info& texture : effect.textures)
    EXPECT_EQ(texture.render_target, texture.name != "BackBuffer") << texture.name;
  // One entry point per function, by kind.
  ASSERT_EQ(effect.entry_points.size(), 4u);
  EXPECT_EQ(effect.entry_points[0].name, "F__FullscreenVS");
  EXPECT_EQ(effect.entry_points[0].type, shader_type::vertex);
  EXPECT_EQ(effect.entry_points[1].type, shader_type::pixel);

  compilation compute;
  compile_file(CORPUS / "compute.fx", compute);
  ASSERT_TRUE(compute.success) << compute.errors;
  // Compares the whole recorded text in call order, so a change in how the recorder prints
  // arguments fails here too.
  EXPECT_EQ(compute.gen->calls_named("define_entry_point"),
            (std::vector<std::string>{"define_entry_point F__ClearCS 2 {16, 1, 1}",
                                      "define_entry_point F__CountCS 2 {8, 8, 1}"}));
  const pass_info& count = compute.gen->get_module().techniques.at(0).passes.at(1);
  EXPECT_EQ(count.storages.size(), 1u);
  EXPECT_EQ(count.samplers.size(), 1u);

  compilation uniforms;
  compile_file(CORPUS / "uniforms.fx", uniforms);
  ASSERT_TRUE(uniforms.success) << uniforms.errors;
  EXPECT_EQ(uniforms.gen->get_module().uniforms.size(), 28u);
}
