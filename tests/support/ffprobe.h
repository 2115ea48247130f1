#pragma once

// Reads media files back with Debian's ffprobe and ffmpeg (package "ffmpeg", installed by scripts/setup-deps for the
// tests only): the streams with their decoded frame counts, where each stream ends, and decoded pictures and samples.

#include "common/types.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace FFprobe
{
inline bool Available()
{
  return access("/usr/bin/ffprobe", X_OK) == 0 && access("/usr/bin/ffmpeg", X_OK) == 0;
}

// The command's standard output; nullopt when it did not exit with 0.
inline std::optional<std::string> Run(const std::string& command)
{
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe)
    return std::nullopt;
  std::string output;
  char buffer[65536];
  size_t read;
  while ((read = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    output.append(buffer, read);
  return (pclose(pipe) == 0) ? std::optional<std::string>(std::move(output)) : std::nullopt;
}

struct Stream
{
  std::map<std::string, std::string> values; // ffprobe's stream entries by name
  double start_seconds = 0.0;                // the earliest packet start
  double end_seconds = 0.0;                  // the latest packet end
  u32 packets = 0;

  std::string Get(const char* key) const
  {
    const auto it = values.find(key);
    return (it != values.end()) ? it->second : std::string();
  }
  bool IsVideo() const { return Get("codec_type") == "video"; }
  bool IsAudio() const { return Get("codec_type") == "audio"; }
};

// "key=value|key=value" lines, as ffprobe's compact writer prints them without section names.
inline std::vector<std::map<std::string, std::string>> ParseCompact(std::string_view text)
{
  std::vector<std::map<std::string, std::string>> lines;
  while (!text.empty())
  {
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.empty())
      continue;
    std::map<std::string, std::string>& values = lines.emplace_back();
    while (!line.empty())
    {
      const size_t bar = std::min(line.find('|'), line.size());
      const std::string_view field = line.substr(0, bar);
      line.remove_prefix(std::min(bar + 1, line.size()));
      if (const size_t eq = field.find('='); eq != std::string_view::npos)
        values.emplace(std::string(field.substr(0, eq)), std::string(field.substr(eq + 1)));
    }
  }
  return lines;
}

// Every stream of the file in index order; empty when ffprobe cannot read it.
inline std::vector<Stream> Streams(const std::string& path)
{
  const std::optional<std::string> streams =
      Run(fmt::format("ffprobe -v error -count_frames -show_entries "
                      "stream=index,codec_type,codec_name,width,height,sample_rate,channels,nb_read_frames,duration_ts "
                      "-of compact=p=0 '{}'",
                      path));
  const std::optional<std::string> packets = Run(fmt::format(
      "ffprobe -v error -show_entries packet=stream_index,pts_time,duration_time -of compact=p=0 '{}'", path));
  if (!streams || !packets)
    return {};

  std::vector<Stream> result;
  for (std::map<std::string, std::string>& values : ParseCompact(*streams))
    result.push_back(Stream{std::move(values)});
  for (const std::map<std::string, std::string>& packet : ParseCompact(*packets))
  {
    const size_t index = std::strtoul(packet.at("stream_index").c_str(), nullptr, 10);
    if (index >= result.size())
      continue;
    const auto pts = packet.find("pts_time");
    const auto duration = packet.find("duration_time");
    if (pts == packet.end() || pts->second == "N/A")
      continue;
    const double start = std::strtod(pts->second.c_str(), nullptr);
    const double end = start + ((duration != packet.end() && duration->second != "N/A")
                                    ? std::strtod(duration->second.c_str(), nullptr)
                                    : 0.0);
    Stream& stream = result[index];
    stream.start_seconds = (stream.packets == 0) ? start : std::min(stream.start_seconds, start);
    stream.end_seconds = (stream.packets == 0) ? end : std::max(stream.end_seconds, end);
    stream.packets++;
  }
  return result;
}

// The first video frame as packed RGB, three bytes per pixel, rows top first.
inline std::vector<u8> FirstFrameRGB(const std::string& path)
{
  const std::optional<std::string> out =
      Run(fmt::format("ffmpeg -v error -i '{}' -frames:v 1 -f rawvideo -pix_fmt rgb24 -", path));
  return out ? std::vector<u8>(out->begin(), out->end()) : std::vector<u8>();
}

// The first audio stream decoded to interleaved 16-bit stereo.
inline std::vector<s16> SamplesS16(const std::string& path)
{
  const std::optional<std::string> out =
      Run(fmt::format("ffmpeg -v error -i '{}' -map 0:a:0 -f s16le -acodec pcm_s16le -ac 2 -", path));
  if (!out)
    return {};
  std::vector<s16> samples(out->size() / sizeof(s16));
  std::copy_n(out->data(), samples.size() * sizeof(s16), reinterpret_cast<char*>(samples.data()));
  return samples;
}
} // namespace FFprobe
