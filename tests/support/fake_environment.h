// An environment callback for tests of the frontend's parts that talk to it directly: answers from switchable
// values and records what the core sent.
#pragma once

#include <libretro-common/libretro.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Answers libretro environment requests inside a test and keeps what the core sent for later
// checks. Constructing an object puts its address in Current(); Callback is static, as the
// libretro function type carries no user pointer, and finds the object there. It logs each request
// number, then either fills the caller's data from an optional field or copies the sent structures
// into records. The destructor sets the shared pointer to null and restores no earlier object, so
// keep one alive at a time. With none alive, every request is refused.
struct FakeEnvironment
{
  // Answers; an unset one refuses the request.
  std::optional<unsigned> core_options_version = 2;
  std::optional<unsigned> message_interface_version = 1;
  std::map<std::string, std::string> variables;
  // Reading this through the callback does not reset it: the core gets the same answer at every
  // poll until the test changes the field.
  std::optional<bool> variables_updated;
  std::optional<bool> overscan;
  std::optional<bool> fast_forwarding;
  std::optional<float> target_refresh_rate;
  bool accept_audio_buffer_status = true;

  // Records.
  struct Message
  {
    unsigned cmd;
    std::string text;
    unsigned duration; // milliseconds (request 60) or frames (request 6)
    unsigned priority = 0;
    int level = 0;
    int target = 0;
    int type = 0;
    int progress = 0;
  };
  struct Definition
  {
    std::string key;
    std::string desc;
    std::optional<std::string> info;
    std::optional<std::string> category; // format 2 only
    std::vector<std::pair<std::string, std::string>> values;
    std::string default_value;
  };
  // The last registration: its request, categories (format 2) and definitions before the ending empty one.
  unsigned options_request = 0;
  std::vector<std::string> categories;
  std::vector<Definition> definitions;
  // Becomes true once the walk over the rows has met the one with a null key; StartRegistration
  // sets it back to false.
  bool definitions_terminated = false;

  std::vector<unsigned> requests;
  std::vector<Message> messages;
  retro_audio_buffer_status_callback_t audio_buffer_status = nullptr;

  static FakeEnvironment*& Current()
  {
    static FakeEnvironment* current = nullptr;
    return current;
  }

  FakeEnvironment() { Current() = this; }
  ~FakeEnvironment() { Current() = nullptr; }
  FakeEnvironment(const FakeEnvironment&) = delete;
  FakeEnvironment& operator=(const FakeEnvironment&) = delete;

  // Counts refused and unknown requests too, because Callback logs a request before it looks at
  // it.
  size_t Count(unsigned cmd) const
  {
    size_t n = 0;
    for (unsigned r : requests)
      n += (r == cmd);
    return n;
  }

  static bool Callback(unsigned cmd, void* data)
  {
    FakeEnvironment* fe = Current();
    if (!fe)
      return false;
    fe->requests.push_back(cmd);
    switch (cmd)
    {
    case RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION:
      return Answer(fe->core_options_version, data);
    case RETRO_ENVIRONMENT_GET_MESSAGE_INTERFACE_VERSION:
      return Answer(fe->message_interface_version, data);
    case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE:
      return Answer(fe->variables_updated, data);
    case RETRO_ENVIRONMENT_GET_OVERSCAN:
      return Answer(fe->overscan, data);
    case RETRO_ENVIRONMENT_GET_FASTFORWARDING:
      return Answer(fe->fast_forwarding, data);
    case RETRO_ENVIRONMENT_GET_TARGET_REFRESH_RATE:
      return Answer(fe->target_refresh_rate, data);
    case RETRO_ENVIRONMENT_GET_VARIABLE:
    {
      retro_variable* var = static_cast<retro_variable*>(data);
      // An unknown key returns false and leaves var->value as the caller set it.
      const auto it = fe->variables.find(var->key);
      if (it == fe->variables.end())
        return false;
      // Hands out a pointer into the string held by the map, so it stays good only until the test
      // changes or erases that entry.
      var->value = it->second.c_str();
      return true;
    }
    case RETRO_ENVIRONMENT_SET_AUDIO_BUFFER_STATUS_CALLBACK:
      // A refusal leaves an earlier registered callback in place, while an accepted null data
      // clears it.
      if (!fe->accept_audio_buffer_status)
        return false;
      fe->audio_buffer_status = data ? static_cast<const retro_audio_buffer_status_callback*>(data)->callback : nullptr;
      return true;
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2:
    {
      const retro_core_options_v2* options = static_cast<const retro_core_options_v2*>(data);
      fe->StartRegistration(cmd);
      // The category list may be null, which records no categories; the definitions list must
      // exist and end with a null key.
      for (const retro_core_option_v2_category* c = options->categories; c && c->key; c++)
        fe->categories.push_back(c->key);
      const retro_core_option_v2_definition* d = options->definitions;
      for (; d->key; d++)
        fe->definitions.push_back(Copy(*d, d->category_key));
      fe->definitions_terminated = true;
      return true;
    }
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS:
    {
      fe->StartRegistration(cmd);
      const retro_core_option_definition* d = static_cast<const retro_core_option_definition*>(data);
      for (; d->key; d++)
        fe->definitions.push_back(Copy(*d, nullptr));
      fe->definitions_terminated = true;
      return true;
    }
    case RETRO_ENVIRONMENT_SET_MESSAGE:
    {
      const retro_message* msg = static_cast<const retro_message*>(data);
      // Fields that this older message structure lacks, such as priority and level, keep their
      // zero defaults.
      fe->messages.push_back(Message{cmd, msg->msg, msg->frames});
      return true;
    }
    case RETRO_ENVIRONMENT_SET_MESSAGE_EXT:
    {
      const retro_message_ext* msg = static_cast<const retro_message_ext*>(data);
      fe->messages.push_back(Message{cmd, msg->msg, msg->duration, msg->priority, static_cast<int>(msg->level),
                                     static_cast<int>(msg->target), static_cast<int>(msg->type), msg->progress});
      return true;
    }
    default:
      return false;
    }
  }

private:
  // Clears the earlier lists first, so a second registration replaces the first instead of adding
  // to it.
  void StartRegistration(unsigned cmd)
  {
    options_request = cmd;
    categories.clear();
    definitions.clear();
    definitions_terminated = false;
  }

  // One template serves both definition structures, whose shared fields have the same names. The
  // category comes as its own argument because the older structure has no such field. A null
  // description, label or default becomes empty text, while a null info or category stays unset,
  // so a test can tell a missing one from an empty one.
  template<typename Def>
  static Definition Copy(const Def& d, const char* category)
  {
    Definition out;
    out.key = d.key;
    out.desc = d.desc ? d.desc : "";
    if (d.info)
      out.info = d.info;
    if (category)
      out.category = category;
    // The list ends at the first empty row; a full list without one is recorded as 128 values.
    for (size_t i = 0; i < RETRO_NUM_CORE_OPTION_VALUES_MAX && d.values[i].value; i++)
      out.values.emplace_back(d.values[i].value, d.values[i].label ? d.values[i].label : "");
    out.default_value = d.default_value ? d.default_value : "";
    return out;
  }

  // T must be exactly the type that the request's data points to: unsigned for versions, bool for
  // flags, float for the refresh rate. A refusal writes nothing to data.
  template<typename T>
  static bool Answer(const std::optional<T>& value, void* data)
  {
    if (!value)
      return false;
    *static_cast<T*>(data) = *value;
    return true;
  }
};
