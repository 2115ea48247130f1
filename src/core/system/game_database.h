#pragma once

#include "common/types.h"

#include "util/cd_image/cd_image_hasher.h"

#include "core/types.h"

#include <bitset>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct Settings;

// The built-in catalogue of games: titles and metadata, supported controllers, compatibility ratings, and per-game
// traits and setting values. Loaded on the first lookup and kept, read-only, until Unload().
namespace GameDatabase
{

enum class CompatibilityRating : u8
{
  Unknown,
  DoesntBoot,
  CrashesInIntro,
  CrashesInGame,
  GraphicalAudioIssues,
  NoIssues,
  Count
};

enum class Trait : u32
{
  ForceInterpreter,
  ForceSoftwareRenderer,
  ForceSoftwareRendererForReadbacks,
  ForceRoundTextureCoordinates,
  ForceAccurateBlending,
  ForceInterlacing,
  DisableTrueColor,
  DisableUpscaling,
  DisableTextureFiltering,
  DisableScaledDithering,
  DisableForceNTSCTimings,
  DisableWidescreen,
  DisablePGXP,
  DisablePGXPCulling,
  DisablePGXPTextureCorrection,
  DisablePGXPColorCorrection,
  DisablePGXPDepthBuffer,
  DisablePGXPPreserveProjFP,
  DisablePGXPOn2DPolygons,
  ForcePGXPVertexCache,
  ForcePGXPCPUMode,
  NormalizePGXPDepth,
  ForceRecompilerMemoryExceptions,
  ForceRecompilerICache,
  ForceRecompilerLUTFastmem,
  ForceCDROMSubQSkew,
  DisableCDROMSpeedupOnMDEC,
  DisableCDROMReadSpeedup,
  IsLibCryptProtected,
  Count
};

// Mask of supported controller types when the database states none: every type counts as supported.
inline constexpr u16 ALL_CONTROLLERS_SUPPORTED = 0xFFFF;

struct Entry
{
  std::string serial;
  std::string title;
  std::string genre;
  std::string developer;
  std::string publisher;
  std::string compatibility_version_tested;
  std::string compatibility_comments;
  u64 release_date = 0; // seconds since the epoch of the release day at midnight UTC
  u8 min_players = 0;
  u8 max_players = 0;
  u8 min_blocks = 0;
  u8 max_blocks = 0;
  u16 supported_controllers = 0; // bit n for ControllerType n
  CompatibilityRating compatibility = CompatibilityRating::Unknown;
  std::bitset<static_cast<size_t>(Trait::Count)> traits{};

  std::optional<s16> display_active_start_offset;
  std::optional<s16> display_active_end_offset;
  std::optional<s8> display_line_start_offset;
  std::optional<s8> display_line_end_offset;
  std::optional<DisplayCropMode> display_crop_mode;
  std::optional<DisplayDeinterlacingMode> display_deinterlacing_mode;
  std::optional<GPULineDetectMode> gpu_line_detect_mode;
  std::optional<u32> dma_max_slice_ticks;
  std::optional<u32> dma_halt_ticks;
  std::optional<u32> gpu_max_runahead;
  std::optional<float> gpu_pgxp_tolerance;
  std::optional<float> gpu_pgxp_depth_threshold;

  std::string disc_set_name;
  std::vector<std::string> disc_set_serials; // the first one stands for the whole set

  bool HasTrait(Trait trait) const { return traits[static_cast<size_t>(trait)]; }

  // Writes the entry's fixes onto the settings; show_messages adds the log lines and on-screen notes that tell the
  // user which choices were overridden.
  void ApplySettings(Settings& settings, bool show_messages) const;

  // The entry as a small Markdown-style text.
  std::string GenerateCompatibilityReport() const;
};

void EnsureLoaded();

// Drops every entry; pointers to entries become invalid and the next lookup loads again.
void Unload();

// By the serial as written in the database (exact case); a linear scan meant for occasional use.
const Entry* GetEntryForSerial(std::string_view serial);

// By the serial when it is a code of the database, otherwise by the hash identifier of the game hash.
const Entry* GetEntryForGameDetails(const std::string& serial, u64 hash);

// A known good copy of a disc that has a track with some digest.
struct TrackData
{
  std::string serial;
  std::string version;   // the copy's revision label, empty when none is given
  u32 version_index = 0; // the copy's place among the serial's copies that list tracks
};

// From the MD5 of a track to every copy listing it, in catalogue order for equal digests.
using TrackHashesMap = std::multimap<CDImageHasher::Hash, TrackData>;

// The track catalogue "discdb.yaml", loaded once on the first request; never cached on disk.
void EnsureTrackHashesMapLoaded();
const TrackHashesMap& GetTrackHashesMap();

// For tests: forgets the track catalogue, so that the next request loads it again.
void UnloadTrackHashesMap();

const char* GetTraitName(Trait trait);
const char* GetTraitDisplayName(Trait trait);

const char* GetCompatibilityRatingName(CompatibilityRating rating);

// Empty for a value beyond the last rating.
const char* GetCompatibilityRatingDisplayName(CompatibilityRating rating);

} // namespace GameDatabase
