/*
 * Runs an effect text through preprocessor, parser and generator, then hands each entry point of
 * the result to external shader tools. compile_with is the shared path: its module is filled only
 * when both preprocessing and parsing succeed, and the HLSL helpers use it too. check_sections
 * then builds one source per entry point with section_source, writes it to the temp directory and
 * collects what the tools print. The temp file names depend on the process id alone, so within one
 * process these checks have to run one after another.
 */
#pragma once

// Effects compiled to GLSL as the post-processing chain does it, and the shader toolchain run on each section.

#include "reshadefx/effect_codegen_checked.h"
#include "reshadefx/effect_codegen_glsl.h"
#include "reshadefx/effect_parser.h"
#include "reshadefx/effect_preprocessor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace reshadefx_test
{

// Used twice, by compile_glsl to create the generator and by check_sections to choose version line
// and tool. Pass the same values to both, or the code is checked under another dialect than it was
// written for.
struct glsl_options
{
  bool gles = false;
  bool vulkan = true;
  bool debug_info = false;
  bool spec_constants = false;
  bool flip = false;
};

// When ok is false, module keeps its default state and code() gives an empty string; errors joins
// the preprocessor's and the parser's messages, in that order.
struct glsl_effect
{
  bool ok = false;
  std::string errors;
  reshadefx::module module;
  std::string code() const { return std::string(module.code.begin(), module.code.end()); }
};

// The effects the generator tests compile.
inline const std::filesystem::path CORPUS = std::filesystem::path(QB_SOURCE_DIR) / "tests" / "reshadefx" / "effects";

// The names of the corpus effects without "broken_", without extension, sorted.
inline std::vector<std::string> valid_effects()
{
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(CORPUS))
  {
    const std::string name = entry.path().filename().string();
    // rfind with position 0 can match only at the start of the name, so this is a prefix test:
    // "a_broken_b.fx" is still listed.
    if (entry.path().extension() == ".fx" && name.rfind("broken_", 0) != 0)
      files.push_back(entry.path().stem().string());
  }
  // directory_iterator gives no fixed order, so sorting keeps the list the same from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

inline std::string read_file(const std::filesystem::path& path)
{
  // Binary mode keeps line endings as they are on disk. A file that cannot be opened yields an
  // empty string, not an error.
  std::ifstream file(path, std::ios::binary);
  std::stringstream stream;
  stream << file.rdbuf();
  return stream.str();
}

// Preprocessed with the file's folder as include path, parsed into the generator behind the order checker.
inline glsl_effect compile_with(const std::string& text, const std::string& file_name, const std::string& include_dir,
                                std::unique_ptr<reshadefx::codegen> generator)
{
  glsl_effect result;
  reshadefx::preprocessor pp;
  if (!include_dir.empty())
    pp.add_include_path(include_dir);
  const bool preprocessed = pp.append_string(text, file_name);
  // The checker takes ownership of the generator. A call out of order is reported as a non-fatal
  // test failure, so the compile still runs to its end.
  std::unique_ptr<reshadefx::codegen> gen =
      reshadefx::create_checked_codegen(std::move(generator), [](const std::string& message)
                                        { ADD_FAILURE() << "generator called out of order: " << message; });
  reshadefx::parser p;
  // The parser is skipped when preprocessing failed; p.errors() is then that of a parser that
  // never ran.
  result.ok = preprocessed && p.parse(pp.output(), gen.get());
  result.errors = pp.errors() + p.errors();
  if (result.ok)
    gen->write_result(result.module);
  return result;
}

// The same through the GLSL generator.
inline glsl_effect compile_glsl(const std::string& text, const std::string& file_name, const std::string& include_dir,
                                const glsl_options& o)
{
  return compile_with(text, file_name, include_dir,
                      reshadefx::create_codegen_glsl(o.gles, o.vulkan, o.debug_info, o.spec_constants, false, o.flip));
}

// The host's view of one section: version line, the section's symbol, the vertex stage's stand-ins for what only
// fragment shaders have, the prelude, and placeholders replaced by real bindings.
inline std::string section_source(const reshadefx::module& m, const std::string& version, const std::string& prelude,
                                  const reshadefx::entry_point& entry)
{
  std::string code(m.code.begin(), m.code.end());
  for (const reshadefx::sampler_info& s : m.samplers)
  {
    const std::string placeholder = "binding = /*SAMPLER:" + s.unique_name + "*/0";
    // With binding 3 the whole placeholder becomes "binding = 3". The search goes on from the same
    // position, which ends because the replacement no longer contains the placeholder.
    for (size_t pos = code.find(placeholder); pos != std::string::npos; pos = code.find(placeholder, pos))
      code.replace(pos, placeholder.size(), "binding = " + std::to_string(s.binding));
  }
  std::string defines;
  for (const reshadefx::uniform_info& c : m.spec_constants)
    defines += "#define SPEC_CONSTANT_" + c.name + " 0\n";
  const std::string vertex_lines = entry.type == reshadefx::shader_type::vertex
                                       ? "#define dFdx(x) x\n#define dFdy(x) x\n#define fwidth(x) x\n#define discard\n"
                                       : "";
  // GLSL wants #version ahead of everything but comments and white space, and the macros and
  // precision lines must precede the code they act on.
  return version + "\n#define ENTRY_POINT_" + entry.name + "\n" + vertex_lines + defines + prelude + code;
}

inline int run_tool(const std::string& command, std::string* output)
{
  const std::string log = ::testing::TempDir() + "glsl_tool_" + std::to_string(::getpid()) + ".log";
  const int status = std::system((command + " > " + log + " 2>&1").c_str());
  std::ifstream in(log);
  // assign replaces earlier text, so a second tool run with the same string reports only its own
  // output.
  output->assign(std::istreambuf_iterator<char>(in), {});
  std::remove(log.c_str());
  return status;
}

inline bool have_shader_tools()
{
  // A missing program makes the shell return a nonzero status, just as a failing one does.
  return std::system("glslangValidator --version > /dev/null 2>&1") == 0 &&
         std::system("spirv-val --version > /dev/null 2>&1") == 0;
}

inline const char* stage_suffix(reshadefx::shader_type type)
{
  // The result serves as file extension, from which glslangValidator infers the stage, and as its
  // -S argument in the HLSL check.
  return type == reshadefx::shader_type::vertex ? "vert" : type == reshadefx::shader_type::pixel ? "frag" : "comp";
}

// Every section of the module through glslangValidator (Vulkan: -V and spirv-val; else the GL or ES front end).
// Returns the tools' complaints, empty when all sections pass.
inline std::string check_sections(const reshadefx::module& m, const glsl_options& o)
{
  // gles is tested first and decides the version line, while the command below looks only at
  // vulkan, which is true by default. An ES front end run therefore needs gles set and vulkan
  // cleared.
  const std::string version = o.gles ? "#version 310 es" : o.vulkan ? "#version 450" : "#version 430";
  const std::string prelude =
      o.gles ? "precision highp float;\nprecision highp int;\nprecision highp image2D;\nprecision highp uimage2D;\n"
               "precision highp iimage2D;\nprecision highp sampler3D;\nprecision highp image3D;\n"
             : "";
  const std::string base = ::testing::TempDir() + "glsl_section_" + std::to_string(::getpid());
  std::string complaints;
  for (const reshadefx::entry_point& entry : m.entry_points)
  {
    const std::string file = base + "." + stage_suffix(entry.type);
    {
      // The inner scope closes the stream, so the text is on disk before the tool opens the file.
      std::ofstream out(file);
      out << section_source(m, version, prelude, entry);
    }
    std::string output;
    const std::string spv = base + ".spv";
    const std::string command = o.vulkan ? "glslangValidator -V -o " + spv + " " + file : "glslangValidator " + file;
    // spirv-val runs only after a successful compile, since only then is there a fresh .spv to
    // read.
    if (run_tool(command, &output) != 0)
      complaints += version + " " + entry.name + ":\n" + output;
    else if (o.vulkan && run_tool("spirv-val " + spv, &output) != 0)
      complaints += "spirv-val " + entry.name + ":\n" + output;
    std::remove(spv.c_str());
    std::remove(file.c_str());
  }
  return complaints;
}

} // namespace reshadefx_test
