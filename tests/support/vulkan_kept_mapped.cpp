// In the asan configuration: lavapipe, Mesa's EGL and llvmpipe stay mapped for the whole run, so that the leaks of
// the drivers are matched by their suppressions (tests/sanitizer_suppressions.cpp) even though every device unloads
// the library it loaded. Full unwinding on allocation is no way out here: it deadlocks with the driver's shader
// compiler, which registers unwind tables while it allocates.
#ifdef QB_SANITIZE

#include <dlfcn.h>

namespace
{
[[maybe_unused]] void* const s_vulkan_loader = dlopen("libvulkan.so.1", RTLD_NOW);
[[maybe_unused]] void* const s_vulkan_driver = dlopen("libvulkan_lvp.so", RTLD_NOW);
[[maybe_unused]] void* const s_egl_driver = dlopen("libEGL_mesa.so.0", RTLD_NOW);
[[maybe_unused]] void* const s_gl_driver = dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW);
} // namespace

#endif
