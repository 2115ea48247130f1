#pragma once

#include "common/types.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class Error;
class ProgressCallback;

// A disc as the drive sees it: a table of contents of tracks and indices, and raw 2352-byte sectors with subchannel
// Q. Formats fill the table and read one stored sector of an index; everything else is common.
class CDImage
{
public:
  using LBA = u32;

  static constexpr u32 RAW_SECTOR_SIZE = 2352;
  static constexpr u32 DATA_SECTOR_SIZE = 2048;
  static constexpr u32 SECTOR_SYNC_SIZE = 12;
  static constexpr u32 SECTOR_HEADER_SIZE = 4;
  static constexpr u32 MODE2_SUBHEADER_SIZE = 8;
  // Where the user data of a Mode 2 Form 1 and of a Mode 1 sector starts; the data view follows the sector's mode.
  static constexpr u32 DATA_SECTOR_OFFSET = 24;
  static constexpr u32 MODE1_DATA_SECTOR_OFFSET = 16;
  static constexpr u32 RAW_NO_SYNC_SIZE = RAW_SECTOR_SIZE - SECTOR_SYNC_SIZE;
  static constexpr u32 FRAMES_PER_SECOND = 75;
  static constexpr u32 SECONDS_PER_MINUTE = 60;
  static constexpr u32 FRAMES_PER_MINUTE = FRAMES_PER_SECOND * SECONDS_PER_MINUTE;
  static constexpr u32 SUBCHANNEL_BYTES_PER_FRAME = 12;
  static constexpr u32 ALL_SUBCODE_SIZE = 96;
  static constexpr u32 LEAD_OUT_TRACK_NUMBER = 0xAA;
  static constexpr u32 LEAD_OUT_SECTOR_COUNT = 6750;
  static constexpr u32 PREGAP_SECTOR_COUNT = 150;

  static constexpr std::array<u8, SECTOR_SYNC_SIZE> SECTOR_SYNC_PATTERN = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

  enum class TrackMode : u8
  {
    Audio,
    Mode1,
    Mode1Raw,
    Mode2,
    Mode2Form1,
    Mode2Form2,
    Mode2FormMix,
    Mode2Raw,
  };

  // How subchannel data accompanies the sectors of a file.
  enum class SubcodeLayout : u8
  {
    None,
    Interleaved,
    Deinterleaved,
  };

  enum class ReadMode : u8
  {
    DataOnly,
    RawSector,
    RawNoSync,
  };

  enum class PrecacheResult : u8
  {
    Unsupported,
    Failed,
    Success,
  };

  // Disc time in plain numbers (not BCD). No 150-sector offset lies between an LBA and its position.
  struct Position
  {
    u8 minute = 0;
    u8 second = 0;
    u8 frame = 0;

    static constexpr u8 ToBCD(u8 value) { return static_cast<u8>(((value / 10) << 4) | (value % 10)); }
    static constexpr u8 FromBCDByte(u8 value) { return static_cast<u8>((value & 0x0F) + (value >> 4) * 10); }

    static constexpr Position FromBCD(u8 minute_bcd, u8 second_bcd, u8 frame_bcd)
    {
      return Position{FromBCDByte(minute_bcd), FromBCDByte(second_bcd), FromBCDByte(frame_bcd)};
    }

    static constexpr Position FromLBA(LBA lba)
    {
      return Position{static_cast<u8>(lba / FRAMES_PER_MINUTE),
                      static_cast<u8>((lba / FRAMES_PER_SECOND) % SECONDS_PER_MINUTE),
                      static_cast<u8>(lba % FRAMES_PER_SECOND)};
    }

    constexpr LBA ToLBA() const
    {
      return static_cast<LBA>(minute) * FRAMES_PER_MINUTE + static_cast<LBA>(second) * FRAMES_PER_SECOND +
             static_cast<LBA>(frame);
    }

    constexpr std::array<u8, 3> ToBCD() const { return {ToBCD(minute), ToBCD(second), ToBCD(frame)}; }

    constexpr bool operator==(const Position& rhs) const = default;
    constexpr Position operator+(const Position& rhs) const { return FromLBA(ToLBA() + rhs.ToLBA()); }
  };

  // The 12-byte subchannel Q record in on-disc order: control, track (BCD), index (BCD), relative time (BCD),
  // zero, absolute time (BCD), CRC high byte, CRC low byte.
  struct SubChannelQ
  {
    std::array<u8, SUBCHANNEL_BYTES_PER_FRAME> data = {};

    u8 GetControl() const { return data[0]; }
    u8 GetTrackNumberBCD() const { return data[1]; }
    u8 GetIndexNumberBCD() const { return data[2]; }
    Position GetRelativePosition() const { return Position::FromBCD(data[3], data[4], data[5]); }
    Position GetAbsolutePosition() const { return Position::FromBCD(data[7], data[8], data[9]); }
    bool IsData() const { return (data[0] & 0x40) != 0; }
    u16 GetStoredCRC() const { return static_cast<u16>((data[10] << 8) | data[11]); }

    // CRC-16/GSM of bytes 0 to 9.
    static u16 ComputeCRC(const std::array<u8, SUBCHANNEL_BYTES_PER_FRAME>& data);
    bool IsCRCValid() const { return GetStoredCRC() == ComputeCRC(data); }
    void SetCRC(u16 crc)
    {
      data[10] = static_cast<u8>(crc >> 8);
      data[11] = static_cast<u8>(crc);
    }

    bool operator==(const SubChannelQ& rhs) const = default;
  };

  struct Track
  {
    u32 track_number = 0;
    LBA start_lba = 0;
    u32 first_index = 0;
    u32 length = 0;
    TrackMode mode = TrackMode::Audio;
    SubcodeLayout submode = SubcodeLayout::None;
    u8 control = 0;
  };

  struct Index
  {
    u64 file_offset = 0;
    u32 file_index = 0;
    // 0 when the index lies in no file (an implied pregap, the lead-out).
    u32 file_sector_size = 0;
    LBA start_lba_on_disc = 0;
    u32 track_number = 0;
    u32 index_number = 0;
    s32 start_lba_in_track = 0;
    u32 length = 0;
    TrackMode mode = TrackMode::Audio;
    SubcodeLayout submode = SubcodeLayout::None;
    u8 control = 0;
    bool is_pregap = false;

    bool Contains(LBA lba) const { return (lba >= start_lba_on_disc && (lba - start_lba_on_disc) < length); }
  };

  CDImage();
  CDImage(const CDImage&) = delete;
  CDImage& operator=(const CDImage&) = delete;
  virtual ~CDImage();

  static u32 GetBytesPerSector(TrackMode mode);

  // Expands a sector read to the start of the 2352-byte buffer, in place, into its raw form.
  static void ConvertSectorToRaw(void* buffer, LBA lba, TrackMode mode);

  // 96 interleaved subcode bytes into 8 channels of 12 bytes; Q is bytes 12 to 23 of the result.
  static void DeinterleaveSubcode(const u8* subcode_in, u8* subcode_out);

  // The format is chosen by the extension; a same-named PPF patch is laid over the image when patches are allowed.
  static std::unique_ptr<CDImage> Open(const char* path, bool allow_patches, Error* error);
  static std::unique_ptr<CDImage> OpenBinImage(const char* path, Error* error);
  static std::unique_ptr<CDImage> OpenCueSheetImage(const char* path, Error* error);
  static std::unique_ptr<CDImage> OpenCCDImage(const char* path, Error* error);
  static std::unique_ptr<CDImage> OpenCHDImage(const char* path, Error* error);
  static std::unique_ptr<CDImage> OpenEcmImage(const char* path, Error* error);
  static std::unique_ptr<CDImage> OpenMdsImage(const char* path, Error* error);
  static std::unique_ptr<CDImage> OpenPBPImage(const char* path, Error* error);
  static std::unique_ptr<CDImage> OpenM3uImage(const char* path, bool allow_patches, Error* error);
  // The image paths a playlist lists, relative lines joined to its folder; nothing is opened or checked.
  static std::vector<std::string> ParseM3uFilenames(std::string_view m3u_path, std::string_view buffer);
  static std::vector<std::string> ReadM3uFilenames(const char* path);
  static std::unique_ptr<CDImage> OpenDeviceImage(const char* path, Error* error);
  static bool IsDeviceName(const char* path);
  static std::vector<std::pair<std::string, std::string>> GetDeviceList();
  // Copies every stored sector of the source into memory; the source is only read.
  static std::unique_ptr<CDImage> CreateMemoryImage(CDImage* source, ProgressCallback* progress);
  static std::unique_ptr<CDImage> OverlayPPFPatch(const char* path, std::unique_ptr<CDImage> parent,
                                                  ProgressCallback* progress);

  const std::string& GetPath() const { return m_filename; }
  u32 GetLBACount() const { return m_lba_count; }
  u32 GetTrackCount() const { return static_cast<u32>(m_tracks.size()); }
  u32 GetIndexCount() const { return static_cast<u32>(m_indices.size()); }
  LBA GetPositionOnDisc() const { return m_position_on_disc; }
  Position GetMSFPositionOnDisc() const { return Position::FromLBA(m_position_on_disc); }
  s32 GetPositionInTrack() const { return m_position_in_track; }
  u32 GetPositionInIndex() const { return m_position_in_index; }
  const Index* GetCurrentIndex() const { return m_current_index; }
  // The track of the current position; the lead-out's number when it is there, 0 before any seek.
  u32 GetCurrentTrackNumber() const { return m_current_index ? m_current_index->track_number : 0; }

  // Tracks are 1-based; a number outside 1 to GetTrackCount() is a programming error.
  const Track& GetTrack(u32 track) const;
  LBA GetTrackStartPosition(u8 track) const;
  Position GetTrackStartMSFPosition(u8 track) const;
  u32 GetTrackLength(u8 track) const;
  Position GetTrackMSFLength(u8 track) const;
  TrackMode GetTrackMode(u8 track) const;
  // m_lba_count and 0 when the track has no such index.
  LBA GetTrackIndexPosition(u8 track, u8 index) const;
  u32 GetTrackIndexLength(u8 track, u8 index) const;
  const Index& GetIndex(u32 i) const { return m_indices[i]; }
  const Index* GetIndexForDiscPosition(LBA pos) const;
  const Index* GetIndexForTrackPosition(u32 track_number, LBA track_pos) const;

  // Each returns false and leaves the position unchanged when the target lies in no index.
  bool Seek(LBA lba);
  bool Seek(const Position& pos);
  // Refuses an offset that is not below the track's length.
  bool Seek(u32 track_number, const Position& pos_in_track);
  // An offset past the track's end lands in the following index.
  bool Seek(u32 track_number, LBA pos_in_track);

  // Reads the sector at the position (either pointer may be null) and moves on by one.
  bool ReadRawSector(void* buffer, SubChannelQ* subq);
  // Sectors delivered back to back; stops at the first failure.
  u32 Read(ReadMode read_mode, u32 sector_count, void* buffer);

  void GenerateSubChannelQ(SubChannelQ* subq, const Index& index, u32 index_offset) const;
  bool GenerateSubChannelQ(SubChannelQ* subq, LBA lba) const;

  virtual bool ReadSubChannelQ(SubChannelQ* subq, const Index& index, LBA lba_in_index);
  virtual bool HasNonStandardSubchannel() const;
  virtual bool LoadSubchannelReplacementFile(std::string_view path);
  // Reads the index's file_sector_size bytes of one stored sector into the start of the buffer.
  virtual bool ReadSectorFromIndex(void* buffer, const Index& index, LBA lba_in_index) = 0;
  virtual std::string GetMetadata(std::string_view type) const;
  virtual bool HasSubImages() const;
  virtual u32 GetSubImageCount() const;
  virtual u32 GetCurrentSubImage() const;
  virtual bool SwitchSubImage(u32 index, Error* error);
  virtual std::string GetSubImageMetadata(u32 index, std::string_view type) const;
  virtual PrecacheResult Precache(ProgressCallback* progress);
  virtual bool IsPrecached() const;
  // -1 when not known.
  virtual s64 GetSizeOnDisk() const;

protected:
  void ClearTOC();
  void CopyTOC(const CDImage* image);
  // Appended once after the last track: 90 seconds of lead-out.
  void AddLeadOutIndex();

  std::string m_filename;
  u32 m_lba_count = 0;
  std::vector<Track> m_tracks;
  std::vector<Index> m_indices;

  LBA m_position_on_disc = 0;
  const Index* m_current_index = nullptr;
  u32 m_position_in_index = 0;
  s32 m_position_in_track = 0;
};
