/*
 * Plays the frontend's side of the libretro API for a core loaded from a shared library. Open
 * finds the core's functions, and Connect, which needs a successful Open, makes this object the
 * receiver of the static callbacks and hands them to the core. From then on the core's calls
 * arrive through s_current: requests are answered from the switchable answers, and pictures, sound
 * and messages are stored in the object for a test to read, many of them only while record is set.
 */
#include "libretro/test_frontend.h"

#include <dlfcn.h>
#include <png.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{
// The libretro callbacks carry no user pointer, so the receiving object has to be found here. The
// last frontend to connect gets the calls; while this is null the callbacks fall back to neutral
// answers.
TestFrontend* s_current;

// Takes the running hash as a parameter so that separate pieces, such as the rows of a picture,
// can be chained into one value.
uint64_t HashBytes(uint64_t hash, const void* data, size_t size)
{
  // FNV-1a: small and stable between runs.
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; i++)
    hash = (hash ^ bytes[i]) * 0x100000001B3ull;
  return hash;
}
} // namespace

TestFrontend* TestFrontend::Current()
{
  return s_current;
}

void TestFrontend::Disconnect()
{
  // Another frontend may have connected since; its connection must survive this one's.
  if (s_current == this)
    s_current = nullptr;
}

const TestFrontend::Core* TestFrontend::LoadCore(const std::string& path, std::string* error)
{
  // One core per file: two builds of the core can be compared in one process.
  static std::map<std::string, Core> cores;
  // Creates an empty entry for a new path. A null handle marks it as not loaded, so a failed load
  // is tried again on the next call. Map entries keep their address, so pointers returned earlier
  // stay valid when another core is added.
  Core& core = cores[path];
  if (core.handle)
    return &core;

  // RTLD_NOW makes unresolved symbols fail here instead of at a later call, and RTLD_LOCAL keeps
  // one core's symbols from resolving those of another.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle)
  {
    *error = dlerror();
    return nullptr;
  }

// The same list of names declares the members of Core in the header, so a function added to the
// list gets both its pointer and its lookup.
#define QB_CORE_FUNCTION(name)                                                                                         \
  core.name = reinterpret_cast<decltype(core.name)>(dlsym(handle, #name));                                             \
  if (!core.name)                                                                                                      \
  {                                                                                                                    \
    *error = "missing " #name;                                                                                         \
    return nullptr;                                                                                                    \
  }
#include "libretro/test_frontend_functions.inl"
#undef QB_CORE_FUNCTION
  // Set last, so that a core lacking a function is not taken for a loaded one by the next call.
  core.handle = handle;
  return &core;
}

bool TestFrontend::Open(const std::string& path, std::string* error)
{
  m_core = LoadCore(path, error);
  return m_core != nullptr;
}

void TestFrontend::Connect()
{
  // Must come before the callbacks are handed over, because a core may already make environment
  // requests inside retro_set_environment.
  s_current = this;
  m_core->retro_set_environment(&Environment);
  m_core->retro_set_video_refresh(&VideoRefresh);
  m_core->retro_set_audio_sample(&AudioSample);
  m_core->retro_set_audio_sample_batch(&AudioBatch);
  m_core->retro_set_input_poll(&InputPoll);
  m_core->retro_set_input_state(&InputState);
}

bool TestFrontend::HasRequest(unsigned cmd) const
{
  return std::find(requests.begin(), requests.end(), cmd) != requests.end();
}

bool TestFrontend::HasLog(int level, const std::string& text) const
{
  return std::any_of(log.begin(), log.end(),
                     [&](const LogLine& line) { return line.level == level && line.text == text; });
}

// Empties the running records and counts only. The last picture, the memory map, the disk control
// interface and the option keys stay as they are.
void TestFrontend::ClearRecords()
{
  requests.clear();
  frames.clear();
  geometry_changes.clear();
  av_info_changes.clear();
  audio.clear();
  audio_calls = 0;
  frame_count = 0;
  audio_frame_count = 0;
  log.clear();
  messages.clear();
  rumble_calls.clear();
}

bool TestFrontend::Environment(unsigned cmd, void* data)
{
  TestFrontend* fe = s_current;
  if (!fe)
    return false;
  // Recorded before it is answered, so HasRequest also finds requests that were refused.
  if (fe->record)
    fe->requests.push_back(cmd);
  const Answers& a = fe->answers;
  bool hw_result = false;
  // The return value tells whether the request was a hardware one, and hw_result carries the
  // answer to give the core.
  if (fe->HardwareEnvironment(cmd, data, &hw_result))
    return hw_result;
  switch (cmd)
  {
  case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
    if (!a.log_interface)
      return false;
    static_cast<retro_log_callback*>(data)->log = &Log;
    return true;
  case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
    // VideoRefresh copies four bytes per pixel, so no other format is accepted.
    return a.pixel_format && *static_cast<const retro_pixel_format*>(data) == RETRO_PIXEL_FORMAT_XRGB8888;
  case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
    if (!a.system_directory)
      return false;
    // The core receives a bare pointer, so the text is kept in a member: a test may then change
    // the answer without invalidating what the core holds, until the core asks again.
    fe->m_system_directory = *a.system_directory;
    *static_cast<const char**>(data) = fe->m_system_directory.c_str();
    return true;
  case RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY:
    if (!a.save_directory)
      return false;
    fe->m_save_directory = *a.save_directory;
    *static_cast<const char**>(data) = fe->m_save_directory.c_str();
    return true;
  case RETRO_ENVIRONMENT_GET_CAN_DUPE:
    *static_cast<bool*>(data) = a.can_dupe;
    return true;
  case RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION:
    *static_cast<unsigned*>(data) = a.core_options_version;
    return true;
  case RETRO_ENVIRONMENT_GET_MESSAGE_INTERFACE_VERSION:
    *static_cast<unsigned*>(data) = a.message_interface_version;
    return true;
  case RETRO_ENVIRONMENT_SET_MESSAGE:
    if (fe->record)
      fe->messages.emplace_back(static_cast<const retro_message*>(data)->msg);
    return true;
  case RETRO_ENVIRONMENT_SET_MESSAGE_EXT:
    if (fe->record)
      fe->messages.emplace_back(static_cast<const retro_message_ext*>(data)->msg);
    return true;
  case RETRO_ENVIRONMENT_SET_GEOMETRY:
    if (fe->record)
      fe->geometry_changes.push_back(*static_cast<const retro_game_geometry*>(data));
    return true;
  case RETRO_ENVIRONMENT_SET_MEMORY_MAPS:
  {
    const retro_memory_map* map = static_cast<const retro_memory_map*>(data);
    fe->memory_descriptors.assign(map->descriptors, map->descriptors + map->num_descriptors);
    fe->memory_map = *map;
    return true;
  }
  case RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO:
    if (fe->record)
      fe->av_info_changes.push_back(*static_cast<const retro_system_av_info*>(data));
    return true;
  case RETRO_ENVIRONMENT_GET_VARIABLE:
  {
    retro_variable* var = static_cast<retro_variable*>(data);
    const auto it = a.variables.find(var->key);
    if (it == a.variables.end())
      return false;
    // Points into the variables map, so it holds until the test changes or removes that entry.
    var->value = it->second.c_str();
    return true;
  }
  case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE:
    *static_cast<bool*>(data) = a.variables_updated;
    // The answer is given once: after a true the core reads false until the test sets the flag
    // again.
    fe->answers.variables_updated = false;
    return true;
  case RETRO_ENVIRONMENT_GET_FASTFORWARDING:
    if (!a.fast_forwarding)
      return false;
    *static_cast<bool*>(data) = *a.fast_forwarding;
    return true;
  case RETRO_ENVIRONMENT_GET_TARGET_REFRESH_RATE:
    if (!a.target_refresh_rate)
      return false;
    *static_cast<float*>(data) = *a.target_refresh_rate;
    return true;
  case RETRO_ENVIRONMENT_GET_AUDIO_VIDEO_ENABLE:
    if (!a.audio_video_enable)
      return false;
    *static_cast<int*>(data) = *a.audio_video_enable;
    return true;
  case RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME:
    return true;
  case RETRO_ENVIRONMENT_GET_RUMBLE_INTERFACE:
    if (!a.rumble_interface)
      return false;
    static_cast<retro_rumble_interface*>(data)->set_rumble_state = &SetRumbleState;
    return true;
  case RETRO_ENVIRONMENT_SET_DISK_CONTROL_EXT_INTERFACE:
    fe->disk_control = *static_cast<const retro_disk_control_ext_callback*>(data);
    return true;
  case RETRO_ENVIRONMENT_SET_CORE_OPTIONS:
  {
    // Recorded, but refused as before, so the core's answers to a refusal stay as they were.
    fe->option_keys.clear();
    // The array ends at the entry whose key is null; null data leaves the list empty.
    for (const retro_core_option_definition* d = static_cast<const retro_core_option_definition*>(data); d && d->key;
         d++)
    {
      fe->option_keys.push_back(d->key);
    }
    return false;
  }
  case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2:
  {
    fe->option_keys.clear();
    const retro_core_options_v2* options = static_cast<const retro_core_options_v2*>(data);
    for (const retro_core_option_v2_definition* d = options ? options->definitions : nullptr; d && d->key; d++)
      fe->option_keys.push_back(d->key);
    return false;
  }
  default:
    return false;
  }
}

void TestFrontend::VideoRefresh(const void* data, unsigned width, unsigned height, size_t pitch)
{
  TestFrontend* fe = s_current;
  if (!fe)
    return;
  Frame frame;
  frame.width = width;
  frame.height = height;
  frame.pitch = pitch;
  // Null data means the previous picture is shown again: the frame is counted with hash 0 and
  // last_pixels stays.
  frame.dupe = (data == nullptr);
  frame.data = data;
  // This value is a marker and not an address, so it must be caught before the branch that reads
  // from data. If reading back fails, the hash stays 0.
  if (data == RETRO_HW_FRAME_BUFFER_VALID)
  {
    if (fe->ReadHardwareFrame(width, height, &fe->last_pixels))
    {
      frame.hash = HashBytes(0xCBF29CE484222325ull, fe->last_pixels.data(), fe->last_pixels.size() * sizeof(uint32_t));
      fe->last_width = width;
      fe->last_height = height;
    }
  }
  else if (data)
  {
    fe->last_pixels.resize(static_cast<size_t>(width) * height);
    uint64_t hash = 0xCBF29CE484222325ull;
    // Rows may be padded, so each is copied and hashed without its padding: at width 320 and pitch
    // 2048, 1280 bytes of each row count. Equal pictures therefore hash alike whatever their
    // pitch.
    for (unsigned y = 0; y < height; y++)
    {
      const void* row = static_cast<const unsigned char*>(data) + y * pitch;
      std::memcpy(fe->last_pixels.data() + static_cast<size_t>(y) * width, row, width * sizeof(uint32_t));
      hash = HashBytes(hash, row, width * sizeof(uint32_t));
    }
    frame.hash = hash;
    fe->last_width = width;
    fe->last_height = height;
  }
  fe->frame_count++;
  if (fe->record)
    fe->frames.push_back(frame);
}

size_t TestFrontend::AudioBatch(const int16_t* data, size_t frames)
{
  TestFrontend* fe = s_current;
  if (!fe)
    return frames;
  fe->audio_calls++;
  // A frame is one left and one right sample. With audio_take at 100 and 512 frames offered, 200
  // values are stored and 100 is returned, which tells the core that the rest was not taken.
  const size_t taken = fe->answers.audio_take ? std::min(*fe->answers.audio_take, frames) : frames;
  fe->audio_frame_count += taken;
  if (fe->record)
    fe->audio.insert(fe->audio.end(), data, data + taken * 2);
  return taken;
}

void TestFrontend::AudioSample(int16_t left, int16_t right) {}

void TestFrontend::InputPoll() {}

int16_t TestFrontend::InputState(unsigned port, unsigned device, unsigned index, unsigned id)
{
  TestFrontend* fe = s_current;
  if (fe && fe->input_state)
    return fe->input_state(port, device, index, id);
  return 0;
}

bool TestFrontend::SetRumbleState(unsigned port, enum retro_rumble_effect effect, uint16_t strength)
{
  TestFrontend* fe = s_current;
  if (!fe)
    return false;
  if (fe->record)
    fe->rumble_calls.push_back({port, effect, strength});
  return true;
}

void TestFrontend::Log(enum retro_log_level level, const char* fmt, ...)
{
  char buffer[4096];
  va_list ap;
  va_start(ap, fmt);
  // Longer messages are cut to 4095 characters and still end in a null.
  std::vsnprintf(buffer, sizeof(buffer), fmt, ap);
  va_end(ap);
  std::string text(buffer);
  // HasLog compares whole texts, so tests can leave out the line ending.
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  if (!s_current)
    return;
  // The sink replaces the log, and neither depends on record.
  if (s_current->log_sink)
    s_current->log_sink(LogLine{static_cast<int>(level), std::move(text)});
  else
    s_current->log.push_back(LogLine{static_cast<int>(level), std::move(text)});
}

bool TestFrontend::WritePNG(const std::string& path) const
{
  return WritePNG(path, last_pixels, last_width, last_height);
}

bool TestFrontend::WritePNG(const std::string& path, const std::vector<uint32_t>& pixels, unsigned width,
                            unsigned height)
{
  // Keeps the pixel index below within the vector, and refuses when no picture has arrived yet.
  if (pixels.empty() || pixels.size() != static_cast<size_t>(width) * height)
    return false;
  FILE* fp = std::fopen(path.c_str(), "wb");
  if (!fp)
    return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports an error by jumping back to this setjmp, so a failure in a later png call ends
  // in this branch.
  if (!png || !info || setjmp(png_jmpbuf(png)))
  {
    png_destroy_write_struct(&png, &info);
    std::fclose(fp);
    return false;
  }
  png_init_io(png, fp);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<unsigned char> row(width * 3);
  for (unsigned y = 0; y < height; y++)
  {
    for (unsigned x = 0; x < width; x++)
    {
      const uint32_t v = pixels[static_cast<size_t>(y) * width + x];
      // The unused top byte is dropped: 0x00112233 is written as 0x11, 0x22, 0x33.
      row[x * 3 + 0] = static_cast<unsigned char>(v >> 16);
      row[x * 3 + 1] = static_cast<unsigned char>(v >> 8);
      row[x * 3 + 2] = static_cast<unsigned char>(v);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing writes out what is still buffered, so a full disk may show only here.
  return std::fclose(fp) == 0;
}
