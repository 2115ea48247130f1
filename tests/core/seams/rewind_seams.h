#pragma once

#include <functional>
#include <string>
#include <vector>

class GPUTexture;

// A recording stand-in of the system's rewind timeline and of the full-screen UI's window changes, for the timeline
// window's tests: while one exists it answers the counts, ages and thumbnails it holds and records every call it
// receives; otherwise the calls go to the system and the UI.
namespace RewindSeams
{

struct Timeline
{
  // The answer of System::BeginRewindTimeline(); a true answer makes the timeline active until it ends.
  bool begin_result = true;
  bool active = false;

  // One age (seconds) per snapshot: the count is their number. Thumbnails by index, null or missing for none.
  std::vector<float> ages;
  std::vector<GPUTexture*> thumbnails;

  // "BeginRewindTimeline", "ShowRewindSnapshot(4)", "EndRewindTimeline(2)", "EndRewindTimeline()",
  // "ReturnToMainWindow", "ReturnToPreviousWindow", in order.
  std::vector<std::string> calls;
};

class ScopedTimeline : public Timeline
{
public:
  ScopedTimeline();
  ~ScopedTimeline();

  ScopedTimeline(const ScopedTimeline&) = delete;
  ScopedTimeline& operator=(const ScopedTimeline&) = delete;
};

Timeline* GetTimeline();

// Draws a UI of the test's own inside each present (before the text overlays) while set.
extern std::function<void()> render_ui;

} // namespace RewindSeams
