#pragma once

#include <string>
#include <thread>
#include <vector>

// The full-screen UI's toasts, the thread its widget library starts on, and a guard on its frame.
namespace UISeams
{
// While set, a call of FullscreenUI::Render inside another aborts the program, and the calls are counted.
extern bool guard_render;
extern int render_calls;

// Every toast shown, passed on to the widget library.
struct Toast
{
  std::string title;
  std::string message;
  float duration;
};
extern std::vector<Toast> toasts;

// The thread the widget library was last initialised on.
extern std::thread::id library_initialize_thread;

void Reset();
} // namespace UISeams
