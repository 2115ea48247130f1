#pragma once

#include "util/media_capture.h"

#include <memory>

class Error;

// The FFmpeg back end, built once for each FFmpeg generation it supports and named after that generation's libavcodec
// major. Each copy loads its own five libraries at run time by their versioned file names.
namespace MediaCaptureFFmpeg59
{
// Opens the generation's libraries and looks up every function the back end calls; loaded, they stay open until exit.
bool Load(Error* error);
std::unique_ptr<MediaCapture> Create(Error* error);
MediaCapture::ContainerList GetContainerList();
MediaCapture::CodecList GetVideoCodecList(const char* container);
MediaCapture::CodecList GetAudioCodecList(const char* container);
} // namespace MediaCaptureFFmpeg59
