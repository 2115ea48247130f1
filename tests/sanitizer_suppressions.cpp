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
  // glibc's dlerror buffer and the dynamic linker's scope arrays are reachable only through thread-local storage,
  // which is not scanned (see the options below).
  // FFmpeg's dependencies GLib and SRT allocate once when FFmpeg loads them and never free it.
  return "leak:libvulkan.so.1\nleak:libvulkan_lvp.so\nleak:libEGL_mesa.so\nleak:swrast_dri.so\nleak:libglapi.so\n"
         "leak:_dlerror_run\nleak:ld-linux-x86-64.so.2\nleak:libglib-2.0.so\nleak:libsrt-gnutls.so\n";
}

// Thread-local storage is not scanned for pointers: the walk of dynamic TLS at exit now and then reads a range
// recorded for a Mesa driver module that is no longer valid and crashes the leak checker's tracer
// ("Tracer caught signal 11", "DTLS 8 at 0x...5861-0x...6963" with verbosity=1). Not scanning a root only makes
// the check stricter: nothing that leaks can hide behind it.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options()
{
  return "print_suppressions=0:use_tls=0";
}
