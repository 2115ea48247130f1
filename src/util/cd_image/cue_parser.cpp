#include "util/cd_image/cue_parser.h"

#include "common/error.h"
#include "common/log.h"
#include "common/small_string.h"
#include "common/string_util.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstring>

LOG_CHANNEL(CueParser);

namespace CueParser
{
namespace
{

bool IsWhitespace(char ch)
{
  return std::isspace(static_cast<unsigned char>(ch)) != 0;
}

// One token from the cursor, which moves past it. A quoted token ends at the next quote; an unclosed one is none.
std::optional<std::string_view> GetToken(const char*& line)
{
  while (*line != '\0' && IsWhitespace(*line))
    line++;
  if (*line == '\0')
    return std::nullopt;

  if (*line == '"')
  {
    const char* start = line + 1;
    const char* end = std::strchr(start, '"');
    if (!end)
      return std::nullopt;
    line = end + 1;
    return std::string_view(start, static_cast<size_t>(end - start));
  }

  const char* start = line;
  while (*line != '\0' && !IsWhitespace(*line))
    line++;
  return std::string_view(start, static_cast<size_t>(line - start));
}

std::optional<CDImage::Position> GetMSF(std::string_view token)
{
  u32 parts[3] = {};
  size_t pos = 0;
  for (u32 i = 0; i < 3; i++)
  {
    while (pos < token.size() && static_cast<unsigned char>(token[pos]) < '0')
      pos++;

    const size_t digits_start = pos;
    u32 value = 0;
    while (pos < token.size() && token[pos] >= '0' && token[pos] <= '9')
    {
      value = std::min<u32>(value * 10 + static_cast<u32>(token[pos] - '0'), 100000u);
      pos++;
    }
    if (pos == digits_start)
      return std::nullopt;
    parts[i] = value;

    while (pos < token.size() && IsWhitespace(token[pos]))
      pos++;

    if (i < 2)
    {
      if (pos >= token.size() || token[pos] != ':')
        return std::nullopt;
      pos++;
    }
  }

  if (parts[1] > 60 || parts[2] > 75)
    return std::nullopt;

  return CDImage::Position{static_cast<u8>(parts[0]), static_cast<u8>(parts[1]), static_cast<u8>(parts[2])};
}

int TokenLength(std::string_view token)
{
  return static_cast<int>(token.size());
}

} // namespace
} // namespace CueParser

const CDImage::Position* CueParser::Track::GetIndex(u32 number) const
{
  for (const auto& [index_number, position] : indices)
  {
    if (index_number == number)
      return &position;
  }
  return nullptr;
}

bool CueParser::TokenMatch(std::string_view token, const char* keyword)
{
  return (token.size() == std::strlen(keyword) && StringUtil::EqualNoCase(token, keyword));
}

CueParser::File::File() = default;

CueParser::File::~File() = default;

const CueParser::Track* CueParser::File::GetTrack(u32 number) const
{
  for (const Track& track : m_tracks)
  {
    if (track.number == number)
      return &track;
  }
  return nullptr;
}

CueParser::Track* CueParser::File::GetMutableTrack(u32 number)
{
  for (Track& track : m_tracks)
  {
    if (track.number == number)
      return &track;
  }
  return nullptr;
}

void CueParser::File::SetError(u32 line_number, Error* error, const char* format, ...)
{
  std::va_list ap;
  va_start(ap, format);
  SmallString message;
  message.vsprintf(format, ap);
  va_end(ap);

  ERROR_LOG("Cue parse error at line {}: {}", line_number, message.view());
  Error::SetStringFmt(error, "Cue parse error at line {}: {}", line_number, message.view());
}

bool CueParser::File::Parse(std::FILE* fp, Error* error)
{
  char line[1024];
  u32 line_number = 1;
  while (std::fgets(line, sizeof(line), fp))
  {
    if (!ParseLine(line, line_number, error))
      return false;
    line_number++;
  }

  return CompleteLastTrack(line_number, error) && SetTrackLengths(line_number, error);
}

bool CueParser::File::ParseLine(const char* line, u32 line_number, Error* error)
{
  const std::optional<std::string_view> command = GetToken(line);
  if (!command.has_value())
    return true;

  if (TokenMatch(*command, "REM"))
    return true;
  if (TokenMatch(*command, "FILE"))
    return HandleFileCommand(line, line_number, error);
  if (TokenMatch(*command, "TRACK"))
    return HandleTrackCommand(line, line_number, error);
  if (TokenMatch(*command, "INDEX"))
    return HandleIndexCommand(line, line_number, error);
  if (TokenMatch(*command, "PREGAP"))
    return HandlePregapCommand(line, line_number, error);
  if (TokenMatch(*command, "FLAGS"))
    return HandleFlagCommand(line, line_number, error);

  if (TokenMatch(*command, "POSTGAP"))
  {
    WARNING_LOG("Ignoring '{}' command", *command);
    return true;
  }

  static constexpr const char* ignored[] = {
      "CATALOG",  "CDTEXTFILE", "ISRC",    "TRACK_ISRC", "TITLE",     "PERFORMER", "SONGWRITER", "COMPOSER",
      "ARRANGER", "MESSAGE",    "DISC_ID", "GENRE",      "TOC_INFO1", "TOC_INFO2", "UPC_EAN",    "SIZE_INFO"};
  for (const char* keyword : ignored)
  {
    if (TokenMatch(*command, keyword))
      return true;
  }

  SetError(line_number, error, "Invalid command '%.*s'", TokenLength(*command), command->data());
  return false;
}

bool CueParser::File::HandleFileCommand(const char* line, u32 line_number, Error* error)
{
  // An empty name would name the sheet's own folder.
  const std::optional<std::string_view> filename = GetToken(line);
  if (!filename.has_value() || filename->empty())
  {
    SetError(line_number, error, "Missing filename");
    return false;
  }

  const std::optional<std::string_view> format = GetToken(line);
  FileFormat file_format;
  if (format.has_value() && TokenMatch(*format, "BINARY"))
    file_format = FileFormat::Binary;
  else if (format.has_value() && TokenMatch(*format, "WAVE"))
    file_format = FileFormat::Wave;
  else
  {
    SetError(line_number, error, "Only BINARY and WAVE files are supported");
    return false;
  }

  m_current_file = std::string(*filename);
  m_current_file_format = file_format;
  DEBUG_LOG("File '{}'", *m_current_file);
  return true;
}

bool CueParser::File::HandleTrackCommand(const char* line, u32 line_number, Error* error)
{
  if (!CompleteLastTrack(line_number, error))
    return false;

  if (!m_current_file.has_value())
  {
    SetError(line_number, error, "Starting a track declaration without a file set");
    return false;
  }

  const std::optional<std::string_view> number_token = GetToken(line);
  if (!number_token.has_value())
  {
    SetError(line_number, error, "Missing track number");
    return false;
  }

  const s32 number = StringUtil::FromChars<s32>(*number_token).value_or(0);
  if (number < 1 || number > 99)
  {
    SetError(line_number, error, "Invalid track number %d", number);
    return false;
  }

  static constexpr std::pair<const char*, CDImage::TrackMode> modes[] = {
      {"AUDIO", CDImage::TrackMode::Audio},
      {"MODE1/2048", CDImage::TrackMode::Mode1},
      {"MODE1/2352", CDImage::TrackMode::Mode1Raw},
      {"MODE2/2336", CDImage::TrackMode::Mode2},
      {"MODE2/2048", CDImage::TrackMode::Mode2Form1},
      {"MODE2/2324", CDImage::TrackMode::Mode2Form2},
      {"MODE2/2332", CDImage::TrackMode::Mode2FormMix},
      {"MODE2/2352", CDImage::TrackMode::Mode2Raw},
  };
  const std::optional<std::string_view> mode_token = GetToken(line);
  const auto mode = std::find_if(std::begin(modes), std::end(modes),
                                 [&mode_token](const auto& entry)
                                 { return mode_token.has_value() && TokenMatch(*mode_token, entry.first); });
  if (mode == std::end(modes))
  {
    const std::string_view shown = mode_token.value_or(std::string_view());
    SetError(line_number, error, "Invalid mode: '%.*s'", TokenLength(shown), shown.data());
    return false;
  }

  Track track;
  track.number = static_cast<u32>(number);
  track.file = *m_current_file;
  track.file_format = m_current_file_format;
  track.mode = mode->second;
  m_current_track = std::move(track);
  return true;
}

bool CueParser::File::HandleIndexCommand(const char* line, u32 line_number, Error* error)
{
  if (!m_current_track.has_value())
  {
    SetError(line_number, error, "Setting index without track");
    return false;
  }

  const std::optional<std::string_view> number_token = GetToken(line);
  if (!number_token.has_value())
  {
    SetError(line_number, error, "Missing index number");
    return false;
  }

  const s32 number = StringUtil::FromChars<s32>(*number_token).value_or(-1);
  if (number < 0 || number > 99)
  {
    SetError(line_number, error, "Invalid index number %d", number);
    return false;
  }
  if (m_current_track->GetIndex(static_cast<u32>(number)))
  {
    SetError(line_number, error, "Duplicate index %d", number);
    return false;
  }

  const std::optional<std::string_view> location_token = GetToken(line);
  if (!location_token.has_value())
  {
    SetError(line_number, error, "Missing index location");
    return false;
  }

  const std::optional<CDImage::Position> location = GetMSF(*location_token);
  if (!location.has_value())
  {
    SetError(line_number, error, "Invalid index location '%.*s'", TokenLength(*location_token), location_token->data());
    return false;
  }

  m_current_track->indices.emplace_back(static_cast<u32>(number), *location);
  return true;
}

bool CueParser::File::HandlePregapCommand(const char* line, u32 line_number, Error* error)
{
  if (!m_current_track.has_value())
  {
    SetError(line_number, error, "Setting pregap without track");
    return false;
  }
  if (m_current_track->zero_pregap.has_value())
  {
    SetError(line_number, error, "Pregap already specified for track %u", m_current_track->number);
    return false;
  }

  const std::optional<std::string_view> location_token = GetToken(line);
  if (!location_token.has_value())
  {
    SetError(line_number, error, "Missing pregap location");
    return false;
  }

  const std::optional<CDImage::Position> location = GetMSF(*location_token);
  if (!location.has_value())
  {
    SetError(line_number, error, "Invalid pregap location '%.*s'", TokenLength(*location_token),
             location_token->data());
    return false;
  }

  m_current_track->zero_pregap = *location;
  return true;
}

bool CueParser::File::HandleFlagCommand(const char* line, u32 line_number, Error* error)
{
  if (!m_current_track.has_value())
  {
    SetError(line_number, error, "Flags command outside of track");
    return false;
  }

  for (;;)
  {
    const std::optional<std::string_view> token = GetToken(line);
    if (!token.has_value())
      break;

    if (TokenMatch(*token, "PRE"))
      m_current_track->flags |= TrackFlag::PreEmphasis;
    else if (TokenMatch(*token, "DCP"))
      m_current_track->flags |= TrackFlag::CopyPermitted;
    else if (TokenMatch(*token, "4CH"))
      m_current_track->flags |= TrackFlag::FourChannelAudio;
    else if (TokenMatch(*token, "SCMS"))
      m_current_track->flags |= TrackFlag::SerialCopyManagementSystem;
    else
      WARNING_LOG("Unknown track flag '{}'", *token);
  }

  return true;
}

bool CueParser::File::CompleteLastTrack(u32 line_number, Error* error)
{
  if (!m_current_track.has_value())
    return true;

  Track& track = *m_current_track;
  const CDImage::Position* index1 = track.GetIndex(1);
  if (!index1)
  {
    SetError(line_number, error, "Track %u is missing index 1", track.number);
    return false;
  }

  for (const auto& [number, position] : track.indices)
  {
    if (number == 0)
      continue;

    const CDImage::Position* previous = track.GetIndex(number - 1);
    if (previous && previous->ToLBA() > position.ToLBA())
    {
      SetError(line_number, error, "Index %u is after index %u in track %u", number - 1, number, track.number);
      return false;
    }
  }

  if (track.GetIndex(0) && track.zero_pregap.has_value())
  {
    WARNING_LOG("Zero pregap and index 0 specified in track {}, ignoring zero pregap", track.number);
    track.zero_pregap.reset();
  }

  track.start = *index1;
  m_tracks.push_back(std::move(track));
  m_current_track.reset();
  return true;
}

bool CueParser::File::SetTrackLengths(u32 line_number, Error* error)
{
  for (const Track& track : m_tracks)
  {
    if (track.number < 2)
      continue;

    Track* previous = GetMutableTrack(track.number - 1);
    if (!previous || previous->file != track.file)
      continue;

    // The next track's first stored sector, its index 0 when it has one, bounds this track.
    const CDImage::Position* index0 = track.GetIndex(0);
    const CDImage::Position end = index0 ? *index0 : track.start;
    if (previous->start.ToLBA() > track.start.ToLBA() || previous->start.ToLBA() > end.ToLBA())
    {
      SetError(line_number, error, "Track %u start greater than track %u start", previous->number, track.number);
      return false;
    }

    previous->length = CDImage::Position::FromLBA(end.ToLBA() - previous->start.ToLBA());
  }

  return true;
}
