#include "core/ui/rewind_timeline.h"

// STAND-IN(rewind_timeline): there is no timeline window yet: it never opens, as if no snapshot had been saved.

bool RewindTimeline::IsOpen()
{
  return false;
}

bool RewindTimeline::Open()
{
  return false;
}

void RewindTimeline::Close() {}

void RewindTimeline::Draw() {}
