// In the asan configuration: full stack unwinding on allocation, so that the
// Vulkan driver's leak is matched by its suppression (tests/sanitizer_suppressions.cpp).
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options()
{
  return "fast_unwind_on_malloc=0";
}
