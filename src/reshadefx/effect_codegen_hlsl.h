#pragma once

#include "reshadefx/effect_codegen.h"

#include <memory>

namespace reshadefx
{

// A generator that writes the effect as HLSL for one shader model (major version times ten plus minor: 30, 40, 50,
// 60, ...). Below 40 the text is shader model 3 source with sampler structures and c registers; from 40 it uses
// Texture and SamplerState objects and the _Globals constant buffer. Every texture and sampler line carries the
// placeholder "register( t0)" or "register( s0)", which the host rewrites in place per pass.
std::unique_ptr<codegen> create_codegen_hlsl(u32 shader_model, bool debug_info, bool uniforms_as_spec_constants);

} // namespace reshadefx
