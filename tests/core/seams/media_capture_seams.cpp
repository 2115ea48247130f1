/*
 * Replaces the creation of a media capture with a test object, or with a failure, as the flags set
 * by the test say.
 */
#include "media_capture_seams.h"

#include "common/error.h"

#include "seam.h"
#include "support/test_media_capture.h"

bool MediaCaptureSeams::use_test_backend = false;
std::string MediaCaptureSeams::create_error;
bool MediaCaptureSeams::fail_begin = false;
std::vector<MediaCaptureBackend> MediaCaptureSeams::requested;
TestMediaCapture* MediaCaptureSeams::last = nullptr;

void MediaCaptureSeams::Reset()
{
  use_test_backend = false;
  create_error.clear();
  fail_begin = false;
  requested.clear();
  last = nullptr;
}

QB_SEAM(MediaCapture_Create, std::unique_ptr<MediaCapture>, (MediaCaptureBackend backend, Error* error))
{
  if (!MediaCaptureSeams::use_test_backend)
    return QB_REAL(MediaCapture_Create)(backend, error);

  // Noted before the failure check, so refused requests are listed too.
  MediaCaptureSeams::requested.push_back(backend);
  if (!MediaCaptureSeams::create_error.empty())
  {
    Error::SetString(error, MediaCaptureSeams::create_error);
    return nullptr;
  }
  auto capture = std::make_unique<TestMediaCapture>();
  capture->fail_begin = MediaCaptureSeams::fail_begin;
  // The caller receives ownership, so this pointer is good only while the caller keeps the object.
  MediaCaptureSeams::last = capture.get();
  return capture;
}
