// The FFmpeg back end's copy for FFmpeg 7 (libavcodec 61): the same code, compiled against that generation's headers,
// which the build puts first on this file's include path.
#ifdef QB_HAVE_FFMPEG61
#define QB_FFMPEG_AVCODEC_MAJOR 61
#include "util/media_capture_ffmpeg.cpp"
#endif
