#pragma once

// FFmpeg's libraries keep one-time allocations that only their own data points to. The capture code closes the
// libraries at exit, before LeakSanitizer looks, which would turn that data into leaks of unknown modules; a test
// that loads FFmpeg keeps the five libraries mapped to the end of the process instead.

#include <dlfcn.h>

inline void KeepFFmpegLibrariesMapped()
{
  for (const char* name :
       {"libavutil.so.57", "libavcodec.so.59", "libavformat.so.59", "libswscale.so.6", "libswresample.so.4"})
    dlopen(name, RTLD_NOW | RTLD_NODELETE);
}
