#pragma once

#include "common/small_string.h"
#include "common/types.h"

#include "util/image.h"

#include "core/types.h"

#include <array>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class CDImage;
class CheatList;
struct CheatCode;
class Controller;
class Error;
class GPUTexture;
class MediaCapture;
class MemoryCard;
class SettingsInterface;
class SmallStringBase;
class SocketMultiplexer;
class StateWrapper;
enum class GPUVSyncMode : u8;

namespace BIOS
{
struct ImageInfo;
}

namespace GameDatabase
{
struct Entry;
}

// One boot request.
struct SystemBootParameters
{
  SystemBootParameters();
  explicit SystemBootParameters(std::string filename_);
  SystemBootParameters(const SystemBootParameters&);
  SystemBootParameters(SystemBootParameters&&);
  ~SystemBootParameters();

  SystemBootParameters& operator=(const SystemBootParameters&);
  SystemBootParameters& operator=(SystemBootParameters&&);

  // Disc image, executable or PSF file; empty boots the BIOS alone.
  std::string filename;
  std::string save_state;
  std::string override_exe;
  std::optional<bool> override_fast_boot;
  std::optional<bool> override_fullscreen;
  std::optional<bool> override_start_paused;
  u32 media_playlist_index = 0;
  bool load_image_to_ram = false;
  bool force_software_renderer = false;
  bool disable_achievements_hardcore_mode = false;
  bool start_media_capture = false;
};

// A save state held in memory between a file and the machine.
struct SaveStateBuffer
{
  std::string serial;
  std::string title;
  std::string media_path;
  u32 media_subimage_index = 0;
  u32 version = 0;
  RGBA8Image screenshot;
  std::vector<u8> state_data; // its size is the capacity, reused by the next save into the buffer
  size_t state_size = 0;
};

namespace System
{

enum class State : u32
{
  Shutdown,
  Starting,
  Running,
  Paused,
  Stopping,
};

enum class BootMode : u32
{
  None,
  FullBoot,
  FastBoot,
  BootEXE,
  BootPSF,
};

// Save-state stream versions: new states are written as the current one, and every version in the range is read.
inline constexpr u32 SAVE_STATE_VERSION = 98;
inline constexpr u32 SAVE_STATE_MIN_VERSION = 42;
inline constexpr u32 SAVE_STATE_MAGIC = 0x43534B4C; // "LKSC"

// Header of the frontend's in-memory states: magic, version and media sub-image, little-endian.
inline constexpr size_t MEMORY_STATE_HEADER_SIZE = 12;

// The seed of every game hash.
inline constexpr u64 GAME_HASH_SEED = 0x4242D00C;

// The console's system clock, and the longest stretch (a tenth of a second) the CPU runs between two looks of the
// system-clock timer, both before overclocking.
inline constexpr u32 MASTER_CLOCK = 33868800;
inline constexpr u32 MASTER_MAX_SLICE_TICKS = MASTER_CLOCK / 10;

// CPU ticks per emulated second, scaled by the overclock ratio.
extern u32 g_ticks_per_second;

ALWAYS_INLINE u32 GetTicksPerSecond()
{
  return g_ticks_per_second;
}

u32 GetMaxSliceTicks();

// The emulated clock the devices read: while an event callback runs, the end of the slice being charged (the CPU has
// already executed it); otherwise the charged ticks plus the CPU's pending ticks.
u32 GetGlobalTickCounter();

// A tick count at the overclocked rate: ticks × numerator / denominator, rounded up.
u32 ScaleTicksToOverclock(u32 ticks);

// Recomputes the clock from the overclock settings, tells the devices and restarts frame pacing.
void UpdateOverclock();

// Rebuilds g_settings from the settings layers.
void LoadSettings(bool display_osd_messages);

// Makes the running machine follow the settings; a game change also re-reads the per-game layers.
void ApplySettings(bool display_osd_messages);

//////////////////////////////////////////////////////////////////////////
// Lifecycle
//////////////////////////////////////////////////////////////////////////

State GetState();
bool IsRunning();
bool IsPaused();
bool IsShutdown();
bool IsValid();
bool IsValidOrInitializing();
bool IsExecuting();
bool IsExecutionInterrupted();

// Asks the CPU loop to return at the next frame end; only while the loop is executing.
void InterruptExecution();

bool IsStartupCancelled();

// Abandons the boot in progress; callable from any thread.
void CancelPendingStartup();

ConsoleRegion GetRegion();
bool IsPALRegion();
DiscRegion GetDiscRegion();
BootMode GetBootMode();

// The record of the BIOS image identified at boot, or null when it is unknown.
const BIOS::ImageInfo* GetBIOSImageInfo();
const std::array<u8, 16>& GetBIOSHash();

// The executable or PSF file injected once the BIOS kernel has started.
const std::string& GetExeOverride();

// False with the error set when no machine could be built; true also when a hardcore-mode question deferred or
// declined the boot.
bool BootSystem(SystemBootParameters parameters, Error* error);

// Internal: loads the BIOS for the mode when it changes.
bool SetBootMode(BootMode new_boot_mode, Error* error);

// Resets every device; the reset that always runs (the user's reset can be refused).
void InternalReset();

void ResetSystem();
void PauseSystem(bool paused);
void InvalidateDisplay();
void ShutdownSystem(bool save_resume_state);

// Internal: tears the machine down; also run by the CPU loop when it returns in state Stopping.
void DestroySystem();

//////////////////////////////////////////////////////////////////////////
// Frame loop
//////////////////////////////////////////////////////////////////////////

// Runs until the machine stops running.
void Execute();

// Runs until one more frame has ended.
void ExecuteFrame();

// Closes the frame whose end the GPU requested; called only by TimingEvents::RunEvents().
void FrameDone();

// The GPU flipped its display to a new frame.
void IncrementInternalFrameNumber();

void OnCDROMDataSectorRead();

u32 GetFrameNumber();
u32 GetInternalFrameNumber();

void DoFrameStep();
void SingleStepCPU();

// Shared by the GDB and PINE servers; created on first request, null when that fails.
SocketMultiplexer* GetSocketMultiplexer();
void ReleaseSocketMultiplexer();

void UpdateRichPresence(bool update_session_time);

//////////////////////////////////////////////////////////////////////////
// Save states
//////////////////////////////////////////////////////////////////////////

// One pass over every device for saving or loading; host_texture keeps VRAM in a GPU texture (memory states).
bool DoState(StateWrapper& sw, GPUTexture** host_texture, bool update_display, bool is_memory_state);

bool SaveStateToBuffer(SaveStateBuffer* buffer, Error* error);
bool LoadStateFromBuffer(const SaveStateBuffer& buffer, Error* error);

size_t GetMaxSaveStateSize();

// The frontend's states: a 12-byte header and the uncompressed stream.
bool SaveStateToMemory(std::span<u8> data, Error* error, size_t* data_size = nullptr);
bool LoadStateFromMemory(std::span<const u8> data, Error* error);

// A state kept in memory for rewind, runahead and netplay rollback.
struct MemorySaveState
{
  MemorySaveState();
  MemorySaveState(MemorySaveState&&);
  ~MemorySaveState();
  MemorySaveState& operator=(MemorySaveState&&);

  std::unique_ptr<GPUTexture> vram_texture; // null while the GPU keeps VRAM in the stream
  std::vector<u8> state_data;               // allocated once at the maximum state size
  size_t state_size = 0;
};

bool SaveMemoryState(MemorySaveState* mss);
bool LoadMemoryState(const MemorySaveState& mss);
void ClearMemorySaveStates();

// Rewind and runahead follow their settings again.
void UpdateMemorySaveStateSettings();

// Upper bounds of the memory that this many rewind snapshots take at a resolution scale.
void CalculateRewindMemoryUsage(u32 num_saves, u32 resolution_scale, u64* ram_usage, u64* vram_usage);

// Rewind playback while the hotkey is held.
void SetRewindState(bool enabled);
bool IsRewinding();

// Input changed: runahead replays from its saved state on the next frame.
void SetRunaheadReplayFlag();

// The rewind timeline: browsing the snapshots, then continuing from one or from where it was opened.
bool BeginRewindTimeline();
bool IsRewindTimelineActive();
u32 GetRewindSnapshotCount();
GPUTexture* GetRewindSnapshotThumbnail(u32 index);
float GetRewindSnapshotAge(u32 index);
bool ShowRewindSnapshot(u32 index);
void EndRewindTimeline(std::optional<u32> index);

// The 216-byte header of a save-state file; the media path, screenshot and data follow it.
struct SAVE_STATE_HEADER
{
  enum class CompressionType : u32
  {
    None = 0,
    Deflate = 1,
    Zstandard = 2,
  };

  static constexpr u32 MAX_TITLE_LENGTH = 128;
  static constexpr u32 MAX_SERIAL_LENGTH = 32;

  u32 magic;
  u32 version;
  char title[MAX_TITLE_LENGTH];
  char serial[MAX_SERIAL_LENGTH];
  u32 media_path_length;
  u32 offset_to_media_path;
  u32 media_subimage_index;
  u32 screenshot_compression_type;
  u32 screenshot_width;
  u32 screenshot_height;
  u32 screenshot_compressed_size;
  u32 offset_to_screenshot;
  u32 data_compression_type;
  u32 data_compressed_size;
  u32 data_uncompressed_size;
  u32 offset_to_data;
};
static_assert(sizeof(SAVE_STATE_HEADER) == 216);

// Largest screenshot side and state stream a file may declare.
inline constexpr u32 MAX_SAVE_STATE_SCREENSHOT_SIZE = 32767;
inline constexpr u32 MAX_SAVE_STATE_DATA_SIZE = 32 * 1024 * 1024;

// Compresses one block with the mode and writes it; the bytes written, 0 on failure.
u32 CompressAndWriteStateData(std::FILE* fp, std::span<const u8> src, SaveStateCompressionMode method, u32* header_type,
                              Error* error);
// Reads one block into dst, whose size is the expected uncompressed size.
bool ReadAndDecompressStateData(std::FILE* fp, std::span<u8> dst, u32 file_offset, u32 compressed_size,
                                SAVE_STATE_HEADER::CompressionType method, Error* error);

// Reads a file's header and media path, and the other parts asked for.
bool LoadStateBufferFromFile(SaveStateBuffer* buffer, std::FILE* fp, Error* error, bool read_title,
                             bool read_screenshot, bool read_data);

// Writes a save-state file, optionally keeping the file it replaces as a backup.
bool SaveStateToFile(const char* path, Error* error, bool backup_existing_save);
// The same, with a message on screen when it worked.
bool SaveState(const char* path, Error* error, bool backup_existing_save);

// One row of a listing of save-state files.
struct SaveStateInfo
{
  std::string path;
  s64 timestamp = 0;
  s32 slot = 0; // -1 for a resume state
  bool global = false;
};

// What a menu shows of one state.
struct ExtendedSaveStateInfo
{
  std::string title;
  std::string serial;
  std::string media_path;
  s64 timestamp = 0;
  RGBA8Image screenshot;
};

inline constexpr s32 PER_GAME_SAVE_STATE_SLOTS = 10;
inline constexpr s32 GLOBAL_SAVE_STATE_SLOTS = 10;
inline constexpr u32 NUM_CHECKPOINTS = 10;

// A negative slot names the resume state.
std::string GetGameSaveStateFileName(std::string_view serial, s32 slot);
std::string GetGlobalSaveStateFileName(s32 slot);
std::string GetGameCheckpointFileName(std::string_view serial, u32 number);

std::string GetMostRecentResumeSaveStatePath();
std::vector<SaveStateInfo> GetAvailableSaveStates(const char* serial);
std::optional<SaveStateInfo> GetSaveStateInfo(const char* serial, s32 slot);
std::optional<ExtendedSaveStateInfo> GetExtendedSaveStateInfo(const char* path);
void DeleteSaveStates(const char* serial, bool resume);
std::vector<SaveStateInfo> GetCheckpoints(std::string_view serial);

// The state from just before the last load, while one is held.
bool CanUndoLoadState();
bool UndoLoadState();
std::optional<ExtendedSaveStateInfo> GetUndoSaveStateInfo();

// Saves a picture of the display; without a path the name comes from the game title and the time.
bool SaveScreenshot(const char* path, DisplayScreenshotMode mode, DisplayScreenshotFormat format, u8 quality,
                    bool compress_on_thread);

//////////////////////////////////////////////////////////////////////////
// Game identification
//////////////////////////////////////////////////////////////////////////

bool IsExeFileName(std::string_view path);
bool IsPsfFileName(std::string_view path);
bool IsLoadableFilename(std::string_view path);
bool IsSaveStateFilename(std::string_view path);

ConsoleRegion GetConsoleRegionForDiscRegion(DiscRegion region);
DiscRegion GetRegionForSerial(const std::string_view serial);
DiscRegion GetRegionFromSystemArea(CDImage* cdi);
DiscRegion GetRegionForImage(CDImage* cdi);
DiscRegion GetRegionForExe(const char* path);
DiscRegion GetRegionForPsf(const char* path);

// "HASH-" and the game hash in upper-case hexadecimal without leading zeros: the identifier of a game whose
// executable name gives no serial.
std::string GetGameHashId(u64 hash);

std::string GetExecutableNameForImage(CDImage* cdi, bool strip_subdirectories);
bool ReadExecutableFromImage(CDImage* cdi, std::string* out_executable_name, std::vector<u8>* out_executable_data);
bool GetGameDetailsFromImage(CDImage* cdi, std::string* out_id, u64* out_hash);

// The game hash of a PS-EXE file; 0 when it cannot be read.
u64 GetGameHashFromFile(const char* path);

//////////////////////////////////////////////////////////////////////////
// Running game
//////////////////////////////////////////////////////////////////////////

const std::string& GetDiscPath();
const std::string& GetGameSerial();
const std::string& GetGameTitle();
const GameDatabase::Entry* GetGameDatabaseEntry();
u64 GetGameHash();
bool IsRunningUnknownGame();
u64 GetSessionPlayedTime();

// Re-identifies the game after the media changed and runs the per-game hooks.
void UpdateRunningGame(std::string_view path, CDImage* image, bool booting);
void ClearRunningGame();

//////////////////////////////////////////////////////////////////////////
// Settings application
//////////////////////////////////////////////////////////////////////////

// Writes a complete default configuration into the store.
void SetDefaultSettings(SettingsInterface& si);

// Runtime toggles; the stores keep their values.
void ToggleWidescreen();
void ToggleSoftwareRendering();

// Asks the host window for a size showing the display at the scale; 0 is the renderer's own scale.
void RequestDisplaySize(float scale = 0.0f);

// The host window changed size.
void HostDisplayResized();

//////////////////////////////////////////////////////////////////////////
// Game settings layer, input profiles and game patches
//////////////////////////////////////////////////////////////////////////

// The settings file of a game; all discs of a set share the file of the set's first serial.
std::string GetGameSettingsPath(std::string_view game_serial);
std::string GetInputProfilePath(std::string_view name);

// Puts the running game's settings file and input profile into their layers; false when nothing had to change.
bool UpdateGameSettingsLayer();

// Reloads the running game's settings file and input profile and applies them; true when they changed.
bool ReloadGameSettings(bool display_osd_messages);

// Chooses where pad and hotkey bindings come from and reloads them; the caller holds the settings lock.
void LoadInputBindings(SettingsInterface& si, std::unique_lock<std::mutex>& lock);
void ReloadInputSources();
void ReloadInputBindings();

// The game patches the user enabled, with the automatic widescreen and 60 fps patches added.
std::vector<std::string> GetEnabledGamePatches(const SettingsInterface& si, std::string_view game_serial);

// Loads the selected patches of the running game.
void UpdateGamePatches();

//////////////////////////////////////////////////////////////////////////
// Cheats and game patches
//////////////////////////////////////////////////////////////////////////

enum class GamePatchKind : u8
{
  Other,
  Widescreen,
  HighFrameRate,
};

CheatList* GetCheatList();
bool HasCheatList();

// The running game's cheat file, "{title}.cht" in the cheats folder; empty without a title.
std::string GetCheatFileName();

// The user's cheat file for the running game, when cheats are on; false leaves the active list as it is.
bool LoadCheatList();
// The running game's codes of the built-in cheat database.
bool LoadCheatListFromDatabase();
// Writes the active list to the cheat file; a write failure is shown, not returned.
bool SaveCheatList();
bool DeleteCheatList();
void ClearCheatList(bool save_to_file);
// Replaces the active list (none allowed) and drops every instruction patch.
void SetCheatList(std::unique_ptr<CheatList> cheats);

void SetCheatCodeState(u32 index, bool enabled);
// Applies a code of the active list once, unless it already runs every frame.
void ApplyCheatCode(u32 index);
void ApplyCheatCode(const CheatCode& code);

// Turns every cheat on or off, with a message.
void DoToggleCheats();

// The user's patch file of a game, "{serial}.cht" in the patches folder.
std::string GetUserGamePatchFileName(std::string_view serial);
GamePatchKind GetGamePatchKind(std::string_view name);
std::vector<std::string> GetGamePatchNames(std::string_view game_serial);
// The built-in patches of the game, then the user's own.
bool LoadGamePatchList(std::string_view game_serial, CheatList* list);

//////////////////////////////////////////////////////////////////////////
// Media, memory cards and controllers
//////////////////////////////////////////////////////////////////////////

bool InsertMedia(const char* path);
void RemoveMedia();
bool HasMedia();
std::string GetMediaFileName();
bool HasMediaSubImages();
u32 GetMediaSubImageCount();
u32 GetMediaSubImageIndex();
std::string GetMediaSubImageTitle(u32 index);

// 0 without a disc; 0xFFFFFFFF when no sub-image has the title.
u32 GetMediaSubImageIndexForTitle(std::string_view title);

// Changes the disc of a multi-disc image.
bool SwitchMediaSubImage(u32 index);

// The card the running game gets in a slot, or null.
std::unique_ptr<MemoryCard> GetMemoryCardForSlot(u32 slot, MemoryCardType type);

// The card file a game would use in a slot, without running it.
std::string GetGameMemoryCardPath(std::string_view serial, std::string_view path, u32 slot,
                                  MemoryCardType* out_type = nullptr);

// Attaches the cards and controllers the settings ask for.
void UpdateMemoryCardTypes();
void UpdatePerGameMemoryCards();
void UpdateControllers();

bool HasMemoryCard(u32 slot);
bool IsSavingMemoryCards();
void SwapMemoryCards();

// A card wrote its file after the game changed it: a checkpoint state follows at the frame end.
void OnGameSavedToMemoryCard();

Controller* GetController(u32 slot);

bool DumpRAM(const char* path);
bool DumpVRAM(const char* path);
bool DumpSPURAM(const char* path);

// Loads a save-state file into the running machine, optionally keeping the state before it for undo.
bool LoadState(const char* path, Error* error, bool save_undo_state);
bool SaveResumeState(Error* error);

//////////////////////////////////////////////////////////////////////////
// Speed limiter, frame pacing and presentation
//////////////////////////////////////////////////////////////////////////

// Recomputes the target speed, the frame period and the present mode from the speed settings and the host display.
void UpdateSpeedLimiterState();

// Frames per second of the emulated video timing, as the GPU reports it.
void SetThrottleFrequency(float frequency);
float GetThrottleFrequency();

// Multiple of full speed aimed at; 0 is unlimited.
float GetTargetSpeed();

// Ignored unless a machine is valid and netplay is inactive.
bool IsFastForwardEnabled();
void SetFastForwardEnabled(bool enabled);
bool IsTurboEnabled();
void SetTurboEnabled(bool enabled);

// A valid machine aims at another speed than full, and not because of the host refresh rate.
bool IsRunningAtNonStandardSpeed();

// Playback rate factor and volume percentage for the audio output stream.
float GetAudioNominalRate();
u32 GetAudioOutputVolume();
void UpdateVolume();

GPUVSyncMode GetEffectiveVSyncMode();
bool ShouldAllowPresentThrottle();
void UpdateDisplayVSync();

// Presents the display with the overlays; true when the present was made or handed to the device thread.
bool PresentDisplay(bool skip_present, bool explicit_present);

//////////////////////////////////////////////////////////////////////////
// Performance counters
//////////////////////////////////////////////////////////////////////////

inline constexpr u32 NUM_FRAME_TIME_SAMPLES = 150;
using FrameTimeHistory = std::array<float, NUM_FRAME_TIME_SAMPLES>;

// At every frame end that stays in the CPU loop; publishes the statistics once per second.
void UpdatePerformanceCounters();

// Starts a new interval from now; the published values stay.
void ResetPerformanceCounters();

float GetFPS();
float GetVPS();
float GetEmulationSpeed();
float GetAverageFrameTime();
float GetMinimumFrameTime();
float GetMaximumFrameTime();
float GetCPUThreadUsage();
float GetCPUThreadAverageTime();
float GetSWThreadUsage();
float GetSWThreadAverageTime();
float GetGPUUsage();
float GetGPUAverageTime();
const FrameTimeHistory& GetFrameTimeHistory();
u32 GetFrameTimeHistoryPos();

// "AF: {}ms | PF: {}ms | IL: {}ms | AL: {}ms" for the overlay.
void FormatLatencyStats(SmallStringBase& str);

// The active media capture, or null. Starting stops an active capture first; an empty path names the file from the
// game's title and the time in the videos folder. Both report on screen.
MediaCapture* GetMediaCapture();
bool StartMediaCapture(std::string path);
bool StartMediaCapture(std::string path, bool capture_video, bool capture_audio);
void StopMediaCapture();

// The local time as file names carry it: "2024-03-07-21-05-59".
TinyString GetTimestampStringForFileName();
// "<title> <stamp>.<container>" in the videos folder, the stamp alone without a title.
std::string GetNewMediaCapturePath(std::string_view title, std::string_view container);

namespace Internal
{

// In this order when a game is loaded; CPUThreadShutdown() and ProcessShutdown() when it is unloaded.
bool PerformEarlyHardwareChecks(Error* error);
bool ProcessStartup(Error* error);
void ProcessShutdown();
bool CPUThreadInitialize(Error* error);
void CPUThreadShutdown();

// Keeps input and services going while no frame is being run.
void IdlePollUpdate();

// Pieces of game identification that need no disc.

// The boot executable named by a SYSTEM.CNF; null contents mean the disc has no SYSTEM.CNF.
std::string GetExecutableNameForImage(const std::vector<u8>* system_cnf, bool strip_subdirectories);

// The serial that an executable name gives; empty for "PSX.EXE".
std::string GetSerialForExecutableName(std::string_view executable_name);

// The region the licence text of a disc's system area names (sector 4 of the first track).
DiscRegion GetRegionFromLicenceText(std::span<const u8> sector);

// Game hash over the executable's name and bytes, the primary volume descriptor and the first track's length.
u64 ComputeGameHash(std::string_view executable_name, std::span<const u8> executable,
                    std::span<const u8> primary_volume_descriptor, u32 track_1_length);

// A title or serial made safe to be a file name: no slashes, never "." or "..".
std::string GetSafeFileNameComponent(std::string_view name);

} // namespace Internal

} // namespace System
