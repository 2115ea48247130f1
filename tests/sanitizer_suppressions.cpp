// LeakSanitizer suppressions built into every test executable of the asan
// configuration. Only leaks of system libraries outside our control belong
// here. The sanitizer runtime finds these hooks only when they are exported,
// so they stay visible under the build's hidden default.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
  // Mesa's Vulkan drivers keep one-time global state allocated during device
  // enumeration. The driver is unloaded before the leak check, so the leak
  // can only be matched by the loader's frame, which needs full unwinding
  // (fast_unwind_on_malloc=0) in executables that create Vulkan devices, or
  // by the driver's own frame when the executable keeps lavapipe mapped.
  // Mesa's EGL platform and llvmpipe do the same with their display and screen state.
  return "leak:libvulkan.so.1\nleak:libvulkan_lvp.so\nleak:libEGL_mesa.so\nleak:swrast_dri.so\nleak:libglapi.so\n";
}

extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options()
{
  return "print_suppressions=0";
}
