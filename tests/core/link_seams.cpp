#include "link_seams.h"

#include "common/types.h"

#include <cstddef>

namespace LinkSeams
{
static Recorder* s_recorder = nullptr;
}

LinkSeams::Recorder::Recorder()
{
  s_recorder = this;
}

LinkSeams::Recorder::~Recorder()
{
  s_recorder = nullptr;
}

void LinkSeams::Recorder::Record(const char* name)
{
  calls.emplace_back(name);
  if (on_call)
    on_call(calls.back());
}

LinkSeams::Recorder* LinkSeams::GetRecorder()
{
  return s_recorder;
}

// A void() function: recorded while a recorder is installed, else passed on.
#define VOID_SEAM(mangled, display_name)                                                                               \
  extern "C" void __real_##mangled();                                                                                  \
  extern "C" void __wrap_##mangled()                                                                                   \
  {                                                                                                                    \
    if (LinkSeams::Recorder* recorder = LinkSeams::GetRecorder())                                                      \
      recorder->Record(display_name);                                                                                  \
    else                                                                                                               \
      __real_##mangled();                                                                                              \
  }

VOID_SEAM(_ZN6System9FrameDoneEv, "System::FrameDone")
VOID_SEAM(_ZN3CPU17DispatchInterruptEv, "CPU::DispatchInterrupt")
