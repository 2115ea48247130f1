#pragma once

#include "util/media_capture.h"

#include <memory>

class Error;

// The FFmpeg back end, built once for each FFmpeg generation it supports and named after that generation's libavcodec
// major. Each copy loads its own five libraries at run time by their versioned file names.
// Opens the generation's libraries and looks up every function the back end calls; loaded, they stay open until exit.
#define QB_DECLARE_FFMPEG_COPY(copy)                                                                                   \
  namespace copy                                                                                                       \
  {                                                                                                                    \
  bool Load(Error* error);                                                                                             \
  std::unique_ptr<MediaCapture> Create(Error* error);                                                                  \
  MediaCapture::ContainerList GetContainerList();                                                                      \
  MediaCapture::CodecList GetVideoCodecList(const char* container);                                                    \
  MediaCapture::CodecList GetAudioCodecList(const char* container);                                                    \
  }

// FFmpeg 5 (Debian 12), and FFmpeg 7 when its headers were there at build time (QB_HAVE_FFMPEG61).
QB_DECLARE_FFMPEG_COPY(MediaCaptureFFmpeg59)
#ifdef QB_HAVE_FFMPEG61
QB_DECLARE_FFMPEG_COPY(MediaCaptureFFmpeg61)
#endif
