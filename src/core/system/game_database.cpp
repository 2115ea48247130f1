/*
 * Finds a game's record by serial or hash, applies its compatibility fixes to a Settings object
 * and describes it in a text report. The first lookup fills s_entries and s_code_lookup, from a
 * binary cache if its version and the YAML file's timestamp match, otherwise from gamedb.yaml,
 * after which the cache is rewritten. The code table holds positions in s_entries, so the two are
 * filled and emptied together. Unloading ends the life of entry pointers handed out before. A
 * second table, from track hashes to discs, is loaded and unloaded independently.
 */
#include "core/system/game_database.h"

#include "common/binary_reader_writer.h"
#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"
#include "common/settings_interface.h"
#include "common/string_util.h"
#include "common/timer.h"

#include "util/imgui/imgui_manager.h"
#include "util/translation.h"

#include "core/input/controller.h"
#include "core/system/emu_folders.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/yaml_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <iomanip>
#include <limits>
#include <sstream>
#include <type_traits>
#include <unordered_map>

LOG_CHANNEL(GameDatabase);

namespace GameDatabase
{

static bool LoadGameDBYaml();
static bool LoadFromCache(const std::string& path);
static void SaveToCache(const std::string& path);
static bool ParseYamlEntry(Entry* entry, const YAMLReader::Node& value);
static void ParseYamlCodes(u32 index, const YAMLReader::Node& value, std::string_view serial);

// Not changed between a load and Unload(), which is what keeps the pointers returned by the
// lookups valid in that time.
static std::vector<Entry> s_entries;
// Maps a code to a position in s_entries. A position, unlike a pointer, survives the vector
// growing during the load and can be written to the cache as it is.
static std::unordered_map<std::string, u32, detail::transparent_string_hash, detail::transparent_string_equal>
    s_code_lookup;
// Tells that a load was attempted, not that it succeeded.
static bool s_loaded = false;
static TrackHashesMap s_track_hashes_map;
// Has the same meaning for the track hashes as s_loaded has for the entries; neither flag affects
// the other.
static bool s_track_hashes_loaded = false;

// The spelling expected in the YAML file. A name's position is the numeric value of its Trait and
// the bit set in Entry::traits, so a name out of enum order would switch on the fix of another
// trait.
static constexpr std::array<const char*, static_cast<size_t>(Trait::Count)> s_trait_names = {{
    "ForceInterpreter",
    "ForceSoftwareRenderer",
    "ForceSoftwareRendererForReadbacks",
    "ForceRoundTextureCoordinates",
    "ForceAccurateBlending",
    "ForceInterlacing",
    "DisableTrueColor",
    "DisableUpscaling",
    "DisableTextureFiltering",
    "DisableScaledDithering",
    "DisableForceNTSCTimings",
    "DisableWidescreen",
    "DisablePGXP",
    "DisablePGXPCulling",
    "DisablePGXPTextureCorrection",
    "DisablePGXPColorCorrection",
    "DisablePGXPDepthBuffer",
    "DisablePGXPPreserveProjFP",
    "DisablePGXPOn2DPolygons",
    "ForcePGXPVertexCache",
    "ForcePGXPCPUMode",
    "NormalizePGXPDepth",
    "ForceRecompilerMemoryExceptions",
    "ForceRecompilerICache",
    "ForceRecompilerLUTFastmem",
    "ForceCDROMSubQSkew",
    "DisableCDROMSpeedupOnMDEC",
    "DisableCDROMReadSpeedup",
    "IsLibCryptProtected",
}};

// Must follow the same order as s_trait_names. These texts are for people and serve as lookup keys
// for the translation, so editing one also detaches it from its translations.
static constexpr std::array<const char*, static_cast<size_t>(Trait::Count)> s_trait_display_names = {{
    "Force Interpreter",
    "Force Software Renderer",
    "Force Software Renderer For Readbacks",
    "Force Round Texture Coordinates",
    "Force Accurate Blending",
    "Force Interlacing",
    "Disable True Color",
    "Disable Upscaling",
    "Disable Texture Filtering",
    "Disable Scaled Dithering",
    "Disable Force NTSC Timings",
    "Disable Widescreen",
    "Disable PGXP",
    "Disable PGXP Culling",
    "Disable PGXP Texture Correction",
    "Disable PGXP Color Correction",
    "Disable PGXP Depth Buffer",
    "Disable PGXP Preserve Projection Floating Point",
    "Disable PGXP on 2D Polygons",
    "Force PGXP Vertex Cache",
    "Force PGXP CPU Mode",
    "Normalize PGXP Depth",
    "Force Recompiler Memory Exceptions",
    "Force Recompiler ICache",
    "Force Recompiler LUT Fastmem",
    "Force CD-ROM SubQ Skew",
    "Disable CD-ROM Speedup on MDEC",
    "Disable CD-ROM Read Speedup",
    "Is LibCrypt Protected",
}};

// Compared with the "rating" text of the YAML file. The position found becomes the
// CompatibilityRating value, which the cache stores as one byte.
static constexpr std::array<const char*, static_cast<size_t>(CompatibilityRating::Count)> s_compatibility_names = {{
    "Unknown",
    "DoesntBoot",
    "CrashesInIntro",
    "CrashesInGame",
    "GraphicalAudioIssues",
    "NoIssues",
}};

// Parallel to s_compatibility_names; both are indexed by the same rating value.
static constexpr std::array<const char*, static_cast<size_t>(CompatibilityRating::Count)>
    s_compatibility_display_names = {{
        "Unknown",
        "Doesn't Boot",
        "Crashes In Intro",
        "Crashes In-Game",
        "Graphical/Audio Issues",
        "No Issues",
    }};

static constexpr const char* ICON_WARNING = "\xef\x81\xb1"; // U+F071
static constexpr const char* ICON_GAMEDB = "\xef\x8b\x9b";  // U+F2DB

// Puts the texts of this code under one translation context. Since the result is known only at run
// time, callers that use it as a format string must wrap it in fmt::runtime.
static std::string_view Translate(std::string_view text)
{
  return Host::TranslateToStringView("GameDatabase", text);
}

} // namespace GameDatabase

// Returns the untranslated YAML spelling. A value outside the table, such as Trait::Count, gives
// an empty string rather than null, so the result can be printed without a check.
const char* GameDatabase::GetTraitName(Trait trait)
{
  const size_t index = static_cast<size_t>(trait);
  return (index < s_trait_names.size()) ? s_trait_names[index] : "";
}

// Looks the translation up on each call instead of storing it, so the table itself stays constant.
// Out-of-range values give an empty string, as in GetTraitName().
const char* GameDatabase::GetTraitDisplayName(Trait trait)
{
  const size_t index = static_cast<size_t>(trait);
  return (index < s_trait_display_names.size()) ? Host::TranslateToCString("GameDatabase", s_trait_display_names[index])
                                                : "";
}

// Returns the YAML spelling, for instance "NoIssues", where the display variant below starts from
// "No Issues".
const char* GameDatabase::GetCompatibilityRatingName(CompatibilityRating rating)
{
  const size_t index = static_cast<size_t>(rating);
  return (index < s_compatibility_names.size()) ? s_compatibility_names[index] : "";
}

// The bounds check comes before the table access, so an invalid rating yields an empty string and
// is never passed to the translator.
const char* GameDatabase::GetCompatibilityRatingDisplayName(CompatibilityRating rating)
{
  const size_t index = static_cast<size_t>(rating);
  return (index < s_compatibility_display_names.size())
             ? Host::TranslateToCString("GameDatabase", s_compatibility_display_names[index])
             : "";
}

// Both entry lookups call this first, so no caller has to load the database explicitly. Once
// loaded, a call costs a single flag test. The YAML file is parsed only when the cache cannot be
// used, and the cache is then rewritten so that the next start can take the short way.
void GameDatabase::EnsureLoaded()
{
  if (s_loaded)
    return;

  // A failed load is not retried until the database is unloaded.
  s_loaded = true;
  Common::Timer timer;

  // Without a cache folder there is no cache (rather than a file in the working folder).
  const std::string cache_path =
      EmuFolders::Cache.empty() ? std::string() : Path::Combine(EmuFolders::Cache, "gamedb.cache");
  // LoadFromCache() can fail after it has already added entries and codes, which is why the branch
  // starts by emptying both containers.
  if (cache_path.empty() || !LoadFromCache(cache_path))
  {
    // Nothing of a rejected cache is kept.
    s_entries = {};
    // Leftover codes would do lasting harm: emplace() keeps the first index stored for a code, so
    // the ones from the YAML file would lose against them.
    s_code_lookup = {};
    LoadGameDBYaml();
    if (!cache_path.empty())
      SaveToCache(cache_path);
  }

  INFO_LOG("Database load of {} entries took {:.0f}ms.", s_entries.size(), timer.GetTimeMilliseconds());
}

// Invalidates every Entry pointer returned so far. Clearing the flag makes the next lookup load
// again, which is also the way to retry after a failed load. The track hashes are not touched.
void GameDatabase::Unload()
{
  s_entries = {};
  s_code_lookup = {};
  s_loaded = false;
}

// Compares the entry's own serial, one entry after the other. The code table cannot answer this,
// because an entry that lists codes is not stored there under its serial. If a serial occurs
// twice, the first entry is returned; an unknown one gives null.
const GameDatabase::Entry* GameDatabase::GetEntryForSerial(std::string_view serial)
{
  EnsureLoaded();

  for (const Entry& entry : s_entries)
  {
    if (entry.serial == serial)
      return &entry;
  }
  return nullptr;
}

// Tries the serial first and the hash second, both in the same code table. The pointer refers into
// s_entries and must not be kept beyond Unload().
const GameDatabase::Entry* GameDatabase::GetEntryForGameDetails(const std::string& serial, u64 hash)
{
  EnsureLoaded();

  if (!serial.empty())
  {
    // This goes through the codes and not through Entry::serial, so several codes can lead to one
    // entry whose own serial differs from all of them.
    const auto it = s_code_lookup.find(serial);
    if (it != s_code_lookup.end())
      return &s_entries[it->second];
  }

  // Reached with an empty serial as well as with one that is not in the table. A game without a
  // usable serial can thus still be found if its hash id is listed as a code.
  const auto it = s_code_lookup.find(System::GetGameHashId(hash));
  return (it != s_code_lookup.end()) ? &s_entries[it->second] : nullptr;
}

//////////////////////////////////////////////////////////////////////////
// YAML reading
//////////////////////////////////////////////////////////////////////////

namespace GameDatabase
{

// Both handlers only write to the log and do not stop anything. Callers therefore have to cope
// with whatever tree Parse() returns after an error.
static YAMLReader::ErrorHandlers GetYamlErrorHandlers()
{
  YAMLReader::ErrorHandlers handlers;
  handlers.parse_error = [](u32 line, u32 column, size_t offset, std::string_view message)
  { ERROR_LOG("Parse error at {}:{} (bufpos={}): {}", line, column, offset, message); };
  handlers.general_error = [](std::string_view message) { ERROR_LOG("C4 error: {}", message); };
  return handlers;
}

// True when the child exists, also when its value is empty.
static bool GetStringFromObject(const YAMLReader::Node& object, std::string_view key, std::string* dest)
{
  // Cleared first, so a missing key leaves an empty string and not the previous content. The
  // return value is what separates a missing key from an empty one.
  dest->clear();

  const YAMLReader::Node* child = object.Find(key);
  if (!child)
    return false;

  *dest = child->scalar;
  return true;
}

// Leaves 0 in the destination whenever it returns false. A missing key is normal and passes
// silently, while an empty or unreadable value is logged.
static bool GetUIntFromObject(const YAMLReader::Node& object, std::string_view key, u8* dest)
{
  *dest = 0;

  const YAMLReader::Node* child = object.Find(key);
  if (!child)
    return false;

  if (child->scalar.empty())
  {
    ERROR_LOG("Unexpected empty value in {}", key);
    return false;
  }

  // The leading digits count; anything after them is ignored.
  const std::optional<u8> value = StringUtil::FromChars<u8>(child->scalar);
  if (!value.has_value())
  {
    ERROR_LOG("Unexpected non-uint value in {}", key);
    return false;
  }

  *dest = value.value();
  return true;
}

// Gives no value in three cases: key missing, value empty, value unreadable. Only the last two are
// logged. ApplySettings() skips an absent optional, so a bad number in the database leaves the
// user's setting alone instead of forcing it to zero.
template<typename T>
static std::optional<T> GetOptionalTFromObject(const YAMLReader::Node& object, std::string_view key)
{
  std::optional<T> ret;

  const YAMLReader::Node* child = object.Find(key);
  if (!child)
    return ret;

  if (child->scalar.empty())
  {
    ERROR_LOG("Unexpected empty value in {}", key);
    return ret;
  }

  // The split is made at compile time, because std::isfinite makes sense only for the
  // floating-point types.
  if constexpr (std::is_floating_point_v<T>)
  {
    // Infinities and NaNs are no usable setting values.
    ret = StringUtil::FromChars<T>(child->scalar);
    if (!ret.has_value() || !std::isfinite(ret.value()))
    {
      ERROR_LOG("Unexpected non-float value in {}", key);
      ret.reset();
    }
  }
  else
  {
    ret = StringUtil::FromChars<T>(child->scalar);
    if (!ret.has_value())
      ERROR_LOG("Unexpected non-int value in {}", key);
  }

  return ret;
}

// The counterpart of GetOptionalTFromObject() for named values. The parser is passed in, so the
// database accepts the same names as the settings code that owns the enum.
template<typename T>
static std::optional<T> ParseOptionalTFromObject(const YAMLReader::Node& object, std::string_view key,
                                                 std::optional<T> (*parser)(const char*))
{
  std::optional<T> ret;

  const YAMLReader::Node* child = object.Find(key);
  if (!child)
    return ret;

  if (child->scalar.empty())
  {
    ERROR_LOG("Unexpected empty value in {}", key);
    return ret;
  }

  // The scalar is a std::string, so the C string handed over is terminated and lives as long as
  // the node.
  ret = parser(child->scalar.c_str());
  if (!ret.has_value())
    ERROR_LOG("Unknown value for {}: {}", key, child->scalar);

  return ret;
}

// Midnight UTC of a "%Y-%m-%d" date in seconds since the epoch; 0 when the text is no such date.
static u64 ParseReleaseDate(const std::string& text)
{
  std::tm parsed = {};
  std::istringstream stream(text);
  // Keeps the date independent of the global locale, which a new stream would otherwise take over.
  stream.imbue(std::locale::classic());
  stream >> std::get_time(&parsed, "%Y-%m-%d");
  if (stream.fail())
    return 0;

  // Impossible days such as February 30 would be moved into the next month; they are unreadable as well.
  const int year = parsed.tm_year;
  // timegm() rewrites the structure in normalised form, so the fields have to be copied before the
  // call. For "1999-02-30" the month read is 1 and the day 30; afterwards the structure says month
  // 2 and day 2, and the mismatch exposes the bad date.
  const int month = parsed.tm_mon;
  const int day = parsed.tm_mday;
  parsed.tm_hour = 0;
  parsed.tm_min = 0;
  parsed.tm_sec = 0;
  parsed.tm_isdst = 0;
  const time_t time = timegm(&parsed);
  // The zero test also turns away 1970-01-01 and anything earlier, since 0 already stands for an
  // unreadable date. As a good example, "1998-09-30" gives 907113600, which is 10499 days of 86400
  // seconds.
  if (time <= 0 || parsed.tm_year != year || parsed.tm_mon != month || parsed.tm_mday != day)
    return 0;

  return static_cast<u64>(time);
}

static constexpr u32 CACHE_MAGIC = 0x45434C48;
// Raise this when the record layout changes, and also when enumerators behind the stored traits,
// ratings, modes or controller bits are reordered. The timestamp only notices a new YAML file, so
// without a new version an old cache would be read with the wrong meaning.
static constexpr u32 CACHE_VERSION = 15;
// The smallest entry record: eight empty strings, the fixed fields, twelve absent optionals and no disc set serials.
static constexpr u32 MIN_CACHE_ENTRY_SIZE = 8 * 4 + 8 + 4 + 2 + 1 + 4 + 12 + 4;

// Written into the cache header and compared for equality on load. A resource whose timestamp
// cannot be read counts as 0.
static u64 GetGameDBTimestamp()
{
  return static_cast<u64>(Host::GetResourceFileTimestamp("gamedb.yaml", false).value_or(0));
}

// Reads one presence byte and, if that is not zero, the value. Stored fixes the width in the file:
// the enum fields pass u8, so their size on disk does not depend on the underlying type of the
// enum. It must match the type given to WriteOptional() for the same field.
template<typename T, typename Stored = T>
static bool ReadOptional(BinaryFileReader& reader, std::optional<T>* value)
{
  u8 present = 0;
  if (!reader.ReadValue(&present))
    return false;
  // An absent value has no bytes after the flag, so the next field starts right here.
  if (!present)
  {
    value->reset();
    return true;
  }

  Stored stored;
  if (!reader.ReadValue(&stored))
    return false;
  if constexpr (std::is_enum_v<T>)
  {
    // An out-of-range mode would index the settings' name tables.
    if (stored >= static_cast<Stored>(T::Count))
      return false;
  }
  *value = static_cast<T>(stored);
  return true;
}

// An absent value takes one byte and a present u32 five. Twelve of the bytes in
// MIN_CACHE_ENTRY_SIZE are these flags.
template<typename T, typename Stored = T>
static void WriteOptional(BinaryFileWriter& writer, const std::optional<T>& value)
{
  writer.WriteValue<u8>(value.has_value() ? 1 : 0);
  if (value.has_value())
    writer.WriteValue(static_cast<Stored>(value.value()));
}

// Returns false for a short read or an impossible enum value and may leave the entry half filled;
// the caller then rejects the whole cache. Without separators between fields, one misread length
// would shift everything that follows.
static bool ReadCacheEntry(BinaryFileReader& reader, Entry* entry)
{
  u8 compatibility = 0;
  u32 traits = 0;
  u32 disc_set_count = 0;
  // The || chain fixes the reading order and stops at the first failure. It has to mirror
  // WriteCacheEntry() field by field. The rating is checked right after it is read, because later
  // code treats it as a valid enumerator.
  if (!reader.ReadSizePrefixedString(&entry->serial) || !reader.ReadSizePrefixedString(&entry->title) ||
      !reader.ReadSizePrefixedString(&entry->genre) || !reader.ReadSizePrefixedString(&entry->developer) ||
      !reader.ReadSizePrefixedString(&entry->publisher) ||
      !reader.ReadSizePrefixedString(&entry->compatibility_version_tested) ||
      !reader.ReadSizePrefixedString(&entry->compatibility_comments) || !reader.ReadValue(&entry->release_date) ||
      !reader.ReadValue(&entry->min_players) || !reader.ReadValue(&entry->max_players) ||
      !reader.ReadValue(&entry->min_blocks) || !reader.ReadValue(&entry->max_blocks) ||
      !reader.ReadValue(&entry->supported_controllers) || !reader.ReadValue(&compatibility) ||
      compatibility >= static_cast<u8>(CompatibilityRating::Count) || !reader.ReadValue(&traits) ||
      !ReadOptional(reader, &entry->display_active_start_offset) ||
      !ReadOptional(reader, &entry->display_active_end_offset) ||
      !ReadOptional(reader, &entry->display_line_start_offset) ||
      !ReadOptional(reader, &entry->display_line_end_offset) ||
      !ReadOptional<DisplayCropMode, u8>(reader, &entry->display_crop_mode) ||
      !ReadOptional<DisplayDeinterlacingMode, u8>(reader, &entry->display_deinterlacing_mode) ||
      !ReadOptional(reader, &entry->dma_max_slice_ticks) || !ReadOptional(reader, &entry->dma_halt_ticks) ||
      !ReadOptional(reader, &entry->gpu_max_runahead) || !ReadOptional(reader, &entry->gpu_pgxp_tolerance) ||
      !ReadOptional(reader, &entry->gpu_pgxp_depth_threshold) ||
      !ReadOptional<GPULineDetectMode, u8>(reader, &entry->gpu_line_detect_mode) ||
      !reader.ReadSizePrefixedString(&entry->disc_set_name) || !reader.ReadValue(&disc_set_count))
  {
    return false;
  }

  entry->compatibility = static_cast<CompatibilityRating>(compatibility);
  // Bits from Trait::Count upwards are dropped, since no trait belongs to them. The shift of a
  // 32-bit one requires that Count stays below 32.
  entry->traits = decltype(entry->traits)(traits & ((1u << static_cast<u32>(Trait::Count)) - 1u));

  // Each serial takes at least its size field, so the count cannot reserve beyond the file.
  for (u32 i = 0; i < disc_set_count; i++)
  {
    std::string serial;
    if (!reader.ReadSizePrefixedString(&serial))
      return false;
    // Grows with the serials that were really read. A huge corrupted count therefore ends with a
    // failed read at the end of the file and not with a huge allocation.
    entry->disc_set_serials.push_back(std::move(serial));
  }
  return true;
}

// Writes the fields in the order in which ReadCacheEntry() expects them. Any change here needs the
// same change there, a new CACHE_VERSION, and a new MIN_CACHE_ENTRY_SIZE if the smallest record
// changes.
static void WriteCacheEntry(BinaryFileWriter& writer, const Entry& entry)
{
  writer.WriteSizePrefixedString(entry.serial);
  writer.WriteSizePrefixedString(entry.title);
  writer.WriteSizePrefixedString(entry.genre);
  writer.WriteSizePrefixedString(entry.developer);
  writer.WriteSizePrefixedString(entry.publisher);
  writer.WriteSizePrefixedString(entry.compatibility_version_tested);
  writer.WriteSizePrefixedString(entry.compatibility_comments);
  writer.WriteValue(entry.release_date);
  writer.WriteValue(entry.min_players);
  writer.WriteValue(entry.max_players);
  writer.WriteValue(entry.min_blocks);
  writer.WriteValue(entry.max_blocks);
  writer.WriteValue(entry.supported_controllers);
  writer.WriteValue(static_cast<u8>(entry.compatibility));
  // The bit set is stored as 32 bits whatever the width of unsigned long, matching the u32 read
  // back.
  writer.WriteValue(static_cast<u32>(entry.traits.to_ulong()));
  WriteOptional(writer, entry.display_active_start_offset);
  WriteOptional(writer, entry.display_active_end_offset);
  WriteOptional(writer, entry.display_line_start_offset);
  WriteOptional(writer, entry.display_line_end_offset);
  WriteOptional<DisplayCropMode, u8>(writer, entry.display_crop_mode);
  WriteOptional<DisplayDeinterlacingMode, u8>(writer, entry.display_deinterlacing_mode);
  WriteOptional(writer, entry.dma_max_slice_ticks);
  WriteOptional(writer, entry.dma_halt_ticks);
  WriteOptional(writer, entry.gpu_max_runahead);
  WriteOptional(writer, entry.gpu_pgxp_tolerance);
  WriteOptional(writer, entry.gpu_pgxp_depth_threshold);
  WriteOptional<GPULineDetectMode, u8>(writer, entry.gpu_line_detect_mode);
  writer.WriteSizePrefixedString(entry.disc_set_name);
  // The count goes first, because the serials are the only part of the record whose number of
  // items varies.
  writer.WriteValue(static_cast<u32>(entry.disc_set_serials.size()));
  for (const std::string& serial : entry.disc_set_serials)
    writer.WriteSizePrefixedString(serial);
}

// Fills s_entries and s_code_lookup directly and returns false at the first doubt. It does not
// clean up after a failure; EnsureLoaded() does that before it turns to the YAML file.
static bool LoadFromCache(const std::string& path)
{
  FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFile(path.c_str(), "rb");
  if (!fp)
  {
    DEV_LOG("Cache does not exist, loading full database.");
    return false;
  }

  BinaryFileReader reader(fp.get());
  u32 magic = 0, version = 0, entry_count = 0, code_count = 0;
  u64 timestamp = 0;
  // All header fields are read before magic and version are judged, so a file that is too short is
  // rejected by the same test.
  if (!reader.ReadValue(&magic) || !reader.ReadValue(&version) || !reader.ReadValue(&timestamp) ||
      !reader.ReadValue(&entry_count) || !reader.ReadValue(&code_count) || magic != CACHE_MAGIC ||
      version != CACHE_VERSION)
  {
    DEV_LOG("Cache header is corrupted or version mismatch.");
    return false;
  }

  // Any difference counts, not just a newer file, so going back to an older database also rebuilds
  // the cache.
  if (timestamp != GetGameDBTimestamp())
  {
    DEV_LOG("Cache is out of date, recreating.");
    return false;
  }

  // A corrupted count must not reserve more than the file could hold.
  const s64 file_size = FileSystem::FSize64(fp.get());
  const u64 max_entries = (file_size > 0) ? static_cast<u64>(file_size) / MIN_CACHE_ENTRY_SIZE : 0;
  // The smallest record has 67 bytes, so a file of 6700 bytes reserves at most 100 entries even if
  // its header claims four billion. The loop still runs to the stated count and fails when the
  // data ends.
  s_entries.reserve(static_cast<size_t>(std::min<u64>(entry_count, max_entries)));
  for (u32 i = 0; i < entry_count; i++)
  {
    // The entry is created in place and then filled, which avoids moving its strings. On failure
    // the half-read entry stays behind for the caller to discard.
    Entry& entry = s_entries.emplace_back();
    if (!ReadCacheEntry(reader, &entry))
    {
      DEV_LOG("Cache entry is corrupted.");
      return false;
    }
  }

  for (u32 i = 0; i < code_count; i++)
  {
    std::string code;
    u32 index = 0;
    // The index is checked once here, and the lookups rely on it: they use it on s_entries without
    // a further test. This works only because the entries have been read before the codes.
    if (!reader.ReadSizePrefixedString(&code) || !reader.ReadValue(&index) || index >= s_entries.size())
    {
      DEV_LOG("Cache code entry is corrupted.");
      return false;
    }
    s_code_lookup.emplace(std::move(code), index);
  }

  return true;
}

// Writes header, entries and codes to a temporary file that takes the place of the old cache only
// on commit. Errors are logged and otherwise ignored, since the data in memory is complete without
// a cache.
static void SaveToCache(const std::string& path)
{
  Error error;
  FileSystem::AtomicRenamedFile fp = FileSystem::CreateAtomicRenamedFile(path, "wb", &error);
  if (!fp)
  {
    ERROR_LOG("Failed to open cache file for writing: {}", error.GetDescription());
    return;
  }

  BinaryFileWriter writer(fp.get());
  // These five values form the header and are read back by LoadFromCache() in the same order.
  writer.WriteValue(CACHE_MAGIC);
  writer.WriteValue(CACHE_VERSION);
  writer.WriteValue(GetGameDBTimestamp());
  writer.WriteValue(static_cast<u32>(s_entries.size()));
  writer.WriteValue(static_cast<u32>(s_code_lookup.size()));
  for (const Entry& entry : s_entries)
    WriteCacheEntry(writer, entry);
  // The order of a hash map is arbitrary, which does no harm because each code carries its own
  // index.
  for (const auto& [code, index] : s_code_lookup)
  {
    writer.WriteSizePrefixedString(code);
    writer.WriteValue(index);
  }

  // A short file must not replace a good one; the next start loads the YAML again.
  if (!writer.Flush(&error))
  {
    ERROR_LOG("Failed to write cache file: {}", error.GetDescription());
    // Without this the temporary file could still replace the existing cache.
    FileSystem::DiscardAtomicRenamedFile(fp);
    return;
  }
  if (!FileSystem::CommitAtomicRenamedFile(fp, &error))
    ERROR_LOG("Failed to write cache file: {}", error.GetDescription());
}

// Adds one entry for each usable member of the root map. Returns false only when the resource
// cannot be read; bad entries are logged and left out, so one mistake does not cost the whole
// database.
static bool LoadGameDBYaml()
{
  const std::optional<std::string> gamedb_data = Host::ReadResourceFileToString("gamedb.yaml", false);
  if (!gamedb_data.has_value())
  {
    ERROR_LOG("Failed to read game database");
    return false;
  }

  const YAMLReader::Node root = YAMLReader::Parse(gamedb_data.value(), GetYamlErrorHandlers());
  // An empty or unusable document counts as a database without entries.
  if (!root.IsMap())
    return true;

  // May be slightly too large when entries are rejected, but saves moving all entries repeatedly
  // while the vector grows.
  s_entries.reserve(root.children.size());
  for (const YAMLReader::Node& member : root.children)
  {
    Entry& entry = s_entries.emplace_back();
    if (!ParseYamlEntry(&entry, member))
    {
      // The rejected entry has to go before the next one is added, so that positions have no gaps.
      // If the third member is bad, the fourth takes index 2. Its codes have not been registered
      // yet, so nothing points at the removed slot.
      s_entries.pop_back();
      continue;
    }

    // Runs only after the entry has been accepted, when its position, the last one in the vector,
    // is final.
    ParseYamlCodes(static_cast<u32>(s_entries.size() - 1), member, entry.serial);
  }

  return true;
}

// Fills a freshly constructed entry from its YAML node. Only a missing serial or an empty item in
// the controller list rejects the entry; other bad values are logged or ignored and leave the
// default. Sections that are absent are simply skipped.
static bool ParseYamlEntry(Entry* entry, const YAMLReader::Node& value)
{
  // The serial is the key of the map member, not a field inside it.
  entry->serial = value.key;
  if (entry->serial.empty())
  {
    ERROR_LOG("Missing serial for entry.");
    return false;
  }

  // The result is ignored on purpose: without a name the title is just empty.
  GetStringFromObject(value, "name", &entry->title);

  if (const YAMLReader::Node* metadata = value.Find("metadata"))
  {
    GetStringFromObject(*metadata, "genre", &entry->genre);
    GetStringFromObject(*metadata, "developer", &entry->developer);
    GetStringFromObject(*metadata, "publisher", &entry->publisher);

    GetUIntFromObject(*metadata, "minPlayers", &entry->min_players);
    GetUIntFromObject(*metadata, "maxPlayers", &entry->max_players);
    GetUIntFromObject(*metadata, "minBlocks", &entry->min_blocks);
    GetUIntFromObject(*metadata, "maxBlocks", &entry->max_blocks);

    std::string release_date;
    if (GetStringFromObject(*metadata, "releaseDate", &release_date))
      entry->release_date = ParseReleaseDate(release_date);
  }

  // Without a controller list the game is taken to support everything, which also turns off the
  // check at the end of ApplySettings().
  entry->supported_controllers = ALL_CONTROLLERS_SUPPORTED;
  if (const YAMLReader::Node* controllers = value.Find("controllers"); controllers && controllers->HasChildren())
  {
    bool first = true;
    for (const YAMLReader::Node& item : controllers->children)
    {
      if (item.scalar.empty())
      {
        WARNING_LOG("controller is not a string in {}", entry->serial);
        // Unlike the empty traits or serials further down, which are skipped one at a time, this
        // drops the whole entry.
        return false;
      }

      const Controller::ControllerInfo* cinfo = Controller::GetControllerInfo(std::string_view(item.scalar));
      if (!cinfo)
      {
        WARNING_LOG("Invalid controller type {} in {}", item.scalar, entry->serial);
        continue;
      }

      // The "everything" default is replaced only when the first known controller turns up. A list
      // with one unknown and one known name ends up with just the known one, while a list of
      // unknown names alone keeps the default instead of supporting nothing.
      if (first)
      {
        entry->supported_controllers = 0;
        first = false;
      }

      // One bit per ControllerType value; the mask has 16 bits, so the type numbers must stay
      // below 16.
      entry->supported_controllers |= static_cast<u16>(1u << static_cast<u32>(cinfo->type));
    }
  }

  if (const YAMLReader::Node* compatibility = value.Find("compatibility");
      compatibility && compatibility->HasChildren())
  {
    std::string rating;
    if (GetStringFromObject(*compatibility, "rating", &rating))
    {
      bool found = false;
      for (size_t i = 0; i < s_compatibility_names.size(); i++)
      {
        if (rating == s_compatibility_names[i])
        {
          entry->compatibility = static_cast<CompatibilityRating>(i);
          found = true;
          break;
        }
      }
      // The entry is kept with the rating it was constructed with.
      if (!found)
        WARNING_LOG("Unknown compatibility rating {} in {}", rating, entry->serial);
    }

    GetStringFromObject(*compatibility, "versionTested", &entry->compatibility_version_tested);
    GetStringFromObject(*compatibility, "comments", &entry->compatibility_comments);
  }

  if (const YAMLReader::Node* traits = value.Find("traits"); traits && traits->HasChildren())
  {
    for (const YAMLReader::Node& item : traits->children)
    {
      if (item.scalar.empty())
      {
        WARNING_LOG("Empty trait in {}", entry->serial);
        continue;
      }

      bool found = false;
      for (size_t i = 0; i < s_trait_names.size(); i++)
      {
        if (item.scalar == s_trait_names[i])
        {
          // The position of the name is the number of the trait, which is why s_trait_names has to
          // match the enum.
          entry->traits.set(i);
          found = true;
          break;
        }
      }
      if (!found)
        WARNING_LOG("Unknown trait {} in {}", item.scalar, entry->serial);
    }
  }

  if (const YAMLReader::Node* libcrypt = value.Find("libcrypt"))
  {
    // Evaluated after the traits list and therefore has the last word. A false value here clears
    // the bit even if "IsLibCryptProtected" was listed, and a true value sets it without the list.
    if (const std::optional<bool> libcrypt_value = StringUtil::FromChars<bool>(libcrypt->scalar))
      entry->traits.set(static_cast<size_t>(Trait::IsLibCryptProtected), libcrypt_value.value());
    else
      WARNING_LOG("Invalid libcrypt value in {}", entry->serial);
  }

  if (const YAMLReader::Node* settings = value.Find("settings"); settings && settings->HasChildren())
  {
    // The numbers are only read here, not limited to a sensible range. Scaling and clamping happen
    // in ApplySettings(), so the entry and the report keep the database's own values.
    entry->display_active_start_offset = GetOptionalTFromObject<s16>(*settings, "displayActiveStartOffset");
    entry->display_active_end_offset = GetOptionalTFromObject<s16>(*settings, "displayActiveEndOffset");
    entry->display_line_start_offset = GetOptionalTFromObject<s8>(*settings, "displayLineStartOffset");
    entry->display_line_end_offset = GetOptionalTFromObject<s8>(*settings, "displayLineEndOffset");
    entry->display_crop_mode =
        ParseOptionalTFromObject<DisplayCropMode>(*settings, "displayCropMode", &Settings::ParseDisplayCropMode);
    entry->display_deinterlacing_mode = ParseOptionalTFromObject<DisplayDeinterlacingMode>(
        *settings, "displayDeinterlacingMode", &Settings::ParseDisplayDeinterlacingMode);
    entry->dma_max_slice_ticks = GetOptionalTFromObject<u32>(*settings, "dmaMaxSliceTicks");
    entry->dma_halt_ticks = GetOptionalTFromObject<u32>(*settings, "dmaHaltTicks");
    entry->gpu_max_runahead = GetOptionalTFromObject<u32>(*settings, "gpuMaxRunAhead");
    entry->gpu_pgxp_tolerance = GetOptionalTFromObject<float>(*settings, "gpuPGXPTolerance");
    entry->gpu_pgxp_depth_threshold = GetOptionalTFromObject<float>(*settings, "gpuPGXPDepthThreshold");
    entry->gpu_line_detect_mode =
        ParseOptionalTFromObject<GPULineDetectMode>(*settings, "gpuLineDetectMode", &Settings::ParseLineDetectModeName);
  }

  if (const YAMLReader::Node* disc_set = value.Find("discSet"); disc_set && disc_set->HasChildren())
  {
    GetStringFromObject(*disc_set, "name", &entry->disc_set_name);

    if (const YAMLReader::Node* serials = disc_set->Find("serials"); serials && serials->HasChildren())
    {
      for (const YAMLReader::Node& item : serials->children)
      {
        if (item.scalar.empty())
        {
          WARNING_LOG("Empty disc set serial in {}", entry->serial);
          continue;
        }

        // A linear search is enough for the few discs of a set, and the vector keeps them in the
        // order of the file.
        if (std::find(entry->disc_set_serials.begin(), entry->disc_set_serials.end(), item.scalar) !=
            entry->disc_set_serials.end())
        {
          WARNING_LOG("Duplicate serial {} in disc set serials for {}", item.scalar, entry->serial);
          continue;
        }

        entry->disc_set_serials.push_back(item.scalar);
      }
    }
  }

  return true;
}

// Makes the entry at the given index findable. The serial is passed for the log and as the only
// code of an entry that lists none.
static void ParseYamlCodes(u32 index, const YAMLReader::Node& value, std::string_view serial)
{
  // An entry with codes is found only under them, not under its own serial.
  if (const YAMLReader::Node* codes = value.Find("codes"); codes && codes->HasChildren())
  {
    for (const YAMLReader::Node& item : codes->children)
    {
      if (item.scalar.empty())
      {
        WARNING_LOG("code is not a string in {}", serial);
        continue;
      }

      // emplace() does not overwrite, so a code claimed by two entries stays with the one that
      // comes first in the file.
      if (!s_code_lookup.emplace(item.scalar, index).second)
        WARNING_LOG("Duplicate code '{}' in {}", item.scalar, serial);
    }

    // Also reached when every listed code was empty or taken, so a list with no usable item still
    // keeps the serial out of the table.
    return;
  }

  if (!s_code_lookup.emplace(std::string(serial), index).second)
    WARNING_LOG("Duplicate code '{}'", serial);
}

} // namespace GameDatabase

//////////////////////////////////////////////////////////////////////////
// Settings fixes
//////////////////////////////////////////////////////////////////////////

void GameDatabase::Entry::ApplySettings(Settings& settings, bool show_messages) const
{
  constexpr float osd_duration = 10.0f;

  // From here on the optional values of the entry replace the user's settings; absent ones change
  // nothing. This first group is written to the log at most and, unlike the fixes below, never
  // shown on screen.
  if (display_active_start_offset.has_value())
  {
    settings.display_active_start_offset = display_active_start_offset.value();
    if (show_messages)
      INFO_LOG("GameDB: Display active start offset set to {}.", display_active_start_offset.value());
  }
  if (display_active_end_offset.has_value())
  {
    settings.display_active_end_offset = display_active_end_offset.value();
    if (show_messages)
      INFO_LOG("GameDB: Display active end offset set to {}.", display_active_end_offset.value());
  }
  if (display_line_start_offset.has_value())
  {
    settings.display_line_start_offset = display_line_start_offset.value();
    if (show_messages)
      INFO_LOG("GameDB: Display line start offset set to {}.", static_cast<int>(display_line_start_offset.value()));
  }
  if (display_line_end_offset.has_value())
  {
    settings.display_line_end_offset = display_line_end_offset.value();
    if (show_messages)
      INFO_LOG("GameDB: Display line end offset set to {}.", static_cast<int>(display_line_end_offset.value()));
  }

  // The settings hold these as signed numbers; larger database values would turn negative.
  constexpr auto to_ticks = [](u32 value)
  { return static_cast<s32>(std::min<u32>(value, static_cast<u32>(std::numeric_limits<s32>::max()))); };
  if (dma_max_slice_ticks.has_value())
  {
    // A database value of 3000000000 becomes 2147483647 here, while the log line still shows the
    // number from the database.
    settings.dma_max_slice_ticks = to_ticks(dma_max_slice_ticks.value());
    if (show_messages)
      INFO_LOG("GameDB: DMA max slice ticks set to {}.", dma_max_slice_ticks.value());
  }
  if (dma_halt_ticks.has_value())
  {
    settings.dma_halt_ticks = to_ticks(dma_halt_ticks.value());
    if (show_messages)
      INFO_LOG("GameDB: DMA halt ticks set to {}.", dma_halt_ticks.value());
  }
  if (gpu_max_runahead.has_value())
  {
    settings.gpu_max_runahead = to_ticks(gpu_max_runahead.value());
    if (show_messages)
      INFO_LOG("GameDB: GPU max runahead set to {}.", gpu_max_runahead.value());
  }
  if (gpu_pgxp_tolerance.has_value())
  {
    settings.gpu_pgxp_tolerance = gpu_pgxp_tolerance.value();
    if (show_messages)
      INFO_LOG("GameDB: GPU PGXP tolerance set to {}.", gpu_pgxp_tolerance.value());
  }
  if (gpu_pgxp_depth_threshold.has_value())
  {
    // The database holds the threshold in scaled units, so it is divided down to the unit that the
    // settings use. The log and the report print the undivided number.
    settings.gpu_pgxp_depth_threshold = gpu_pgxp_depth_threshold.value() / Settings::GPU_PGXP_DEPTH_THRESHOLD_SCALE;
    if (show_messages)
      INFO_LOG("GameDB: GPU depth clear threshold set to {}.", gpu_pgxp_depth_threshold.value());
  }
  if (gpu_line_detect_mode.has_value())
  {
    settings.gpu_line_detect_mode = gpu_line_detect_mode.value();
    if (show_messages)
      INFO_LOG("GameDB: GPU line detect mode set to {}.",
               Settings::GetLineDetectModeName(gpu_line_detect_mode.value()));
  }

  // The user's choices that the entry overrides, one list item each.
  std::string messages;
  // Each item begins with its own line break, so it can follow the heading directly and an empty
  // string means that nothing was overridden.
  const auto append_message = [&messages](std::string_view text)
  {
    messages.append("\n  \u2022    ");
    messages.append(text);
  };

  if (display_crop_mode.has_value())
  {
    // The comparison has to come before the assignment below, otherwise the two values would be
    // equal and no item would appear.
    if (show_messages && settings.display_crop_mode != display_crop_mode.value())
    {
      append_message(fmt::format(fmt::runtime(Translate("Display cropping set to {}.")),
                                 Settings::GetDisplayCropModeDisplayName(display_crop_mode.value())));
    }
    settings.display_crop_mode = display_crop_mode.value();
  }
  if (display_deinterlacing_mode.has_value())
  {
    if (show_messages && settings.display_deinterlacing_mode != display_deinterlacing_mode.value())
    {
      append_message(fmt::format(fmt::runtime(Translate("Deinterlacing set to {}.")),
                                 Settings::GetDisplayDeinterlacingModeDisplayName(display_deinterlacing_mode.value())));
    }
    settings.display_deinterlacing_mode = display_deinterlacing_mode.value();
  }

  // A fix of one trait: the item is added when its condition, taken before the change, holds.
  const auto fix =
      [this, show_messages, &append_message](Trait trait, bool item_condition, const char* item, const auto& change)
  {
    // The condition was already evaluated as an argument of this call, so it describes the
    // settings before this fix but after all earlier ones. The order of the calls below therefore
    // decides which items are listed.
    if (!HasTrait(trait))
      return;
    // A null item marks a fix that is applied without telling the user.
    if (show_messages && item && item_condition)
      append_message(Translate(item));
    // Runs even when the setting has the wanted value already; only the message depends on a
    // difference.
    change();
  };
  // A reference and not a copy: once the DisablePGXP fix has run, every later use sees false. The
  // fixes that depend on PGXP then list nothing, so the user does not read about details of a
  // feature that is off.
  const bool& pgxp = settings.gpu_pgxp_enable;

  fix(Trait::ForceInterpreter, settings.cpu_execution_mode != CPUExecutionMode::Interpreter, "CPU recompiler disabled.",
      [&] { settings.cpu_execution_mode = CPUExecutionMode::Interpreter; });
  // Stands before the readback and blending fixes, whose conditions look at the renderer. If this
  // one forces software rendering, those two still change their settings but add no items.
  fix(Trait::ForceSoftwareRenderer, settings.gpu_renderer != GPURenderer::Software, "Hardware rendering disabled.",
      [&] { settings.gpu_renderer = GPURenderer::Software; });
  fix(Trait::ForceSoftwareRendererForReadbacks, settings.gpu_renderer != GPURenderer::Software,
      "Software renderer readbacks enabled.", [&] { settings.gpu_use_software_renderer_for_readbacks = true; });
  fix(Trait::ForceRoundTextureCoordinates, false, nullptr, [&] { settings.gpu_force_round_texcoords = true; });
  fix(Trait::ForceAccurateBlending, settings.gpu_renderer != GPURenderer::Software && !settings.gpu_accurate_blending,
      "Accurate blending enabled.", [&] { settings.gpu_accurate_blending = true; });
  // The setting is phrased the other way round, so forcing interlacing means clearing the disable
  // flag.
  fix(Trait::ForceInterlacing, settings.gpu_disable_interlacing, "Interlaced rendering enabled.",
      [&] { settings.gpu_disable_interlacing = false; });
  fix(Trait::DisableTrueColor, settings.gpu_true_color, "True color disabled.",
      [&] { settings.gpu_true_color = false; });
  // The condition accepts scale 1 and also 0 as not upscaled; the fix always stores 1.
  fix(Trait::DisableUpscaling, settings.gpu_resolution_scale >= 2, "Upscaling disabled.",
      [&] { settings.gpu_resolution_scale = 1; });
  // Both filters are reset together and share one item, which appears if either of them was in
  // use.
  fix(Trait::DisableTextureFiltering,
      settings.gpu_texture_filter != GPUTextureFilter::Nearest ||
          settings.gpu_sprite_texture_filter != GPUTextureFilter::Nearest,
      "Texture filtering disabled.",
      [&]
      {
        settings.gpu_texture_filter = GPUTextureFilter::Nearest;
        settings.gpu_sprite_texture_filter = GPUTextureFilter::Nearest;
      });
  fix(Trait::DisableScaledDithering, settings.gpu_scaled_dithering, "Scaled dithering.",
      [&] { settings.gpu_scaled_dithering = false; });
  fix(Trait::DisableWidescreen, settings.gpu_widescreen_hack, "Widescreen rendering disabled.",
      [&] { settings.gpu_widescreen_hack = false; });
  fix(Trait::DisableForceNTSCTimings, settings.gpu_force_ntsc_timings, "Force NTSC timings disabled.",
      [&] { settings.gpu_force_ntsc_timings = false; });
  // Has to precede the other PGXP fixes, because they read the flag that is cleared here.
  fix(Trait::DisablePGXP, pgxp, "PGXP geometry correction disabled.", [&] { settings.gpu_pgxp_enable = false; });
  fix(Trait::DisablePGXPCulling, pgxp && settings.gpu_pgxp_culling, "PGXP culling correction disabled.",
      [&] { settings.gpu_pgxp_culling = false; });
  fix(Trait::DisablePGXPTextureCorrection, pgxp && settings.gpu_pgxp_texture_correction,
      "PGXP perspective correct textures disabled.", [&] { settings.gpu_pgxp_texture_correction = false; });
  // Texture correction is part of the condition, so when the fix above has just switched it off,
  // colour correction goes off silently with it.
  fix(Trait::DisablePGXPColorCorrection,
      pgxp && settings.gpu_pgxp_texture_correction && settings.gpu_pgxp_color_correction,
      "PGXP perspective correct colors disabled.", [&] { settings.gpu_pgxp_color_correction = false; });
  fix(Trait::DisablePGXPPreserveProjFP, pgxp && settings.gpu_pgxp_preserve_proj_fp,
      "PGXP preserve projection precision disabled.", [&] { settings.gpu_pgxp_preserve_proj_fp = false; });

  // Without their traits, these PGXP modes only cost accuracy; the user hears of it whatever show_messages says.
  fix(Trait::ForcePGXPVertexCache, pgxp && !settings.gpu_pgxp_vertex_cache, "PGXP vertex cache enabled.",
      [&] { settings.gpu_pgxp_vertex_cache = pgxp; });
  // Reads the setting after the fix above, but the missing trait means that the fix did nothing,
  // so this is the user's own choice. It is reported and left as it is.
  if (!HasTrait(Trait::ForcePGXPVertexCache) && pgxp && settings.gpu_pgxp_vertex_cache)
  {
    Host::AddIconOSDMessage(
        "gamedb_force_pgxp_vertex_cache", ICON_WARNING,
        std::string(Translate(
            "PGXP Vertex Cache is enabled, but it is not required for this game. This may cause rendering errors.")),
        osd_duration);
  }
  // The mode is set to the state of PGXP and not simply to true. A game that needs CPU mode gets
  // it only when the user has PGXP on; with PGXP off the mode is switched off as well.
  fix(Trait::ForcePGXPCPUMode, pgxp && !settings.gpu_pgxp_cpu, "PGXP CPU mode enabled.",
      [&] { settings.gpu_pgxp_cpu = pgxp; });
  if (!HasTrait(Trait::ForcePGXPCPUMode) && pgxp && settings.gpu_pgxp_cpu)
  {
    Host::AddIconOSDMessage(
        "gamedb_force_pgxp_cpu", ICON_WARNING,
        std::string(Translate(
            "PGXP CPU mode is enabled, but it is not required for this game. This may cause rendering errors.")),
        osd_duration);
  }

  fix(Trait::DisablePGXPDepthBuffer, pgxp && settings.gpu_pgxp_depth_buffer, "PGXP depth buffer disabled.",
      [&] { settings.gpu_pgxp_depth_buffer = false; });
  fix(Trait::NormalizePGXPDepth, false, nullptr, [&] { settings.gpu_pgxp_normalize_depth = true; });
  // Another inverted setting: it becomes true to turn PGXP off for 2D polygons, so the item is
  // listed when it was still false.
  fix(Trait::DisablePGXPOn2DPolygons, pgxp && !settings.gpu_pgxp_disable_2d, "PGXP disabled on 2D polygons.",
      [&] { settings.gpu_pgxp_disable_2d = true; });

  // These are logged rather than listed, whatever show_messages says.
  if (HasTrait(Trait::ForceRecompilerMemoryExceptions))
  {
    WARNING_LOG("Memory exceptions for recompiler forced by compatibility settings.");
    settings.cpu_recompiler_memory_exceptions = true;
  }
  if (HasTrait(Trait::ForceRecompilerICache))
  {
    WARNING_LOG("ICache for recompiler forced by compatibility settings.");
    settings.cpu_recompiler_icache = true;
  }
  if (HasTrait(Trait::DisableCDROMSpeedupOnMDEC))
  {
    WARNING_LOG("CD-ROM speedup during MDEC decoding disabled by compatibility settings.");
    settings.cdrom_disable_speedup_on_mdec = true;
  }
  // A speedup of 1 is the value written here, so any other value counts as overridden.
  fix(Trait::DisableCDROMReadSpeedup, settings.cdrom_read_speedup != 1, "CD-ROM read speedup disabled.",
      [&] { settings.cdrom_read_speedup = 1; });
  if (HasTrait(Trait::ForceCDROMSubQSkew))
  {
    WARNING_LOG("CD-ROM SubQ skew forced by compatibility settings.");
    settings.cdrom_subq_skew = true;
  }
  // Only the MMap mode is replaced. If the user has chosen another mode, including one without
  // fastmem, it stays.
  if (HasTrait(Trait::ForceRecompilerLUTFastmem) && settings.cpu_fastmem_mode == CPUFastmemMode::MMap)
  {
    WARNING_LOG("LUT fastmem for recompiler forced by compatibility settings.");
    settings.cpu_fastmem_mode = CPUFastmemMode::LUT;
  }

  // All items go into one message under a fixed key. With show_messages off nothing has been
  // collected, so this stays silent.
  if (!messages.empty())
  {
    Host::AddIconOSDMessage(
        "GameDBCompatibility", ICON_GAMEDB,
        fmt::format("{}{}", Translate("Compatibility settings for this game have been applied:"), messages),
        osd_duration);
  }

  // An empty mask carries no information and a full one no restriction, so neither gives a reason
  // to look at the ports.
  if (supported_controllers == 0 || supported_controllers == ALL_CONTROLLERS_SUPPORTED)
    return;

  for (u32 pad = 0; pad < NUM_CONTROLLER_AND_CARD_PORTS; pad++)
  {
    const ControllerType ctype = settings.controller_types[pad];
    // An unplugged port is never a problem, and a controller whose bit is set is fine.
    if (ctype == ControllerType::None || (supported_controllers & (1u << static_cast<u32>(ctype))) != 0)
      continue;

    // A game that only knows the digital pad still works with an analog one kept in digital mode.
    if (ctype == ControllerType::AnalogController &&
        (supported_controllers & (1u << static_cast<u32>(ControllerType::DigitalController))) != 0)
    {
      // Done before show_messages is looked at, because this is a change of settings and not a
      // message. One such port is enough to set the flag, which is not kept per port.
      settings.controller_disable_analog_mode_forcing = true;
      continue;
    }

    // From here on the loop only builds the warning; an unsupported controller is reported but
    // never replaced.
    if (!show_messages)
      continue;

    std::string supported_controller_string;
    for (u32 type = 0; type < static_cast<u32>(ControllerType::Count); type++)
    {
      if ((supported_controllers & (1u << type)) == 0)
        continue;

      // The separator goes before every name but the first, so none is left at the end.
      if (!supported_controller_string.empty())
        supported_controller_string.append(", ");
      supported_controller_string.append(
          Controller::GetControllerInfo(static_cast<ControllerType>(type))->GetDisplayName());
    }

    const Controller::ControllerInfo* cinfo = Controller::GetControllerInfo(ctype);
    // The port is shown counting from 1. The placeholders are numbered so that a translation can
    // put them in another order.
    Host::AddKeyedOSDMessage(
        "gamedb_controller_unsupported",
        fmt::format(fmt::runtime(Translate("Controller in port {0} ({1}) is not supported for {2}.\nSupported "
                                           "controllers: {3}\nPlease configure a supported controller from the list "
                                           "above.")),
                    pad + 1, cinfo ? cinfo->GetDisplayName() : "", System::GetGameTitle(), supported_controller_string),
        20.0f);
  }
}

//////////////////////////////////////////////////////////////////////////
// Compatibility report
//////////////////////////////////////////////////////////////////////////

namespace GameDatabase
{

// Writes the heading only before the first setting that exists. The helpers below share the flag,
// so a game without special settings gets no empty section.
static void AppendSettingsHeading(std::string& str, bool& heading)
{
  if (heading)
    return;

  heading = true;
  str.append(fmt::format("**{}**\n\n", Translate("Settings")));
}

// The value is widened to 64 bits, so one format serves the signed offsets as well as the unsigned
// tick counts.
template<typename T>
static void AppendIntegerSetting(std::string& str, bool& heading, std::string_view title, const std::optional<T>& value)
{
  if (!value.has_value())
    return;

  AppendSettingsHeading(str, heading);
  str.append(fmt::format(" - {}: {}\n", title, static_cast<s64>(value.value())));
}

// Rounds to two decimals for display, so 1.234 appears as 1.23; the entry itself is not changed.
static void AppendFloatSetting(std::string& str, bool& heading, std::string_view title,
                               const std::optional<float>& value)
{
  if (!value.has_value())
    return;

  AppendSettingsHeading(str, heading);
  str.append(fmt::format(" - {}: {:.2f}\n", title, value.value()));
}

// Takes the naming function as a parameter so that each enum appears with the display name that
// the settings code gives it.
template<typename T>
static void AppendEnumSetting(std::string& str, bool& heading, std::string_view title, const std::optional<T>& value,
                              const char* (*get_display_name)(T))
{
  if (!value.has_value())
    return;

  AppendSettingsHeading(str, heading);
  str.append(fmt::format(" - {}: {}\n", title, get_display_name(value.value())));
}

} // namespace GameDatabase

// Builds a Markdown text in which only title, serial and rating are certain to appear; other
// sections are left out when the entry has no data for them. The report shows what the database
// says, not which settings are in force.
std::string GameDatabase::Entry::GenerateCompatibilityReport() const
{
  std::string ret;
  ret.append(fmt::format("**{}:** {}\n\n", Translate("Title"), title));
  ret.append(fmt::format("**{}:** {}\n\n", Translate("Serial"), serial));
  ret.append(fmt::format("**{}:** {}\n\n", Translate("Rating"), GetCompatibilityRatingDisplayName(compatibility)));

  if (!compatibility_version_tested.empty())
    ret.append(fmt::format("**{}:**\n{}\n\n", Translate("Version Tested"), compatibility_version_tested));

  if (!compatibility_comments.empty())
    ret.append(fmt::format("**{}**\n\n{}\n\n", Translate("Comments"), compatibility_comments));

  // Here a full mask lists every controller type, whereas ApplySettings() treats it as no
  // restriction.
  if (supported_controllers != 0)
  {
    ret.append(fmt::format("**{}**\n\n", Translate("Supported Controllers")));
    for (u32 type = 0; type < static_cast<u32>(ControllerType::Count); type++)
    {
      if ((supported_controllers & (1u << type)) != 0)
      {
        ret.append(
            fmt::format(" - {}\n", Controller::GetControllerInfo(static_cast<ControllerType>(type))->GetDisplayName()));
      }
    }
    ret.append("\n");
  }

  if (traits.any())
  {
    ret.append(fmt::format("**{}**\n\n", Translate("Traits")));
    for (u32 i = 0; i < static_cast<u32>(Trait::Count); i++)
    {
      // The bit number is converted back to a Trait, the reverse of what the YAML reader does with
      // the name's position.
      if (traits.test(i))
        ret.append(fmt::format(" - {}\n", GetTraitDisplayName(static_cast<Trait>(i))));
    }
    ret.append("\n");
  }

  // Passed by reference through all the calls below; the first one that has a value to print sets
  // it.
  bool settings_heading = false;
  AppendIntegerSetting(ret, settings_heading, Translate("Display Active Start Offset"), display_active_start_offset);
  AppendIntegerSetting(ret, settings_heading, Translate("Display Active End Offset"), display_active_end_offset);
  AppendIntegerSetting(ret, settings_heading, Translate("Display Line Start Offset"), display_line_start_offset);
  AppendIntegerSetting(ret, settings_heading, Translate("Display Line End Offset"), display_line_end_offset);
  AppendEnumSetting(ret, settings_heading, Translate("Display Crop Mode"), display_crop_mode,
                    &Settings::GetDisplayCropModeDisplayName);
  AppendEnumSetting(ret, settings_heading, Translate("Display Deinterlacing Mode"), display_deinterlacing_mode,
                    &Settings::GetDisplayDeinterlacingModeDisplayName);
  AppendIntegerSetting(ret, settings_heading, Translate("DMA Max Slice Ticks"), dma_max_slice_ticks);
  AppendIntegerSetting(ret, settings_heading, Translate("DMA Halt Ticks"), dma_halt_ticks);
  AppendIntegerSetting(ret, settings_heading, Translate("GPU Max Runahead"), gpu_max_runahead);
  AppendFloatSetting(ret, settings_heading, Translate("GPU PGXP Tolerance"), gpu_pgxp_tolerance);
  AppendFloatSetting(ret, settings_heading, Translate("GPU PGXP Depth Threshold"), gpu_pgxp_depth_threshold);
  AppendEnumSetting(ret, settings_heading, Translate("GPU Line Detect Mode"), gpu_line_detect_mode,
                    &Settings::GetLineDetectModeDisplayName);

  // Depends on the name alone, so serials without a set name are not shown.
  if (!disc_set_name.empty())
  {
    ret.append(fmt::format("**{}:** {}\n", Translate("Disc Set"), disc_set_name));
    for (const std::string& disc_serial : disc_set_serials)
      ret.append(fmt::format(" - {}\n", disc_serial));
  }

  return ret;
}

namespace GameDatabase
{
// Flattens discdb.yaml, which nests serials, copies and tracks, into one table keyed by track
// hash. Incomplete parts are logged and skipped at their own level, so a bad track does not cost
// the other tracks of its copy.
static void LoadTrackHashes()
{
  Common::Timer timer;
  const std::optional<std::string> discdb_data = Host::ReadResourceFileToString("discdb.yaml", false);
  if (!discdb_data.has_value())
  {
    ERROR_LOG("Failed to read game database");
    return;
  }

  const YAMLReader::Node root = YAMLReader::Parse(discdb_data.value(), GetYamlErrorHandlers());
  // Replaced only after the file has been read, so an unreadable file leaves the table as it was.
  s_track_hashes_map = {};

  u32 serials = 0;
  for (const YAMLReader::Node& member : root.children)
  {
    const std::string& serial = member.key;
    if (serial.empty() || !member.HasChildren())
    {
      WARNING_LOG("entry is not an object");
      continue;
    }

    const YAMLReader::Node* track_data = member.Find("trackData");
    if (!track_data || !track_data->HasChildren())
    {
      WARNING_LOG("trackData is missing in {}", serial);
      continue;
    }

    // Counts the copies within one serial and starts again at 0 for the next. All tracks of a copy
    // get the same number, which tells apart copies whose version text is the same or missing.
    u32 version_index = 0;
    for (const YAMLReader::Node& copy : track_data->children)
    {
      const YAMLReader::Node* tracks = copy.Find("tracks");
      if (!tracks || !tracks->HasChildren())
      {
        WARNING_LOG("tracks member is missing in {}", serial);
        // Leaves before the increment, so a copy without tracks uses up no number: if the second
        // of three copies has none, the third gets 1.
        continue;
      }

      const YAMLReader::Node* version_node = copy.Find("version");
      // The version is optional; without it the tracks are stored with an empty text.
      const std::string version = version_node ? version_node->scalar : std::string();
      for (const YAMLReader::Node& track : tracks->children)
      {
        const YAMLReader::Node* md5 = track.Find("md5");
        if (!md5 || md5->scalar.empty())
        {
          WARNING_LOG("md5 is missing in track in {}", serial);
          continue;
        }

        // The text is turned into a binary hash here, so lookups can use a computed hash directly
        // and a malformed one never enters the table.
        const std::optional<CDImageHasher::Hash> hash = CDImageHasher::HashFromString(md5->scalar);
        if (!hash.has_value())
        {
          WARNING_LOG("invalid md5 in {}", serial);
          continue;
        }

        s_track_hashes_map.emplace(hash.value(), TrackData{serial, version, version_index});
      }
      // Advances even if none of the copy's tracks had a usable hash.
      version_index++;
    }
    // Counts only serials that had track data, so the total in the log can be lower than the
    // number of members in the file.
    serials++;
  }

  INFO_LOG("Loaded {} track hashes from {} serials in {:.0f}ms.", s_track_hashes_map.size(), serials,
           timer.GetTimeMilliseconds());
}
} // namespace GameDatabase

// The flag is set before loading, so after a failure the table stays empty and the file is not
// read again until UnloadTrackHashesMap() is called.
void GameDatabase::EnsureTrackHashesMapLoaded()
{
  if (s_track_hashes_loaded)
    return;

  s_track_hashes_loaded = true;
  LoadTrackHashes();
}

// Loads on first use and returns the table itself, not a copy. UnloadTrackHashesMap() empties the
// same object, so iterators into it must not be kept across that call.
const GameDatabase::TrackHashesMap& GameDatabase::GetTrackHashesMap()
{
  EnsureTrackHashesMapLoaded();
  return s_track_hashes_map;
}

// Releases the table after use; the flag is reset so that the next request reads the file again.
// Game entries stay loaded.
void GameDatabase::UnloadTrackHashesMap()
{
  s_track_hashes_map = {};
  s_track_hashes_loaded = false;
}
