// In the asan configuration: lavapipe stays mapped for the whole run, so that the leak of the Vulkan driver is
// matched by its suppression (tests/sanitizer_suppressions.cpp) even though every device unloads the library it
// loaded. Full unwinding on allocation is no way out here: it deadlocks with the driver's shader compiler, which
// registers unwind tables while it allocates.
#ifdef QB_SANITIZE

#include <dlfcn.h>

namespace
{
[[maybe_unused]] void* const s_vulkan_loader = dlopen("libvulkan.so.1", RTLD_NOW);
[[maybe_unused]] void* const s_vulkan_driver = dlopen("libvulkan_lvp.so", RTLD_NOW);
} // namespace

#endif
