#pragma once

#include "reshadefx/effect_codegen.h"

#include <functional>
#include <memory>
#include <string>

namespace reshadefx
{

// Receives the first slip in the calling order, naming the call.
using codegen_violation_handler = std::function<void(const std::string& message)>;

// A generator that forwards every call to another and checks the order in which the parser makes them: blocks are
// created before they are entered, entered while no other block is current, ended before a structured statement
// consumes them and consumed once; statements are written only into a current block; calls name defined
// functions; entry points name defined functions, compute ones with thread counts. A parse that fails may leave
// the order broken, so slips are reported from write_result, which the host calls only after a successful parse:
// the handler gets the first one and the result has no code. Without a handler the slip is logged.
std::unique_ptr<codegen> create_checked_codegen(std::unique_ptr<codegen> inner,
                                                codegen_violation_handler on_violation = {});

// The first slip that a generator made by create_checked_codegen has seen so far, or nothing (also for any other
// generator); for tests that never call write_result.
std::string codegen_violation(const codegen& gen);

} // namespace reshadefx
