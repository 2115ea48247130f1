#pragma once

#include "util/media_capture.h"

#include <optional>
#include <string>
#include <vector>

class TestMediaCapture;

// MediaCapture::Create for the system's capture control: while set, it makes the tests' back end.
namespace MediaCaptureSeams
{
extern bool use_test_backend;
// Create fails with this text when it is not empty.
extern std::string create_error;
// BeginCapture of the next back end made fails.
extern bool fail_begin;
// The back ends asked for, and the last object made (owned by the system).
extern std::vector<MediaCaptureBackend> requested;
extern TestMediaCapture* last;

void Reset();
} // namespace MediaCaptureSeams
