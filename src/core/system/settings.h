/*
 * Gathers the emulator's configuration into one plain struct, shared through a single global, so
 * that other code reads a typed field instead of looking up strings. Values travel from a settings
 * store through Load into the fields, may then be adjusted by FixIncompatibleSettings, and go back
 * through Save. Since the fields are public and hold plain data, writing one triggers nothing:
 * follow-up calls such as UpdateOverclockActive and UpdateLogSettings are separate steps. The
 * static Parse and Get functions convert between enumerators and text for the store and for
 * display.
 */
#pragma once

#include "common/log.h"
#include "common/types.h"

#include "util/audio/audio_stream.h"

#include "core/types.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// A forward declaration is enough because this header uses the type by reference alone; code that
// calls Load or Save needs the full definition.
class SettingsInterface;
// The fixed underlying type gives the enum a known size, so it can be passed and returned by value
// below without its enumerators being visible here.
enum class RenderAPI : u8;

// Every emulator setting as a typed field. Each persistent field maps to one section and key
// of a settings store; enumerations are stored by name.
struct Settings
{
  // Defined out of line. The member initializers below supply the starting values unless the
  // constructor sets a member itself, so check both places when changing a default.
  Settings();

  ConsoleRegion region = ConsoleRegion::Auto;

  CPUExecutionMode cpu_execution_mode = CPUExecutionMode::Recompiler;
  CPUFastmemMode cpu_fastmem_mode = CPUFastmemMode::MMap;
  bool cpu_overclock_enable = false;
  // A plain bool rather than a computed getter, so it goes stale when one of its source fields is
  // written directly; call UpdateOverclockActive afterwards.
  bool cpu_overclock_active = false; // derived from the three overclock fields, never stored
  bool cpu_recompiler_memory_exceptions = false;
  bool cpu_recompiler_block_linking = true;
  bool cpu_recompiler_interpreter_fallback = true;
  bool cpu_recompiler_icache = false;
  // The overclock is kept as a fraction so that ratios with no exact whole percentage can be held:
  // 1/3 is 33.33 percent and would change if it were kept as 33. The default 1/1 is normal speed,
  // and the denominator must not be zero.
  u32 cpu_overclock_numerator = 1;
  u32 cpu_overclock_denominator = 1;

  float emulation_speed = 1.0f;
  // Zero is the default here and for turbo_speed, while emulation_speed starts at 1. Code that
  // turns a speed into a frame period has to treat zero as a special case before dividing by it.
  float fast_forward_speed = 0.0f;
  float turbo_speed = 0.0f;

  bool sync_to_host_refresh_rate = false;
  bool increase_timer_resolution = true;
  bool inhibit_screensaver = true;
  bool start_paused = false;
  bool start_fullscreen = false;
  bool pause_on_focus_loss = false;
  bool pause_on_controller_disconnection = true;
  bool save_state_on_exit = true;
  bool save_checkpoints = true;
  bool create_save_state_backups = true;
  bool confirm_power_off = true;
  bool load_devices_from_save_states = false;
  bool apply_compatibility_settings = true;
  bool apply_game_settings = true;
  bool enable_cheats = false;
  bool disable_all_enhancements = false;
  bool enable_discord_presence = false;
  bool pine_enable = false;
  bool rewind_enable = false;

  float rewind_save_frequency = 0.5f;
  u32 rewind_save_slots = 10;
  // The type allows far more than MAX_RUNAHEAD_FRAMES, so code that sets this field directly has
  // to apply that limit itself.
  u32 runahead_frames = 0;
  bool automatic_runahead = false;

  // Sixteen bits wide, so a larger integer read from a store must be range-checked before it is
  // narrowed: 65537 would wrap to 1.
  u16 pine_slot = 28011;

  GPURenderer gpu_renderer = GPURenderer::Automatic;
  std::string gpu_adapter;

  // An 8-bit multiplier where 1 leaves the size unchanged. It applies per axis, so pixel counts
  // grow with its square: 4 means 16 times the pixels. A value of 256 would wrap to 0 when
  // narrowed, so limit it first.
  u8 gpu_resolution_scale = 1;
  u8 gpu_multisamples = 1;

  bool gpu_use_thread = true;
  bool gpu_use_hardware_thread = false;
  bool gpu_use_software_fast_rasterizer = false;
  bool gpu_use_software_renderer_for_readbacks = false;
  bool gpu_threaded_presentation = false;
  bool gpu_use_debug_device = false;
  // From here to gpu_disable_raster_order_views, true takes something away. They all start false,
  // so a default object restricts none of these features.
  bool gpu_disable_shader_cache = false;
  bool gpu_disable_dual_source_blend = false;
  bool gpu_disable_framebuffer_fetch = false;
  bool gpu_disable_texture_buffers = false;
  bool gpu_disable_texture_copy_to_self = false;
  bool gpu_disable_memory_import = false;
  bool gpu_disable_raster_order_views = false;
  bool gpu_per_sample_shading = false;
  bool gpu_true_color = true;
  bool gpu_debanding = false;
  bool gpu_scaled_dithering = true;
  bool gpu_force_round_texcoords = false;
  bool gpu_accurate_blending = false;
  // Negative sense like the flags above, but this one starts true, so the feature it names is off
  // by default.
  bool gpu_disable_interlacing = true;
  bool gpu_force_ntsc_timings = false;
  bool gpu_widescreen_hack = false;
  bool gpu_pgxp_enable = false;
  // Starts true although gpu_pgxp_enable starts false, as does gpu_pgxp_texture_correction. A true
  // value here therefore doesn't show that the option is in effect; the main switch has to be
  // considered too.
  bool gpu_pgxp_culling = true;
  bool gpu_pgxp_texture_correction = true;
  bool gpu_pgxp_color_correction = false;
  bool gpu_pgxp_vertex_cache = false;
  bool gpu_pgxp_cpu = false;
  bool gpu_pgxp_preserve_proj_fp = false;
  bool gpu_pgxp_depth_buffer = false;
  bool gpu_pgxp_disable_2d = false;
  bool gpu_pgxp_normalize_depth = false;

  GPUTextureFilter gpu_texture_filter = GPUTextureFilter::Nearest;
  GPUTextureFilter gpu_sprite_texture_filter = GPUTextureFilter::Nearest;
  GPULineDetectMode gpu_line_detect_mode = GPULineDetectMode::Disabled;
  GPUDownsampleMode gpu_downsample_mode = GPUDownsampleMode::Disabled;
  u8 gpu_downsample_scale = 1;
  GPUWireframeMode gpu_wireframe_mode = GPUWireframeMode::Disabled;

  DisplayDeinterlacingMode display_deinterlacing_mode = DisplayDeinterlacingMode::Adaptive;
  DisplayCropMode display_crop_mode = DisplayCropMode::Overscan;
  DisplayAspectRatio display_aspect_ratio = DisplayAspectRatio::Auto;
  DisplayAlignment display_alignment = DisplayAlignment::Center;
  DisplayRotation display_rotation = DisplayRotation::Normal;
  DisplayScalingMode display_scaling = DisplayScalingMode::BilinearSmooth;
  DisplayExclusiveFullscreenControl display_exclusive_fullscreen_control = DisplayExclusiveFullscreenControl::Automatic;
  DisplayScreenshotMode display_screenshot_mode = DisplayScreenshotMode::ScreenResolution;
  DisplayScreenshotFormat display_screenshot_format = DisplayScreenshotFormat::PNG;
  u8 display_screenshot_quality = 85;

  // Both halves start at zero, so there is no usable custom ratio until they are set. Check the
  // denominator before dividing.
  u16 display_aspect_ratio_custom_numerator = 0;
  u16 display_aspect_ratio_custom_denominator = 0;
  // The offsets are signed, so an edge can move either way. The line offsets below are narrower,
  // at -128 to 127, so a limit that suits these two may not fit those.
  s16 display_active_start_offset = 0;
  s16 display_active_end_offset = 0;
  s8 display_line_start_offset = 0;
  s8 display_line_end_offset = 0;

  bool display_optimal_frame_pacing = false;
  bool display_pre_frame_sleep = false;
  bool display_skip_presenting_duplicate_frames = false;
  bool display_frame_skip = true;
  bool display_black_frame_insertion = false;
  bool display_vsync = false;
  // Another negative flag that starts true; clearing it is what permits mailbox presentation.
  bool display_disable_mailbox_presentation = true;
  bool display_relaxed_vsync = false;
  bool display_force_4_3_for_24bit = false;
  bool gpu_24bit_chroma_smoothing = false;
  bool display_show_osd_messages = true;
  bool display_show_fps = false;
  bool display_show_speed = false;
  bool display_show_gpu_stats = false;
  bool display_show_resolution = false;
  bool display_show_latency_stats = false;
  bool display_show_cpu_usage = false;
  bool display_show_gpu_usage = false;
  bool display_show_frame_times = false;
  bool display_show_status_indicators = true;
  bool display_show_inputs = false;
  bool display_show_enhancements = false;
  bool display_stretch_vertically = false;

  float display_pre_frame_sleep_buffer = 2.0f;
  float display_osd_scale = 100.0f;
  float gpu_pgxp_tolerance = -1.0f;
  // Held already divided by the scale: 300 / 4096 is about 0.0732. A threshold given in the larger
  // unit needs the same division before it is assigned here. The constants are declared further
  // down, which is legal because member initializers see the whole class.
  float gpu_pgxp_depth_threshold = DEFAULT_GPU_PGXP_DEPTH_THRESHOLD / GPU_PGXP_DEPTH_THRESHOLD_SCALE;

  SaveStateCompressionMode save_state_compression = SaveStateCompressionMode::ZstDefault;
  u8 cdrom_readahead_sectors = 8;
  CDROMMechaconVersion cdrom_mechacon_version = CDROMMechaconVersion::VC1A;

  bool cdrom_region_check = false;
  bool cdrom_load_image_to_ram = false;
  bool cdrom_fast_forward_loading = false;
  bool cdrom_disable_speedup_on_mdec = false;
  bool cdrom_load_image_patches = false;
  bool cdrom_auto_disc_change = true;
  bool cdrom_mute_cd_audio = false;
  bool cdrom_subq_skew = false;

  u32 cdrom_read_speedup = 2;
  u32 cdrom_seek_speedup = 2;
  u32 cdrom_max_read_speedup_cycles = 30000;
  u32 cdrom_max_seek_speedup_cycles = 30000;

  std::string audio_driver;
  std::string audio_output_device;
  u32 audio_output_volume = 100;
  u32 audio_fast_forward_volume = 100;

  // Held by value, so the complete type is needed and the audio stream header must be included
  // above.
  AudioStreamParameters audio_stream_parameters;

  AudioBackend audio_backend = AudioBackend::Cubeb;

  bool audio_output_muted = false;
  bool use_old_mdec_routines = false;
  bool pcdrv_enable = false;
  bool export_shared_memory = false;

  s32 dma_max_slice_ticks = 1000;
  s32 dma_halt_ticks = 100;
  s32 gpu_max_runahead = 512;

  bool achievements_enabled = false;
  // This is the configured choice. Whether the mode is in force right now is a separate matter,
  // which is why one FixIncompatibleSettings overload takes it as an argument.
  bool achievements_hardcore_mode = false;
  bool achievements_notifications = true;
  bool achievements_leaderboard_notifications = true;
  bool achievements_sound_effects = true;
  bool achievements_overlays = true;
  bool achievements_encore_mode = false;
  bool achievements_spectator_mode = false;
  bool achievements_unofficial_test_mode = false;
  bool achievements_use_first_disc_from_playlist = true;
  bool achievements_use_raintegration = false;
  s32 achievements_notification_duration = 5;
  s32 achievements_leaderboard_duration = 10;

  bool debug_show_vram = false;
  bool debug_dump_cpu_to_vram_copies = false;
  bool debug_dump_vram_to_cpu_copies = false;
  bool debug_enable_gdb_server = false;
  u16 debug_gdb_server_port = 1234;
  bool debug_show_gpu_state = false;
  bool debug_show_cdrom_state = false;
  bool debug_show_spu_state = false;
  bool debug_show_timers_state = false;
  bool debug_show_mdec_state = false;
  bool debug_show_dma_state = false;

  bool texture_replacements_enable_vram_write_replacements = false;
  bool texture_replacements_preload_textures = false;
  bool texture_replacements_dump_vram_writes = false;
  bool texture_replacements_dump_vram_write_force_alpha_channel = true;
  s32 texture_replacements_dump_vram_write_width_threshold = 128;
  s32 texture_replacements_dump_vram_write_height_threshold = 128;

  bool bios_tty_logging = false;
  bool bios_patch_fast_boot = false;
  bool enable_8mb_ram = false;

  // The empty braces set each element to the enumerator whose value is zero. This array and the
  // two memory card arrays have the same length, so one slot index is valid in all three.
  std::array<ControllerType, NUM_CONTROLLER_AND_CARD_PORTS> controller_types{};

  // Set only by game fixes, never stored: analog controllers then start in digital mode.
  bool controller_disable_analog_mode_forcing = false;

  // Only the first two slots are stored; the others are set by the system when needed.
  std::array<MemoryCardType, NUM_CONTROLLER_AND_CARD_PORTS> memory_card_types{};
  // Matched by index with memory_card_types: entry i belongs to the card type at i. Entries start
  // empty, so a reader must expect a slot with no path.
  std::array<std::string, NUM_CONTROLLER_AND_CARD_PORTS> memory_card_paths{};

  bool memory_card_use_playlist_title = true;

  MultitapMode multitap_mode = MultitapMode::Disabled;

  ParallelPortDevice pio_device_type = ParallelPortDevice::None;
  std::string pio_flash_image_path;
  std::string display_border_overlay;
  bool pio_flash_write_enable = false;
  bool pio_switch_active = true;

  std::string pcdrv_root;
  bool pcdrv_enable_writes = false;

  LOGLEVEL log_level = DEFAULT_LOG_LEVEL;
  std::string log_filter;

  bool log_timestamps = true;
  // All four log destinations start false, so a default object selects a level and timestamps but
  // nowhere to send the output.
  bool log_to_console = false;
  bool log_to_debug = false;
  bool log_to_window = false;
  bool log_to_file = false;

  // Both constants are floats on purpose for the division above: as integers, 300 / 4096 would
  // give 0.
  static constexpr float DEFAULT_GPU_PGXP_DEPTH_THRESHOLD = 300.0f;
  static constexpr float GPU_PGXP_DEPTH_THRESHOLD_SCALE = 4096.0f;
  static constexpr LOGLEVEL DEFAULT_LOG_LEVEL = LOGLEVEL_INFO;

  // Range limits for values that later code divides by or sizes buffers with.
  static constexpr u32 MAX_RUNAHEAD_FRAMES = 10;
  // 64 frames at 44100 Hz last about 1.45 ms. One millisecond would hold just 44 frames, less than
  // a chunk, while two hold 88.
  static constexpr u16 MIN_AUDIO_BUFFER_MS = 2; // one 64-frame chunk at 44100 Hz, rounded up

  // Overwrites the fields of this object from the store. A new persistent setting has to be
  // handled both here and in Save, or its value is lost between runs.
  void Load(SettingsInterface& si);
  // Const, so saving can't alter the fields. It works from their current values, including changes
  // made since Load, for instance by FixIncompatibleSettings.
  void Save(SettingsInterface& si, bool per_game) const;
  // Static, so it receives the store but no Settings object; fields that were loaded earlier are
  // not reset through this call.
  static void Clear(SettingsInterface& si);

  // Adjusts this object in place, so run it after the fields are loaded and keep a copy beforehand
  // if the unadjusted choices are still needed.
  void FixIncompatibleSettings(bool display_osd_messages);
  // Lets the caller state the hardcore mode instead of relying on the other overload. Don't give
  // the second parameter a default value: a call with one argument would then be ambiguous.
  void FixIncompatibleSettings(bool display_osd_messages, bool hardcore_mode_active);
  void UpdateLogSettings();

  static void SetDefaultControllerConfig(SettingsInterface& si);
  // Clears "Hotkeys" and writes the default hotkey bindings.
  static void SetDefaultHotkeyConfig(SettingsInterface& si);

  // Gives its two results through the pointers. For example, 150 percent equals 3/2 and 100
  // percent equals 1/1.
  static void CPUOverclockPercentToFraction(u32 percent, u32* numerator, u32* denominator);
  // The reverse direction, with 3/2 giving 150. The result is a whole number, so a ratio such as
  // 1/3 doesn't survive a trip to percent and back.
  static u32 CPUOverclockFractionToPercent(u32 numerator, u32 denominator);
  void SetCPUOverclockPercent(u32 percent);
  u32 GetCPUOverclockPercent() const;
  // Recomputes cpu_overclock_active from the enable flag and the fraction. Needed after any direct
  // write to those three fields.
  void UpdateOverclockActive();

  // The custom ratio is held as two integers, and 4 / 3 in integer arithmetic is 1, so the
  // division has to be done in floating point to yield about 1.333.
  float GetDisplayAspectRatioValue() const;

  bool HasAnyPerGameMemoryCards() const;
  static std::string GetDefaultSharedMemoryCardName(u32 slot);
  // Not static, unlike its neighbours for default names and game cards, because the answer can
  // depend on the paths configured in this object.
  std::string GetSharedMemoryCardPath(u32 slot) const;
  // Depends on the serial and slot, not on a Settings object. The returned string owns its text,
  // so it may outlive the buffer behind serial.
  static std::string GetGameMemoryCardPath(std::string_view serial, u32 slot);

  static RenderAPI GetRenderAPIForRenderer(GPURenderer renderer);
  // Not a strict inverse of the function above: GPURenderer has an Automatic value, which is a
  // request to choose and not an API, so a round trip may return a different renderer.
  static GPURenderer GetRendererForRenderAPI(RenderAPI api);
  static GPURenderer GetAutomaticRenderer();

  // The span is a view and carries its own length. The caller owns neither the array nor the
  // strings and must not free them.
  static std::span<const char* const> GetLogFilters();

  // The same pattern repeats for the enums below. Parse returns an empty optional when the text
  // matches no name, so the caller picks the fallback. The plain name is what goes into the store,
  // so renaming one makes existing stored values unreadable; the display name is for people and
  // may change freely.
  static std::optional<LOGLEVEL> ParseLogLevelName(const char* str);
  static const char* GetLogLevelName(LOGLEVEL level);
  static const char* GetLogLevelDisplayName(LOGLEVEL level);

  static std::optional<ConsoleRegion> ParseConsoleRegionName(const char* str);
  static const char* GetConsoleRegionName(ConsoleRegion region);
  static const char* GetConsoleRegionDisplayName(ConsoleRegion region);

  // No field above has this type; these three functions serve code that handles disc regions
  // elsewhere.
  static std::optional<DiscRegion> ParseDiscRegionName(const char* str);
  static const char* GetDiscRegionName(DiscRegion region);
  static const char* GetDiscRegionDisplayName(DiscRegion region);

  static std::optional<CPUExecutionMode> ParseCPUExecutionMode(const char* str);
  static const char* GetCPUExecutionModeName(CPUExecutionMode mode);
  static const char* GetCPUExecutionModeDisplayName(CPUExecutionMode mode);

  static std::optional<CPUFastmemMode> ParseCPUFastmemMode(const char* str);
  static const char* GetCPUFastmemModeName(CPUFastmemMode mode);
  static const char* GetCPUFastmemModeDisplayName(CPUFastmemMode mode);

  static std::optional<GPURenderer> ParseRendererName(const char* str);
  static const char* GetRendererName(GPURenderer renderer);
  static const char* GetRendererDisplayName(GPURenderer renderer);

  static std::optional<GPUTextureFilter> ParseTextureFilterName(const char* str);
  static const char* GetTextureFilterName(GPUTextureFilter filter);
  static const char* GetTextureFilterDisplayName(GPUTextureFilter filter);

  static std::optional<GPULineDetectMode> ParseLineDetectModeName(const char* str);
  static const char* GetLineDetectModeName(GPULineDetectMode mode);
  static const char* GetLineDetectModeDisplayName(GPULineDetectMode mode);

  static std::optional<GPUDownsampleMode> ParseDownsampleModeName(const char* str);
  static const char* GetDownsampleModeName(GPUDownsampleMode mode);
  static const char* GetDownsampleModeDisplayName(GPUDownsampleMode mode);

  static std::optional<GPUWireframeMode> ParseGPUWireframeMode(const char* str);
  static const char* GetGPUWireframeModeName(GPUWireframeMode mode);
  static const char* GetGPUWireframeModeDisplayName(GPUWireframeMode mode);

  static std::optional<DisplayDeinterlacingMode> ParseDisplayDeinterlacingMode(const char* str);
  static const char* GetDisplayDeinterlacingModeName(DisplayDeinterlacingMode mode);
  static const char* GetDisplayDeinterlacingModeDisplayName(DisplayDeinterlacingMode mode);

  static std::optional<DisplayCropMode> ParseDisplayCropMode(const char* str);
  static const char* GetDisplayCropModeName(DisplayCropMode mode);
  static const char* GetDisplayCropModeDisplayName(DisplayCropMode mode);

  static std::optional<DisplayAspectRatio> ParseDisplayAspectRatio(const char* str);
  static const char* GetDisplayAspectRatioName(DisplayAspectRatio ar);
  static const char* GetDisplayAspectRatioDisplayName(DisplayAspectRatio ar);

  static std::optional<DisplayAlignment> ParseDisplayAlignment(const char* str);
  static const char* GetDisplayAlignmentName(DisplayAlignment alignment);
  static const char* GetDisplayAlignmentDisplayName(DisplayAlignment alignment);

  static std::optional<DisplayRotation> ParseDisplayRotation(const char* str);
  static const char* GetDisplayRotationName(DisplayRotation rotation);
  static const char* GetDisplayRotationDisplayName(DisplayRotation rotation);

  static std::optional<DisplayScalingMode> ParseDisplayScaling(const char* str);
  static const char* GetDisplayScalingName(DisplayScalingMode mode);
  static const char* GetDisplayScalingDisplayName(DisplayScalingMode mode);

  static std::optional<DisplayExclusiveFullscreenControl> ParseDisplayExclusiveFullscreenControl(const char* str);
  static const char* GetDisplayExclusiveFullscreenControlName(DisplayExclusiveFullscreenControl mode);
  static const char* GetDisplayExclusiveFullscreenControlDisplayName(DisplayExclusiveFullscreenControl mode);

  static std::optional<DisplayScreenshotMode> ParseDisplayScreenshotMode(const char* str);
  static const char* GetDisplayScreenshotModeName(DisplayScreenshotMode mode);
  static const char* GetDisplayScreenshotModeDisplayName(DisplayScreenshotMode mode);

  static std::optional<DisplayScreenshotFormat> ParseDisplayScreenshotFormat(const char* str);
  static const char* GetDisplayScreenshotFormatName(DisplayScreenshotFormat format);
  static const char* GetDisplayScreenshotFormatDisplayName(DisplayScreenshotFormat format);
  // An extra accessor beyond the usual three, since a file name needs an extension that neither
  // the stored name nor the display name has to match.
  static const char* GetDisplayScreenshotFormatExtension(DisplayScreenshotFormat format);

  static std::optional<MemoryCardType> ParseMemoryCardTypeName(const char* str);
  static const char* GetMemoryCardTypeName(MemoryCardType type);
  static const char* GetMemoryCardTypeDisplayName(MemoryCardType type);

  static std::optional<MultitapMode> ParseMultitapModeName(const char* str);
  static const char* GetMultitapModeName(MultitapMode mode);
  static const char* GetMultitapModeDisplayName(MultitapMode mode);

  static std::optional<ParallelPortDevice> ParseParallelPortDeviceName(const char* str);
  static const char* GetParallelPortDeviceName(ParallelPortDevice device);
  static const char* GetParallelPortDeviceDisplayName(ParallelPortDevice device);

  static std::optional<CDROMMechaconVersion> ParseCDROMMechVersionName(const char* str);
  static const char* GetCDROMMechVersionName(CDROMMechaconVersion mode);
  static const char* GetCDROMMechVersionDisplayName(CDROMMechaconVersion mode);

  static std::optional<SaveStateCompressionMode> ParseSaveStateCompressionModeName(const char* str);
  static const char* GetSaveStateCompressionModeName(SaveStateCompressionMode mode);
  static const char* GetSaveStateCompressionModeDisplayName(SaveStateCompressionMode mode);
};

// The shared instance, defined in one source file. The struct carries no lock, so a thread that
// reads it while another writes needs its own copy or outside coordination. Constructors of
// globals in other source files can't count on it being initialized yet.
extern Settings g_settings;
