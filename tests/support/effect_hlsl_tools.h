#pragma once

// Effects compiled to HLSL, and glslangValidator's HLSL front end run on each entry point.

#include "reshadefx/effect_codegen_checked.h"
#include "reshadefx/effect_codegen_hlsl.h"
#include "reshadefx/effect_parser.h"
#include "reshadefx/effect_preprocessor.h"

#include "support/effect_glsl_tools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace reshadefx_test
{

struct hlsl_options
{
  unsigned shader_model = 50;
  bool debug_info = false;
  bool spec_constants = false;
};

// Preprocessed with the file's folder as include path, parsed into the HLSL generator behind the order checker.
inline glsl_effect compile_hlsl(const std::string& text, const std::string& file_name, const std::string& include_dir,
                                const hlsl_options& o = {})
{
  return compile_with(text, file_name, include_dir,
                      reshadefx::create_codegen_hlsl(o.shader_model, o.debug_info, o.spec_constants));
}

// The host's view of the text: each sampler's placeholders replaced by its own unit, as a pass binds them.
inline std::string bound_source(const reshadefx::module& m)
{
  std::string code(m.code.begin(), m.code.end());
  for (const reshadefx::sampler_info& s : m.samplers)
  {
    for (const char kind : {'t', 's'})
    {
      const std::string placeholder = "__" + s.unique_name + "_" + kind + " : register( " + kind + "0);";
      // " t0" becomes " t5" or "t12": the length stays up to 99.
      const std::string unit = (s.binding < 10 ? std::string(" ") : std::string()) + kind + std::to_string(s.binding);
      const size_t pos = code.find(placeholder);
      if (pos != std::string::npos)
        code.replace(pos, placeholder.size(), "__" + s.unique_name + "_" + kind + " : register(" + unit + ");");
    }
  }
  return code;
}

inline bool have_hlsl_front_end()
{
  return std::system("glslangValidator --version > /dev/null 2>&1") == 0;
}

// Every entry point of the module through glslangValidator's HLSL front end (-D, -e per entry point). Returns the
// tool's complaints, empty when all entry points pass.
inline std::string check_entry_points(const reshadefx::module& m)
{
  const std::string base = ::testing::TempDir() + "hlsl_entry_" + std::to_string(::getpid());
  const std::string file = base + ".hlsl";
  const std::string spv = base + ".spv";
  {
    std::ofstream out(file);
    out << bound_source(m);
  }
  std::string complaints;
  for (const reshadefx::entry_point& entry : m.entry_points)
  {
    std::string output;
    const std::string command = std::string("glslangValidator -D -V -S ") + stage_suffix(entry.type) + " -e " +
                                entry.name + " -o " + spv + " " + file;
    if (run_tool(command, &output) != 0)
      complaints += entry.name + ":\n" + output;
    std::remove(spv.c_str());
  }
  std::remove(file.c_str());
  return complaints;
}

} // namespace reshadefx_test
