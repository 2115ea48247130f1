#pragma once

namespace LinkSeams
{

// While set, GPU::RenderDisplay called from outside its own file draws nothing and fails.
extern bool render_display_fails;

} // namespace LinkSeams
