#pragma once

#include "reshadefx/effect_codegen.h"

#include <memory>
#include <string>

namespace reshadefx
{

// A generator that writes the effect as GLSL without a #version line. Each entry point is a section of its own
// under "#ifdef ENTRY_POINT_<name>"; samplers carry a "binding = /*SAMPLER:<name>*/0" placeholder for the host.
std::unique_ptr<codegen> create_codegen_glsl(bool gles, bool vulkan_semantics, bool debug_info,
                                             bool uniforms_as_spec_constants, bool enable_16bit_types,
                                             bool flip_vertex_y);

// Nests a block's text one level deeper: a tab before the text and after every line feed followed by a tab, so
// line markers and preprocessor lines keep their place at the start of the line.
void increase_indentation_level(std::string& text);

} // namespace reshadefx
