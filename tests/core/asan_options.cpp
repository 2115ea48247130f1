// In the asan configuration: full stack unwinding on allocation, and the Vulkan loader kept mapped for the whole
// run, so that the leak of the Vulkan driver is matched by its suppression (tests/sanitizer_suppressions.cpp) even
// though every device unloads the library it loaded.
#ifdef QB_SANITIZE

#include <dlfcn.h>

extern "C" __attribute__((visibility("default"))) const char* __asan_default_options()
{
  return "fast_unwind_on_malloc=0";
}

namespace
{
[[maybe_unused]] void* const s_vulkan_loader = dlopen("libvulkan.so.1", RTLD_NOW);
} // namespace

#endif
