#pragma once

#include "core/hw/dma.h"

#include "seam.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Recording doubles for calls that one module of the core makes into another: such a call reaches the wrapper in
// link_seams.cpp (see seam.h); while no recorder is installed the wrapper passes it on to the real function.
namespace LinkSeams
{

// While alive, wrapped calls are recorded by name and not passed on.
class Recorder
{
public:
  Recorder();
  ~Recorder();

  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  void Record(std::string name);

  std::vector<std::string> calls;

  // Runs after a wrapped call is recorded, with its name.
  std::function<void(const std::string&)> on_call;

  // The seam, by its name, that reports failure; all others succeed.
  std::string failing;

  // Answer of PlatformMisc::GetRuntimePageSize(); the real one when empty.
  std::optional<size_t> page_size;
};

Recorder* GetRecorder();

// Answer of System::IsPALRegion() for the devices while set; the system's region otherwise.
extern std::optional<bool> pal_region;

// Takes the devices' DMA::SetRequest calls while set (independent of the recorder); the controller gets them
// otherwise.
extern std::function<void(DMA::Channel channel, bool request)> dma_set_request;

// While alive, on-screen messages are recorded and not passed on. Kept apart from Recorder, so that tests of call
// orders see no messages.
class OSDRecorder
{
public:
  struct Message
  {
    std::string key;
    std::string icon; // empty for a message without one
    std::string text;
    float duration;
  };

  OSDRecorder();
  ~OSDRecorder();

  OSDRecorder(const OSDRecorder&) = delete;
  OSDRecorder& operator=(const OSDRecorder&) = delete;

  std::vector<Message> messages;

  // Messages posted from other threads (a memory card's save worker) are passed on unless this is set; a test that
  // reads them waits for the worker first.
  bool include_other_threads = false;

  // The thread that installed the recorder.
  std::thread::id thread = std::this_thread::get_id();

  // Keys of the messages asked to be removed, in order.
  std::vector<std::string> removed_keys;
};

OSDRecorder* GetOSDRecorder();

// While alive, the system's boot mode and executable override read as given here, and shut-down requests are
// counted and not passed on. Kept apart from Recorder, so that guest code can run under it.
class BootRecorder
{
public:
  BootRecorder();
  ~BootRecorder();

  BootRecorder(const BootRecorder&) = delete;
  BootRecorder& operator=(const BootRecorder&) = delete;

  unsigned boot_mode = 0; // System::BootMode
  std::string exe_override;

  // The save_resume_state argument of each System::ShutdownSystem call.
  std::vector<bool> shutdowns;
};

BootRecorder* GetBootRecorder();

} // namespace LinkSeams

// A void() function: recorded while a recorder is installed, else passed on.
#define VOID_SEAM(id)                                                                                                  \
  QB_SEAM(id, void, ())                                                                                                \
  {                                                                                                                    \
    if (LinkSeams::Recorder* recorder = LinkSeams::GetRecorder())                                                      \
      recorder->Record(QB_SEAM_NAME(id));                                                                              \
    else                                                                                                               \
      QB_REAL(id)();                                                                                                   \
  }
