#pragma once

#include "common/types.h"

#include <memory>
#include <string>
#include <string_view>

class Error;

// A disc image.
// STAND-IN(cd_image): no image format exists, so no file opens, and the base class answers as an image without
// sub-images, subchannel data or metadata.
class CDImage
{
public:
  static constexpr u32 DATA_SECTOR_SIZE = 2048;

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

  enum class ReadMode : u8
  {
    DataOnly,
    RawSector,
    RawNoSync,
  };

  struct Track
  {
    u32 track_number = 0;
    u32 length = 0;
    TrackMode mode = TrackMode::Mode2Raw;
  };

  CDImage();
  virtual ~CDImage();

  // The format is chosen by the file extension; null with the error set when the file does not open as an image.
  static std::unique_ptr<CDImage> Open(const char* path, bool allow_patches, Error* error);

  const std::string& GetPath() const { return m_path; }

  // 1-based track numbers; the record of a track that does not exist is an empty audio track.
  const Track& GetTrack(u32 track_number) const;
  u32 GetTrackLength(u32 track_number) const;

  // Moves to the sector offset within the track; false outside the image.
  bool Seek(u32 track_number, u32 sector_offset);

  // Sectors read from the current position; data-only mode delivers 2048 bytes per sector.
  u32 Read(ReadMode read_mode, u32 sector_count, void* buffer);

  virtual bool HasNonStandardSubchannel() const;
  virtual bool LoadSubchannelReplacementFile(const std::string& path);
  virtual std::string GetMetadata(std::string_view type) const;
  virtual std::string GetSubImageMetadata(u32 index, std::string_view type) const;
  virtual bool HasSubImages() const;
  virtual u32 GetSubImageCount() const;
  virtual u32 GetCurrentSubImage() const;
  virtual bool SwitchSubImage(u32 index, Error* error);

protected:
  // Reads one data sector at a position; false past the end. Formats override this.
  virtual bool ReadDataSector(u32 track_number, u32 sector_offset, void* buffer);

  std::string m_path;
  Track m_track1;
  u32 m_position_track = 0;
  u32 m_position_sector = 0;
};
