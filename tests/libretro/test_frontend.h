// A small libretro frontend for tests and tools: loads the core with dlopen, answers the environment with
// switchable answers and records every frame, the sound and the log lines.
#pragma once

#include <libretro-common/libretro.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class TestFrontend
{
public:
  struct Answers
  {
    bool pixel_format = true;
    // Whether GET_LOG_INTERFACE is answered with the frontend's log function.
    bool log_interface = true;
    std::optional<std::string> system_directory;
    std::optional<std::string> save_directory;
    unsigned core_options_version = 2;
    unsigned message_interface_version = 1;
    bool can_dupe = true;
    // Frames the audio callback takes per call: all of them when unset.
    std::optional<size_t> audio_take;
    // Core option values by key (others are not answered) and the answer to "options changed".
    std::map<std::string, std::string> variables;
    bool variables_updated = false;
    std::optional<bool> fast_forwarding;
    std::optional<float> target_refresh_rate;
    // The bits of GET_AUDIO_VIDEO_ENABLE (1 video, 2 audio); the request is refused while unset.
    std::optional<int> audio_video_enable;
    // Offers a rumble interface whose calls go to `rumble_calls`.
    bool rumble_interface = false;
    // The preferred hardware context (a retro_hw_context_type); the request is refused while unset.
    std::optional<unsigned> preferred_hw_render;
    // The context types whose SET_HW_RENDER is accepted; every other one is refused.
    std::set<unsigned> hw_contexts;
    // Whether the Vulkan negotiation interface and the Vulkan render interface are accepted and given.
    bool vulkan_negotiation = true;
    bool vulkan_render_interface = true;
    // What the Vulkan render interface's get-sync-index answers.
    uint32_t vulkan_sync_index = 0;
  };

  struct RumbleCall
  {
    unsigned port;
    retro_rumble_effect effect;
    uint16_t strength;
    bool operator==(const RumbleCall&) const = default;
  };

  struct Frame
  {
    unsigned width = 0;
    unsigned height = 0;
    size_t pitch = 0;
    bool dupe = false;
    const void* data = nullptr;
    uint64_t hash = 0;
  };

  // One call of the Vulkan render interface's set-image.
  struct SetImageCall
  {
    const void* image;
    uint64_t vk_image;
    int layout;
    int format;
    uint32_t num_semaphores;
    uint32_t src_queue_family;
  };

  struct LogLine
  {
    int level;
    std::string text;
  };

  struct Core
  {
    void* handle = nullptr;
#define QB_CORE_FUNCTION(name) decltype(&::name) name = nullptr;
#include "libretro/test_frontend_functions.inl"
#undef QB_CORE_FUNCTION
  };

  TestFrontend();
  ~TestFrontend();

  // Opens each core file once per process: its file-level state lives for the process, as in a real frontend.
  static const Core* LoadCore(const std::string& path, std::string* error);

  const Core& core() const
  {
    return *m_core;
  }
  bool Open(const std::string& path, std::string* error);

  // Hands the callbacks to the core; the environment is answered from `answers`.
  void Connect();

  Answers answers;

  // Whether the calls are kept in the records below (a long run keeps none); the counts and the last picture are
  // kept either way.
  bool record = true;
  size_t frame_count = 0;
  size_t audio_frame_count = 0;
  // Takes the log lines in place of `log` when set.
  std::function<void(const LogLine&)> log_sink;

  std::vector<unsigned> requests;
  std::vector<Frame> frames;
  std::vector<retro_game_geometry> geometry_changes;
  std::vector<retro_system_av_info> av_info_changes;
  std::vector<int16_t> audio;
  size_t audio_calls = 0;
  std::vector<LogLine> log;
  // The texts of SET_MESSAGE and SET_MESSAGE_EXT, in order.
  std::vector<std::string> messages;
  retro_memory_map memory_map = {};
  std::vector<retro_memory_descriptor> memory_descriptors;
  // The disk control interface the core handed over (all null until then).
  retro_disk_control_ext_callback disk_control = {};
  // The option keys of the core's last registration (either format; both are refused as before).
  std::vector<std::string> option_keys;
  std::vector<RumbleCall> rumble_calls;

  // Answers the core's input-state requests; every input reads 0 while unset.
  std::function<int16_t(unsigned port, unsigned device, unsigned index, unsigned id)> input_state;

  // The pixels of the last frame with data, packed as XRGB8888.
  std::vector<uint32_t> last_pixels;
  unsigned last_width = 0;
  unsigned last_height = 0;

  // Every SET_HW_RENDER record the core sent, in order, and the one accepted.
  std::vector<retro_hw_render_callback> hw_render_requests;
  std::optional<retro_hw_render_callback> hw_render;
  // The Vulkan negotiation's application info as the frontend read it.
  bool vulkan_negotiation_given = false;
  unsigned vulkan_negotiation_version = 0;
  std::string vulkan_application_name;
  std::string vulkan_engine_name;
  uint32_t vulkan_api_version = 0;
  std::vector<SetImageCall> set_image_calls;
  // Messages of the Vulkan validation layer on the frontend's instance (the core's device included).
  std::vector<std::string> TakeVulkanValidationMessages();

  // The accepted hardware context made as a frontend makes it: an EGL surfaceless context on llvmpipe with a
  // framebuffer of the core's maximum size, or a Vulkan instance with the validation layer on lavapipe and the
  // device the core creates through the negotiation; then the core's context reset. Hardware frames are read back
  // into `last_pixels`, top row first.
  bool ResetContext(std::string* error);
  // The core's context destroy, then the context torn down.
  void DestroyContext();
  bool HasContext() const;

  bool HasRequest(unsigned cmd) const;
  bool HasLog(int level, const std::string& text) const;
  bool WritePNG(const std::string& path) const;
  // XRGB8888 pixels as an RGB PNG.
  static bool WritePNG(const std::string& path, const std::vector<uint32_t>& pixels, unsigned width, unsigned height);
  void ClearRecords();

private:
  static bool Environment(unsigned cmd, void* data);
  static void VideoRefresh(const void* data, unsigned width, unsigned height, size_t pitch);
  static size_t AudioBatch(const int16_t* data, size_t frames);
  static void AudioSample(int16_t left, int16_t right);
  static void InputPoll();
  static int16_t InputState(unsigned port, unsigned device, unsigned index, unsigned id);
  static void Log(enum retro_log_level level, const char* fmt, ...);
  static bool SetRumbleState(unsigned port, enum retro_rumble_effect effect, uint16_t strength);

  struct GLContext;
  struct VulkanContext;
  static TestFrontend* Current();
  void Disconnect();
  // Answers the hardware-context requests; false when `cmd` is not one of them.
  bool HardwareEnvironment(unsigned cmd, void* data, bool* result);
  bool ReadHardwareFrame(unsigned width, unsigned height, std::vector<uint32_t>* pixels);

  const Core* m_core = nullptr;
  std::unique_ptr<GLContext> m_gl;
  std::unique_ptr<VulkanContext> m_vulkan;
  std::mutex m_validation_mutex;
  std::vector<std::string> m_validation_messages;
  std::string m_system_directory;
  std::string m_save_directory;
};
