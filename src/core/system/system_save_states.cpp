// Save-state files: their format, reading and writing, slot names and listings, and the undo of the last load.

#include "common/assert.h"
#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"
#include "common/timer.h"

#include "util/imgui/imgui_manager.h"
#include "util/translation.h"

#include "core/services/achievements.h"
#include "core/services/netplay.h"
#include "core/system/emu_folders.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/system_private.h"

#include <fmt/format.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// Saves the running machine to files and brings it back, with one in-memory snapshot for undoing a
// load. Saving goes from the machine to a SaveStateBuffer, then to a temporary file laid out as
// header, media path, screenshot and data, which takes the final name only when complete. Loading
// checks the header against the real file size first, then reads just the parts the caller asks
// for, and only a full load hands them to the machine. The slot and checkpoint functions work from
// file names alone, so listing a state doesn't open it. The undo snapshot is the state the
// functions share: LoadState fills it, and UndoLoadState uses it up.
LOG_CHANNEL(System);

namespace System
{

static constexpr const char* ICON_FLOPPY_DISK = "\xef\x83\x87"; // U+F0C7
static constexpr const char* ICON_FOLDER_OPEN = "\xef\x81\xbc"; // U+F07C

// The machine as it was just before the last load that asked for an undo; null means there is
// nothing to undo. A load with save_undo_state off leaves an older snapshot in place.
static std::unique_ptr<SaveStateBuffer> s_undo_load_state;

// Reads a fixed-size text field up to its first NUL.
static std::string ReadHeaderString(const char* field, size_t size)
{
  // strnlen stops at the field's size, so a field filled to its last byte without a NUL is still
  // read within bounds.
  return std::string(field, strnlen(field, size));
}

// Cuts the text so that a NUL always fits: a 32-byte field keeps at most 31 bytes of a 40-byte
// title. The cut counts bytes, not characters. The size must be at least 1, because size - 1 would
// wrap at 0.
static void WriteHeaderString(char* field, size_t size, std::string_view text)
{
  const size_t length = std::min(text.size(), size - 1);
  std::memcpy(field, text.data(), length);
  // Clears the whole rest of the field, not just one byte, so the file's contents depend on the
  // text alone.
  std::memset(field + length, 0, size - length);
}

} // namespace System

//////////////////////////////////////////////////////////////////////////
// Compression
//////////////////////////////////////////////////////////////////////////

u32 System::CompressAndWriteStateData(std::FILE* fp, std::span<const u8> src, SaveStateCompressionMode method,
                                      u32* header_type, Error* error)
{
  // Owns the compressed bytes that write_data points into, so it has to outlive the fwrite at the
  // end. The uncompressed case leaves it empty and writes straight from src.
  std::vector<u8> buffer;
  std::span<const u8> write_data;
  switch (method)
  {
  case SaveStateCompressionMode::Uncompressed:
    *header_type = static_cast<u32>(SAVE_STATE_HEADER::CompressionType::None);
    write_data = src;
    break;

  case SaveStateCompressionMode::DeflateLow:
  case SaveStateCompressionMode::DeflateDefault:
  case SaveStateCompressionMode::DeflateHigh:
  {
    // Only the compression family goes into the header, not the level, since decompression doesn't
    // need it. Levels can therefore change without a new file version.
    const int level = (method == SaveStateCompressionMode::DeflateLow)
                          ? 1
                          : ((method == SaveStateCompressionMode::DeflateHigh) ? 9 : Z_DEFAULT_COMPRESSION);
    // compressBound is the worst case for this input, so incompressible data still fits.
    // compressed_size goes into compress2 as the room available and comes back as the bytes really
    // used.
    uLongf compressed_size = compressBound(static_cast<uLong>(src.size()));
    buffer.resize(compressed_size);
    const int result = compress2(buffer.data(), &compressed_size, src.data(), static_cast<uLong>(src.size()), level);
    if (result != Z_OK)
    {
      Error::SetStringFmt(error, "compress2() failed: {}", result);
      return 0;
    }

    *header_type = static_cast<u32>(SAVE_STATE_HEADER::CompressionType::Deflate);
    write_data = std::span<const u8>(buffer.data(), compressed_size);
  }
  break;

  case SaveStateCompressionMode::ZstLow:
  case SaveStateCompressionMode::ZstDefault:
  case SaveStateCompressionMode::ZstHigh:
  {
    // Level 0 asks zstd for its own default level.
    const int level =
        (method == SaveStateCompressionMode::ZstLow) ? 1 : ((method == SaveStateCompressionMode::ZstHigh) ? 19 : 0);
    buffer.resize(ZSTD_compressBound(src.size()));
    const size_t result = ZSTD_compress(buffer.data(), buffer.size(), src.data(), src.size(), level);
    // ZSTD_compress returns either a size or an error code in the same size_t, so the result must
    // pass this test before it is used as a length.
    if (ZSTD_isError(result))
    {
      const char* text = ZSTD_getErrorName(result);
      Error::SetStringFmt(error, "ZSTD_compress() failed: {}", text ? text : "<unknown>");
      return 0;
    }

    *header_type = static_cast<u32>(SAVE_STATE_HEADER::CompressionType::Zstandard);
    write_data = std::span<const u8>(buffer.data(), result);
  }
  break;

  default:
    Error::SetStringView(error, "Unknown method.");
    return 0;
  }

  // The data is written as one item, so a short write returns 0 and counts as a failure. An item
  // of size 0 would also return 0, which is why empty data skips the call.
  if (!write_data.empty() && std::fwrite(write_data.data(), write_data.size(), 1, fp) != 1)
  {
    Error::SetStringFmt(error, "fwrite() failed: {}", errno);
    return 0;
  }

  // The stored size doubles as the success flag: SaveStateToFile takes 0 as a failure for the
  // screenshot and for the data.
  return static_cast<u32>(write_data.size());
}

bool System::ReadAndDecompressStateData(std::FILE* fp, std::span<u8> dst, u32 file_offset, u32 compressed_size,
                                        SAVE_STATE_HEADER::CompressionType method, Error* error)
{
  // The offset counts from the start of the file, so the parts can be read in any order and
  // whatever was read before.
  if (!FileSystem::FSeek64(fp, file_offset, SEEK_SET, error))
    return false;

  // Stored data is read by the size of dst, and compressed_size is ignored.
  // LoadStateBufferFromFile relies on this for old screenshots, and has to check the uncompressed
  // size against the file for the same reason.
  if (method == SAVE_STATE_HEADER::CompressionType::None)
  {
    if (!dst.empty() && std::fread(dst.data(), dst.size(), 1, fp) != 1)
    {
      Error::SetErrno(error, "fread() failed: ", errno);
      return false;
    }
    return true;
  }

  std::vector<u8> compressed(compressed_size);
  if (compressed_size > 0 && std::fread(compressed.data(), compressed.size(), 1, fp) != 1)
  {
    Error::SetErrno(error, "fread() failed: ", errno);
    return false;
  }

  if (method == SAVE_STATE_HEADER::CompressionType::Deflate)
  {
    // Both sizes are in-out: dst_size goes in as the room in dst and comes back as the bytes
    // produced, while source_size comes back as the bytes consumed.
    uLongf dst_size = static_cast<uLongf>(dst.size());
    uLong source_size = static_cast<uLong>(compressed.size());
    const int result = uncompress2(dst.data(), &dst_size, compressed.data(), &source_size);
    if (result != Z_OK)
    {
      Error::SetStringFmt(error, "uncompress2() failed: {}", result);
      return false;
    }
    // A valid stream can still be shorter than the header promised. That would leave the end of
    // dst unfilled, so anything but an exact match fails.
    if (dst_size != dst.size())
    {
      Error::SetStringFmt(error, "Only decompressed {} of {} bytes", dst_size, dst.size());
      return false;
    }
    // Bytes after the end of the stream don't change the output, so they are only logged.
    if (source_size < compressed.size())
      WARNING_LOG("Only consumed {} of {} compressed bytes", source_size, compressed.size());
    return true;
  }

  if (method == SAVE_STATE_HEADER::CompressionType::Zstandard)
  {
    // dst.size() is the limit here, so a frame that holds more than the header promised gives an
    // error instead of writing past the end.
    const size_t result = ZSTD_decompress(dst.data(), dst.size(), compressed.data(), compressed.size());
    if (ZSTD_isError(result))
    {
      const char* text = ZSTD_getErrorName(result);
      Error::SetStringFmt(error, "ZSTD_decompress() failed: {}", text ? text : "<unknown>");
      return false;
    }
    if (result != dst.size())
    {
      Error::SetStringFmt(error, "Only decompressed {} of {} bytes", result, dst.size());
      return false;
    }
    return true;
  }

  // The callers cast the type straight from the file's header, so a number outside the enum can
  // get here.
  Error::SetStringView(error, "Unknown method.");
  return false;
}

//////////////////////////////////////////////////////////////////////////
// Reading
//////////////////////////////////////////////////////////////////////////

bool System::LoadStateBufferFromFile(SaveStateBuffer* buffer, std::FILE* fp, Error* error, bool read_title,
                                     bool read_screenshot, bool read_data)
{
  // The size is needed for the bounds checks below. The version and media path are read on every
  // call; the three flags add the other parts. On a failure the buffer may already hold some of
  // them, so callers must not use it then.
  const s64 file_size = FileSystem::FSize64(fp, error);
  if (file_size < 0)
    return false;

  // The header is read as raw bytes into the struct, so the struct's memory layout is the file
  // format. Moving or resizing a field changes how existing files are read.
  SAVE_STATE_HEADER header;
  if (!FileSystem::FSeek64(fp, 0, SEEK_SET, error))
    return false;
  if (std::fread(&header, sizeof(header), 1, fp) != 1 || header.magic != SAVE_STATE_MAGIC)
  {
    Error::SetErrno(error, "fread() for header failed: ", errno);
    return false;
  }

  // The version is checked before any other field is used, and both limits are themselves
  // accepted.
  if (header.version < SAVE_STATE_MIN_VERSION)
  {
    Error::SetStringFmt(error,
                        fmt::runtime(Host::TranslateToStringView(
                            "System", "Save state is incompatible: minimum version is {0} but state is version {1}.")),
                        SAVE_STATE_MIN_VERSION, header.version);
    return false;
  }
  if (header.version > SAVE_STATE_VERSION)
  {
    Error::SetStringFmt(error,
                        fmt::runtime(Host::TranslateToStringView(
                            "System", "Save state is incompatible: maximum version is {0} but state is version {1}.")),
                        SAVE_STATE_VERSION, header.version);
    return false;
  }

  // Every part must lie inside the file, and nothing may ask for more memory than a state can need, before any of
  // it is read or allocated.
  const bool raw_screenshot = (header.version < 69);
  // The factors are widened before multiplying. In 32 bits, 65536 x 65536 x 4 would wrap to 0 and
  // pass as a tiny screenshot.
  const u64 screenshot_pixels_size =
      static_cast<u64>(header.screenshot_width) * static_cast<u64>(header.screenshot_height) * sizeof(u32);
  // States before version 69 hold plain pixels, so their stored size follows from the dimensions:
  // 128 x 96 pixels take 49152 bytes.
  const u64 screenshot_stored_size = raw_screenshot ? screenshot_pixels_size : header.screenshot_compressed_size;
  const bool raw_data = (header.data_compression_type == static_cast<u32>(SAVE_STATE_HEADER::CompressionType::None));
  // Uncompressed data is read by its uncompressed size, while the header also carries a stored
  // size. Taking the larger keeps the read inside the file even when the two disagree.
  const u64 data_stored_size = raw_data ? std::max<u64>(header.data_compressed_size, header.data_uncompressed_size)
                                        : header.data_compressed_size;
  const u64 size = static_cast<u64>(file_size);
  // The sums are made in 64 bits, because a 32-bit offset of 0xFFFFFFF0 plus 0x20 would wrap to
  // 0x10 and look valid. A part may end exactly at the end of the file: in a file of 1000 bytes,
  // offset 900 with 100 bytes passes and with 101 fails.
  if ((static_cast<u64>(header.offset_to_media_path) + header.media_path_length) > size ||
      (static_cast<u64>(header.offset_to_screenshot) + screenshot_stored_size) > size ||
      (static_cast<u64>(header.offset_to_data) + data_stored_size) > size ||
      header.screenshot_width > MAX_SAVE_STATE_SCREENSHOT_SIZE ||
      header.screenshot_height > MAX_SAVE_STATE_SCREENSHOT_SIZE || screenshot_pixels_size > MAX_SAVE_STATE_DATA_SIZE ||
      header.data_uncompressed_size > MAX_SAVE_STATE_DATA_SIZE)
  {
    Error::SetStringView(error, "Save state header is corrupted.");
    return false;
  }

  buffer->version = header.version;
  if (read_title)
  {
    buffer->title = ReadHeaderString(header.title, sizeof(header.title));
    buffer->serial = ReadHeaderString(header.serial, sizeof(header.serial));
  }

  // The path is stored without a NUL, so the string gets its length from the header. A length of 0
  // skips the read, since fread returns 0 for an empty item and that would look like a failure.
  buffer->media_path.assign(header.media_path_length, '\0');
  if (header.media_path_length > 0 && (!FileSystem::FSeek64(fp, header.offset_to_media_path, SEEK_SET, error) ||
                                       std::fread(buffer->media_path.data(), header.media_path_length, 1, fp) != 1))
  {
    Error::SetErrno(error, "fread() for media path failed: ", errno);
    return false;
  }
  buffer->media_subimage_index = header.media_subimage_index;

  if (read_screenshot)
  {
    // The size checked above bounds this allocation, and the buffer handed to the read is the same
    // width x height x 4 bytes.
    std::vector<u32> pixels(static_cast<size_t>(header.screenshot_width) * header.screenshot_height);
    const SAVE_STATE_HEADER::CompressionType type =
        raw_screenshot ? SAVE_STATE_HEADER::CompressionType::None
                       : static_cast<SAVE_STATE_HEADER::CompressionType>(header.screenshot_compression_type);
    if (!ReadAndDecompressStateData(fp, std::span<u8>(reinterpret_cast<u8*>(pixels.data()), pixels.size() * 4),
                                    header.offset_to_screenshot, header.screenshot_compressed_size, type, error))
    {
      return false;
    }
    buffer->screenshot.SetPixels(header.screenshot_width, header.screenshot_height, std::move(pixels));
  }

  if (read_data)
  {
    // The whole vector is state here, so both sizes agree. After a save to a buffer they need not,
    // which is why SaveStateToFile takes the smaller one.
    buffer->state_data.resize(header.data_uncompressed_size);
    buffer->state_size = header.data_uncompressed_size;
    if (!ReadAndDecompressStateData(
            fp, std::span<u8>(buffer->state_data), header.offset_to_data, header.data_compressed_size,
            static_cast<SAVE_STATE_HEADER::CompressionType>(header.data_compression_type), error))
    {
      return false;
    }
  }

  return true;
}

std::string System::GetMediaPathFromSaveState(const char* path)
{
  SaveStateBuffer buffer;
  FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFile(path, "rb");
  // With all three flags off only the header and the path are read, so the cost doesn't grow with
  // the state. A state saved without media also gives an empty string, and callers can't tell that
  // from a failure.
  if (!fp || !LoadStateBufferFromFile(&buffer, fp.get(), nullptr, false, false, false))
    return {};
  return std::move(buffer.media_path);
}

//////////////////////////////////////////////////////////////////////////
// Writing
//////////////////////////////////////////////////////////////////////////

bool System::SaveStateToFile(const char* path, Error* error, bool backup_existing_save)
{
  if (IsSavingMemoryCards())
  {
    Error::SetStringView(error,
                         Host::TranslateToStringView("System", "Cannot save state while memory card is being saved."));
    return false;
  }

  Common::Timer save_timer;
  SaveStateBuffer buffer;
  // The machine is captured in memory before any file is created, so a failure here leaves nothing
  // on disk to tidy up.
  if (!SaveStateToBuffer(&buffer, error))
    return false;

  FileSystem::AtomicRenamedFile fp = FileSystem::CreateAtomicRenamedFile(path, "wb", error);
  if (!fp)
  {
    Error::AddPrefixFmt(error, "Cannot open '{}': ", Path::GetFileName(path));
    return false;
  }

  INFO_LOG("Saving state to '{}'...", path);

  // Every failure below drops the temporary file, so the file at the path stays as it was.
  auto fail = [&fp]()
  {
    FileSystem::DiscardAtomicRenamedFile(fp);
    return false;
  };

  // Zeroed so that a part which isn't written keeps a size and offset of 0; a state without a
  // screenshot reads back with width and height 0.
  SAVE_STATE_HEADER header = {};
  header.magic = SAVE_STATE_MAGIC;
  header.version = SAVE_STATE_VERSION;
  WriteHeaderString(header.title, sizeof(header.title), buffer.title);
  WriteHeaderString(header.serial, sizeof(header.serial), buffer.serial);
  // This first write only reserves the space. Offsets and compressed sizes aren't known until the
  // parts are written, so the header is written again at the end.
  if (std::fwrite(&header, sizeof(header), 1, fp.get()) != 1)
  {
    Error::SetErrno(error, "fwrite() for header failed: ", errno);
    return fail();
  }

  // Follows the write position by hand, so each part must add exactly the bytes it wrote. After a
  // header of H bytes, a 20-byte path and a 3000-byte screenshot, the path sits at H, the
  // screenshot at H + 20 and the data at H + 3020.
  u32 offset = sizeof(header);
  if (!buffer.media_path.empty())
  {
    header.media_path_length = static_cast<u32>(buffer.media_path.size());
    header.offset_to_media_path = offset;
    if (std::fwrite(buffer.media_path.data(), buffer.media_path.size(), 1, fp.get()) != 1)
    {
      Error::SetErrno(error, "fwrite() for media path failed: ", errno);
      return fail();
    }
    offset += header.media_path_length;
  }

  // Screenshot and data share one mode, but each records its own type in the header, and the
  // reader treats them separately.
  const SaveStateCompressionMode mode = g_settings.save_state_compression;
  const u32 screenshot_size = buffer.screenshot.GetWidth() * buffer.screenshot.GetHeight() * sizeof(u32);
  if (buffer.screenshot.GetWidth() > 0 && buffer.screenshot.GetHeight() > 0)
  {
    header.offset_to_screenshot = offset;
    header.screenshot_width = buffer.screenshot.GetWidth();
    header.screenshot_height = buffer.screenshot.GetHeight();
    header.screenshot_compressed_size = CompressAndWriteStateData(
        fp.get(), std::span<const u8>(reinterpret_cast<const u8*>(buffer.screenshot.GetPixels()), screenshot_size),
        mode, &header.screenshot_compression_type, error);
    if (header.screenshot_compressed_size == 0)
      return fail();
    offset += header.screenshot_compressed_size;
  }

  // The vector may be larger than the state it holds, so only the first state_size bytes are
  // saved. The minimum keeps the span inside the vector.
  const size_t data_size = std::min(buffer.state_size, buffer.state_data.size());
  header.offset_to_data = offset;
  header.data_uncompressed_size = static_cast<u32>(data_size);
  header.data_compressed_size = CompressAndWriteStateData(
      fp.get(), std::span<const u8>(buffer.state_data.data(), data_size), mode, &header.data_compression_type, error);
  if (header.data_compressed_size == 0)
    return fail();
  header.media_subimage_index = buffer.media_subimage_index;

  INFO_LOG("Save state compression: screenshot {} => {} bytes, data {} => {} bytes",
           (header.screenshot_width > 0) ? screenshot_size : 0u, header.screenshot_compressed_size, data_size,
           header.data_compressed_size);

  // The flush pushes buffered bytes out now, so that an error such as a full disk shows while the
  // temporary file can still be dropped and the old file hasn't been moved.
  if (!FileSystem::FSeek64(fp.get(), 0, SEEK_SET, nullptr) || std::fwrite(&header, sizeof(header), 1, fp.get()) != 1 ||
      std::fflush(fp.get()) != 0)
  {
    Error::SetStringFmt(error, "fwrite()/fflush() to rewrite header failed: {}", errno);
    return fail();
  }

  // The old file becomes the backup only once the new one is complete, so that a failed write never leaves the path
  // empty.
  if (backup_existing_save && FileSystem::FileExists(path))
  {
    // Only the extension changes, so "x_1.sav" is kept as "x_1.bak" and each slot has one backup.
    // If the rename fails, that is logged and the save goes on.
    const std::string backup_path = Path::ReplaceExtension(path, "bak");
    Error backup_error;
    if (!FileSystem::RenamePath(path, backup_path.c_str(), &backup_error))
    {
      ERROR_LOG("Failed to rename save state backup '{}': {}", Path::GetFileName(backup_path),
                backup_error.GetDescription());
    }
  }

  if (!FileSystem::CommitAtomicRenamedFile(fp, error))
  {
    Error::AddPrefixFmt(error, "Cannot write '{}': ", Path::GetFileName(path));
    return false;
  }

  VERBOSE_LOG("Saving state took {:.2f} msec", save_timer.GetTimeMilliseconds());
  return true;
}

bool System::SaveState(const char* path, Error* error, bool backup_existing_save)
{
  // Only success is shown on screen; on failure the caller gets the reason through error and has
  // to show it.
  if (!SaveStateToFile(path, error, backup_existing_save))
    return false;

  Host::AddIconOSDMessage("save_state", ICON_FLOPPY_DISK,
                          fmt::format(fmt::runtime(Host::TranslateToStringView("OSDMessage", "State saved to '{}'.")),
                                      Path::GetFileName(path)),
                          5.0f);
  return true;
}

//////////////////////////////////////////////////////////////////////////
// Loading
//////////////////////////////////////////////////////////////////////////

bool System::LoadState(const char* path, Error* error, bool save_undo_state)
{
  if (!IsValid())
  {
    Error::SetStringView(error, "System is not booted.");
    return false;
  }
  if (Netplay::IsActive())
  {
    Error::SetStringView(error, "Save states cannot be loaded during netplay.");
    return false;
  }

  // Nothing is loaded yet on this path. The return value true means that the user is being asked,
  // so callers must not take it as proof that the machine has changed.
  if (Achievements::IsHardcoreModeActive())
  {
    // The path is copied into the callback, which may run after the caller's pointer is gone. For
    // the same reason it passes no error object. Calling LoadState again repeats the checks above,
    // as the machine may have been shut down or netplay started in the meantime.
    Achievements::ConfirmHardcoreModeDisableAsync(Host::TranslateToString("Achievements", "Loading state").c_str(),
                                                  [path = std::string(path), save_undo_state](bool approved)
                                                  {
                                                    if (approved)
                                                      LoadState(path.c_str(), nullptr, save_undo_state);
                                                  });
    return true;
  }

  Common::Timer load_timer;
  FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFile(path, "rb", error);
  if (!fp)
  {
    Error::AddPrefixFmt(error, "Failed to open '{}': ", Path::GetFileName(path));
    return false;
  }

  INFO_LOG("Loading state from '{}'...", path);
  Host::AddIconOSDMessage(
      "load_state", ICON_FOLDER_OPEN,
      fmt::format(fmt::runtime(Host::TranslateToStringView("OSDMessage", "Loading state from '{}'...")),
                  Path::GetFileName(path)),
      5.0f);

  // Taken after the file has opened, so a missing file doesn't replace the older undo snapshot,
  // and before anything is applied, so it holds the machine untouched by this load.
  if (save_undo_state)
  {
    if (!s_undo_load_state)
      s_undo_load_state = std::make_unique<SaveStateBuffer>();

    Error undo_error;
    if (!SaveStateToBuffer(s_undo_load_state.get(), &undo_error))
    {
      Host::AddOSDMessage(
          fmt::format(fmt::runtime(Host::TranslateToStringView("OSDMessage", "Failed to save undo load state:\n{}")),
                      undo_error.GetDescription()),
          20.0f);
      // A partly filled snapshot must not be offered as an undo, so it is dropped. The load itself
      // still goes ahead.
      s_undo_load_state.reset();
    }
    else
    {
      INFO_LOG("Saved undo load state: {} bytes", s_undo_load_state->state_size);
    }
  }

  SaveStateBuffer buffer;
  // The file is read and unpacked completely before LoadStateFromBuffer touches the machine, so a
  // damaged file is caught while the machine is still whole.
  if (!LoadStateBufferFromFile(&buffer, fp.get(), error, false, false, true) || !LoadStateFromBuffer(buffer, error))
  {
    // Puts the machine back as it was before the load and uses up the snapshot. If taking the
    // snapshot failed, UndoLoadState finds none and does nothing.
    if (save_undo_state)
      UndoLoadState();
    return false;
  }

  // The time spent loading must not count as a slow frame. The statistics start afresh, the next
  // deadline is one frame period from now, and the pre-frame sleep, sized from frames before the
  // load, goes back to 0.
  ResetPerformanceCounters();
  Internal::ResetThrottler();
  Internal::SetPreFrameSleepTime(0);
  // A paused machine runs no frames that would bring up the new picture, so the display has to be
  // refreshed here.
  if (IsPaused())
    InvalidateDisplay();
  VERBOSE_LOG("Loading state took {:.2f} msec", load_timer.GetTimeMilliseconds());
  return true;
}

//////////////////////////////////////////////////////////////////////////
// Slots and listings
//////////////////////////////////////////////////////////////////////////

std::string System::GetGameSaveStateFileName(std::string_view serial, s32 slot)
{
  const std::string safe_serial = Internal::GetSafeFileNameComponent(serial);
  // Any negative slot means the resume state. If the serial needs no changes, "ABCD-12345" gives
  // "ABCD-12345_3.sav" for slot 3 and "ABCD-12345_resume.sav" for slot -1.
  // GetMostRecentResumeSaveStatePath searches for that ending, so the two must change together.
  if (slot < 0)
    return Path::Combine(EmuFolders::SaveStates, fmt::format("{}_resume.sav", safe_serial));
  return Path::Combine(EmuFolders::SaveStates, fmt::format("{}_{}.sav", safe_serial, slot));
}

std::string System::GetGlobalSaveStateFileName(s32 slot)
{
  if (slot < 0)
    return Path::Combine(EmuFolders::SaveStates, "resume.sav");
  return Path::Combine(EmuFolders::SaveStates, fmt::format("savestate_{}.sav", slot));
}

std::string System::GetGameCheckpointFileName(std::string_view serial, u32 number)
{
  // The extra word in the name keeps checkpoint 1 from overwriting slot 1 of the same game.
  return Path::Combine(EmuFolders::SaveStates,
                       fmt::format("{}_checkpoint_{}.sav", Internal::GetSafeFileNameComponent(serial), number));
}

bool System::SaveResumeState(Error* error)
{
  const std::string& serial = GetGameSerial();
  // Without a serial, all such games would share one resume file and overwrite each other's.
  if (serial.empty())
  {
    Error::SetStringView(error, "Cannot save resume state without serial.");
    return false;
  }

  return SaveState(GetGameSaveStateFileName(serial, -1).c_str(), error, false);
}

std::string System::GetMostRecentResumeSaveStatePath()
{
  FileSystem::FindResultsArray files;
  // The star also matches nothing, so the global "resume.sav" competes with the resume states of
  // all games.
  if (!FileSystem::FindFiles(EmuFolders::SaveStates.c_str(), "*resume.sav", FILESYSTEM_FIND_FILES, &files) ||
      files.empty())
  {
    return {};
  }

  const FILESYSTEM_FIND_DATA* newest = &files.front();
  for (const FILESYSTEM_FIND_DATA& fd : files)
  {
    if (fd.ModificationTime > newest->ModificationTime)
      newest = &fd;
  }
  return newest->FileName;
}

std::optional<System::SaveStateInfo> System::GetSaveStateInfo(const char* serial, s32 slot)
{
  // A null or empty serial selects the global slots. Only the file's existence is checked, so a
  // damaged or incompatible state is still reported.
  const bool global = (!serial || serial[0] == '\0');
  std::string path = global ? GetGlobalSaveStateFileName(slot) : GetGameSaveStateFileName(serial, slot);
  FILESYSTEM_STAT_DATA sd;
  if (!FileSystem::StatFile(path.c_str(), &sd))
    return std::nullopt;
  return SaveStateInfo{std::move(path), sd.ModificationTime, slot, global};
}

std::vector<System::SaveStateInfo> System::GetAvailableSaveStates(const char* serial)
{
  std::vector<SaveStateInfo> ret;
  auto add = [&ret](std::string path, s32 slot, bool global)
  {
    FILESYSTEM_STAT_DATA sd;
    if (FileSystem::StatFile(path.c_str(), &sd))
      ret.push_back(SaveStateInfo{std::move(path), sd.ModificationTime, slot, global});
  };

  // The list holds only files that exist, in a fixed order: the game's resume state, its slots
  // from 1 up, then the global slots. The global resume state and the checkpoints are left out.
  if (serial && serial[0] != '\0')
  {
    add(GetGameSaveStateFileName(serial, -1), -1, false);
    for (s32 slot = 1; slot <= PER_GAME_SAVE_STATE_SLOTS; slot++)
      add(GetGameSaveStateFileName(serial, slot), slot, false);
  }

  for (s32 slot = 1; slot <= GLOBAL_SAVE_STATE_SLOTS; slot++)
    add(GetGlobalSaveStateFileName(slot), slot, true);

  return ret;
}

std::optional<System::ExtendedSaveStateInfo> System::GetExtendedSaveStateInfo(const char* path)
{
  FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFile(path, "rb");
  if (!fp)
    return std::nullopt;

  ExtendedSaveStateInfo ssi;
  SaveStateBuffer buffer;
  Error error;
  // The state data itself is skipped, which keeps this cheap enough for a menu. An empty result
  // means that the file couldn't be opened; one that opens but can't be read still gives an entry.
  if (!LoadStateBufferFromFile(&buffer, fp.get(), &error, true, true, false))
  {
    // A menu shows why in place of the title.
    ssi.title = error.GetDescription();
    return ssi;
  }

  ssi.title = std::move(buffer.title);
  ssi.serial = std::move(buffer.serial);
  ssi.media_path = std::move(buffer.media_path);
  ssi.screenshot = std::move(buffer.screenshot);
  FILESYSTEM_STAT_DATA sd;
  ssi.timestamp = FileSystem::StatFile(fp.get(), &sd) ? sd.ModificationTime : 0;
  return ssi;
}

void System::DeleteSaveStates(const char* serial, bool resume)
{
  for (const SaveStateInfo& si : GetAvailableSaveStates(serial))
  {
    // Global states don't belong to one game, so they are kept, and the resume state goes only on
    // request. With no serial the listing has only global states, so nothing is deleted.
    if (si.global || (!resume && si.slot < 0))
      continue;

    INFO_LOG("Removing save state '{}'", Path::GetFileName(si.path));
    Error error;
    if (!FileSystem::DeleteFile(si.path.c_str(), &error))
      ERROR_LOG("Failed to delete save state file '{}': {}", Path::GetFileName(si.path), error.GetDescription());
  }
}

std::vector<System::SaveStateInfo> System::GetCheckpoints(std::string_view serial)
{
  std::vector<SaveStateInfo> ret;
  if (serial.empty())
    return ret;

  // The slot field carries the checkpoint's number here. It must not be passed on as a save slot,
  // so callers should go by the path.
  for (u32 number = 1; number <= NUM_CHECKPOINTS; number++)
  {
    std::string path = GetGameCheckpointFileName(serial, number);
    FILESYSTEM_STAT_DATA sd;
    if (FileSystem::StatFile(path.c_str(), &sd))
      ret.push_back(SaveStateInfo{std::move(path), sd.ModificationTime, static_cast<s32>(number), false});
  }

  // Newest first, as the number needn't follow the age: checkpoints 1, 2 and 3 with times 300, 100
  // and 200 come out as 1, 3, 2. Equal times keep the order of their numbers.
  std::stable_sort(ret.begin(), ret.end(),
                   [](const SaveStateInfo& a, const SaveStateInfo& b) { return a.timestamp > b.timestamp; });
  return ret;
}

//////////////////////////////////////////////////////////////////////////
// Undo of the last load
//////////////////////////////////////////////////////////////////////////

bool System::CanUndoLoadState()
{
  return static_cast<bool>(s_undo_load_state);
}

std::optional<System::ExtendedSaveStateInfo> System::GetUndoSaveStateInfo()
{
  if (!s_undo_load_state)
    return std::nullopt;

  // The fields are copied, not moved, because the snapshot must stay complete for a later
  // UndoLoadState. The time is 0 because the snapshot has no file.
  ExtendedSaveStateInfo ssi;
  ssi.title = s_undo_load_state->title;
  ssi.serial = s_undo_load_state->serial;
  ssi.media_path = s_undo_load_state->media_path;
  ssi.screenshot = s_undo_load_state->screenshot;
  ssi.timestamp = 0;
  return ssi;
}

bool System::UndoLoadState()
{
  if (!s_undo_load_state)
    return false;

  // A snapshot needs a valid machine to go back into, so whoever shuts the machine down must call
  // ClearUndoLoadState, or a later undo stops here.
  Assert(IsValid());

  Error error;
  const bool result = LoadStateFromBuffer(*s_undo_load_state, &error);
  // Dropped before the result is looked at, so each snapshot is used once and one that failed to
  // load isn't tried again.
  s_undo_load_state.reset();
  if (!result)
  {
    Host::ReportErrorAsync("Error",
                           fmt::format("Failed to load undo state, resetting system:\n{}", error.GetDescription()));

    // The reset that always runs: the machine must not go on with half a state.
    InternalReset();
    return false;
  }

  INFO_LOG("Loaded undo save state.");
  return true;
}

void System::Internal::ClearUndoLoadState()
{
  s_undo_load_state.reset();
}
