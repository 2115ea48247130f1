#pragma once

// The rewind timeline: a full-window strip of the rewind snapshots, opened by the full-screen UI.
namespace RewindTimeline
{
bool IsOpen();
// False when there is no snapshot to show.
bool Open();
// Continues from the selected snapshot and returns to the main window.
void Close();
// Once per frame, inside the full-screen layout.
void Draw();
} // namespace RewindTimeline
