#pragma once

// One effect text parsed into a recording generator, for the parser's tests.

#include "reshadefx/effect_codegen_checked.h"
#include "reshadefx/effect_parser.h"

#include "support/effect_recording_codegen.h"

#include <memory>
#include <string>

namespace reshadefx_test
{

struct compiled
{
  // The parser drives the recording generator through the order checker.
  std::unique_ptr<reshadefx::codegen> checker;
  recording_codegen* gen = nullptr;
  std::unique_ptr<reshadefx::parser> p = std::make_unique<reshadefx::parser>();
  bool ok = false;

  const std::string& errors() const { return p->errors(); }
  reshadefx::module& effect() const { return gen->get_module(); }

  // The calls between the last function's first block and its leave_function, without the definitions before.
  std::string body() const
  {
    std::string result;
    bool inside = false;
    for (const std::string& line : gen->calls)
    {
      if (line.rfind("define_function", 0) == 0)
      {
        inside = true;
        result.clear();
        continue;
      }
      if (inside)
        result += line + "\n";
    }
    return result;
  }
};

inline compiled compile(const std::string& text)
{
  compiled result;
  auto recording = std::make_unique<recording_codegen>();
  result.gen = recording.get();
  result.checker = reshadefx::create_checked_codegen(std::move(recording));
  result.ok = result.p->parse(text, result.checker.get());
  // A slip in the calling order only matters for a parse that succeeded.
  if (result.ok)
    EXPECT_EQ(reshadefx::codegen_violation(*result.checker), "");
  return result;
}

} // namespace reshadefx_test
