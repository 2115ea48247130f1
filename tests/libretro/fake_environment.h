/*
 * Stands in for a libretro frontend: Environment answers the core's requests and, with Poll and
 * State, works on the one Frontend that g_frontend points to. A test fills in the answers, sets
 * the pointer, runs the code, then reads the recorded calls back. The pointer must be set before
 * any callback runs, since all of them dereference it.
 */
#pragma once

// The environment the bridge and rumble see in the test program: the core's own host is not linked there, and
// libretro_input_test.cpp answers LibretroHost::GetEnvironment with this one while a frontend is set.

#include "common/types.h"

#include <libretro-common/libretro.h>

#include <array>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace FakeEnvironment
{
struct Frontend
{
  bool led_interface = true;
  bool rumble_interface = true;
  // Holds each command before it is handled, so refused requests are listed too.
  std::vector<unsigned> requests;
  std::vector<std::vector<std::pair<std::string, unsigned>>> ports;
  // The copied structs still point at the caller's strings; descriptor_texts keeps its own copies,
  // with the same index for the same descriptor.
  std::vector<retro_input_descriptor> descriptors;
  std::vector<std::string> descriptor_texts;
  std::vector<std::pair<int, int>> led_calls;
  std::vector<std::tuple<unsigned, unsigned, unsigned>> rumble_calls; // port, effect, strength
  // Keyed by port, device, index and id, in the order of State's arguments; a missing key reads as
  // 0.
  std::map<std::array<unsigned, 4>, int16_t> state;
  unsigned polls = 0;
};

inline Frontend* g_frontend = nullptr;

inline bool Environment(unsigned cmd, void* data)
{
  Frontend* fe = g_frontend;
  fe->requests.push_back(cmd);
  switch (cmd)
  {
  case RETRO_ENVIRONMENT_GET_LED_INTERFACE:
    if (!fe->led_interface)
      return false;
    // A C function pointer can hold only a lambda without captures, so this one goes through
    // g_frontend instead of fe.
    static_cast<retro_led_interface*>(data)->set_led_state = [](int led, int state)
    { g_frontend->led_calls.emplace_back(led, state); };
    return true;

  case RETRO_ENVIRONMENT_GET_RUMBLE_INTERFACE:
    if (!fe->rumble_interface)
      return false;
    static_cast<retro_rumble_interface*>(data)->set_rumble_state =
        [](unsigned port, retro_rumble_effect effect, uint16_t strength)
    {
      g_frontend->rumble_calls.emplace_back(port, static_cast<unsigned>(effect), strength);
      return true;
    };
    return true;

  case RETRO_ENVIRONMENT_SET_CONTROLLER_INFO:
  {
    // The list ends at an entry with null types. Ports are appended, so a second request adds to
    // those of the first.
    for (const retro_controller_info* info = static_cast<const retro_controller_info*>(data); info->types; info++)
    {
      std::vector<std::pair<std::string, unsigned>> types;
      for (unsigned i = 0; i < info->num_types; i++)
        types.emplace_back(info->types[i].desc, info->types[i].id);
      fe->ports.push_back(std::move(types));
    }
    return true;
  }

  case RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS:
  {
    for (const retro_input_descriptor* d = static_cast<const retro_input_descriptor*>(data); d->description; d++)
    {
      fe->descriptors.push_back(*d);
      fe->descriptor_texts.emplace_back(d->description);
    }
    return true;
  }

  default:
    return false;
  }
}

inline void Poll()
{
  g_frontend->polls++;
}

inline int16_t State(unsigned port, unsigned device, unsigned index, unsigned id)
{
  const auto it = g_frontend->state.find({port, device, index, id});
  return (it != g_frontend->state.end()) ? it->second : 0;
}
} // namespace FakeEnvironment
