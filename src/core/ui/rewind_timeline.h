#pragma once

class SmallStringBase;

// A full-window strip of the rewind snapshots, oldest on the left: moving the selection shows that snapshot at once,
// confirming continues from it and cancelling returns to where the timeline was opened. The system keeps the
// snapshots; this window only asks for them each frame and posts its decisions to the CPU thread.
namespace RewindTimeline
{
// False when the system refuses to begin the timeline.
bool Open();
bool IsOpen();

// Continues from the selected snapshot.
void Close();

// Once per frame between the full-screen layout's begin and end, while open.
void Draw();

// "{:.1f}s ago" below a minute, "{}:{:02} ago" from one on.
void FormatAge(SmallStringBase& text, float age);
} // namespace RewindTimeline
