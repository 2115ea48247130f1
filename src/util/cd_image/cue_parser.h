#pragma once

#include "common/types.h"

#include "util/cd_image/cd_image.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class Error;

// Cue sheets: the tracks of a disc stored in one or more data files. Positions are file positions.
namespace CueParser
{

enum class FileFormat : u8
{
  Binary,
  Wave,
};

enum TrackFlag : u8
{
  PreEmphasis = 0x01,
  CopyPermitted = 0x02,
  FourChannelAudio = 0x04,
  SerialCopyManagementSystem = 0x08,
};

struct Track
{
  u32 number = 0;
  u8 flags = 0;
  std::string file;
  FileFormat file_format = FileFormat::Binary;
  std::vector<std::pair<u32, CDImage::Position>> indices;
  CDImage::TrackMode mode = CDImage::TrackMode::Audio;
  CDImage::Position start;
  // Set when the next track lies in the same file.
  std::optional<CDImage::Position> length;
  // A PREGAP: a pregap not stored in the file.
  std::optional<CDImage::Position> zero_pregap;

  const CDImage::Position* GetIndex(u32 number) const;
};

// Exactly the keyword, ignoring case.
bool TokenMatch(std::string_view token, const char* keyword);

class File
{
public:
  File();
  ~File();

  const std::vector<Track>& GetTracks() const { return m_tracks; }
  const Track* GetTrack(u32 number) const;
  Track* GetMutableTrack(u32 number);

  // Stops at the first error, which names its line.
  bool Parse(std::FILE* fp, Error* error);

private:
  bool ParseLine(const char* line, u32 line_number, Error* error);
  bool HandleFileCommand(const char* line, u32 line_number, Error* error);
  bool HandleTrackCommand(const char* line, u32 line_number, Error* error);
  bool HandleIndexCommand(const char* line, u32 line_number, Error* error);
  bool HandlePregapCommand(const char* line, u32 line_number, Error* error);
  bool HandleFlagCommand(const char* line, u32 line_number, Error* error);
  bool CompleteLastTrack(u32 line_number, Error* error);
  bool SetTrackLengths(u32 line_number, Error* error);

  static void SetError(u32 line_number, Error* error, const char* format, ...) __attribute__((format(printf, 3, 4)));

  std::vector<Track> m_tracks;
  std::optional<std::string> m_current_file;
  FileFormat m_current_file_format = FileFormat::Binary;
  std::optional<Track> m_current_track;
};

} // namespace CueParser
