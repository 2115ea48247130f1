#pragma once

// Builds disc sectors and image files for tests, independently of the product's disc model: its own EDC, P/Q
// parity and subchannel Q CRC, computed the long way round.

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace DiscGenerator
{

using Bytes = std::vector<uint8_t>;
using Sector = std::array<uint8_t, 2352>;
using SubQ = std::array<uint8_t, 12>;

inline constexpr uint32_t RAW_SECTOR_SIZE = 2352;
inline constexpr uint32_t DATA_SIZE = 2048;
inline constexpr uint32_t FORM2_DATA_SIZE = 2324;
inline constexpr uint32_t PREGAP = 150;

inline uint8_t BCD(uint32_t value)
{
  return static_cast<uint8_t>(((value / 10) << 4) | (value % 10));
}

// Minute, second and frame of an LBA in BCD (no 150-sector offset).
inline std::array<uint8_t, 3> MSFBCD(uint32_t lba)
{
  return {BCD(lba / 4500), BCD((lba / 75) % 60), BCD(lba % 75)};
}

// x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1, bit by bit, least significant bit first.
inline uint32_t EDC(const uint8_t* data, size_t size)
{
  uint32_t crc = 0;
  for (size_t i = 0; i < size; i++)
  {
    crc ^= data[i];
    for (int bit = 0; bit < 8; bit++)
      crc = (crc & 1) ? ((crc >> 1) ^ 0xD8018001u) : (crc >> 1);
  }
  return crc;
}

inline void PutEDC(uint8_t* sector, size_t start, size_t size)
{
  const uint32_t edc = EDC(sector + start, size);
  for (int i = 0; i < 4; i++)
    sector[start + size + i] = static_cast<uint8_t>(edc >> (8 * i));
}

// CRC-16/GSM (0x1021, initial 0, inverted), bit by bit.
inline uint16_t QCRC(const uint8_t* data)
{
  uint16_t crc = 0;
  for (int i = 0; i < 10; i++)
  {
    crc ^= static_cast<uint16_t>(data[i] << 8);
    for (int bit = 0; bit < 8; bit++)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return static_cast<uint16_t>(~crc);
}

inline bool QCRCValid(const SubQ& q)
{
  const uint16_t crc = QCRC(q.data());
  return q[10] == (crc >> 8) && q[11] == (crc & 0xFF);
}

// GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1 through logarithms.
struct GF
{
  std::array<uint8_t, 512> exp{};
  std::array<int, 256> log{};

  GF()
  {
    int value = 1;
    for (int i = 0; i < 255; i++)
    {
      exp[i] = exp[i + 255] = static_cast<uint8_t>(value);
      log[value] = i;
      value <<= 1;
      if (value & 0x100)
        value ^= 0x11D;
    }
  }

  uint8_t Mul(uint8_t a, uint8_t b) const { return (a && b) ? exp[log[a] + log[b]] : 0; }
  uint8_t Div(uint8_t a, uint8_t b) const { return a ? exp[(log[a] + 255 - log[b]) % 255] : 0; }
  uint8_t Alpha(int power) const { return exp[power % 255]; }

  static const GF& Get()
  {
    static const GF gf;
    return gf;
  }
};

// Byte offset of element m of P column n (plane b): 43 columns of 26 words.
inline size_t POffset(int n, int m, int b)
{
  return 12 + 2 * (43 * m + n) + b;
}

// Byte offset of element m of Q diagonal n (plane b): 26 diagonals of 45 words.
inline size_t QOffset(int n, int m, int b)
{
  const int word = (m < 43) ? ((44 * m + 43 * n) % 1118) : (1118 + 26 * (m - 43) + n);
  return 12 + 2 * word + b;
}

// Solves sum(c) = 0 and sum(c_i * alpha^(len-1-i)) = 0 for the last two symbols of a code word.
template<typename OffsetFn>
inline void SolveParity(uint8_t* sector, int len, OffsetFn offset)
{
  const GF& gf = GF::Get();
  uint8_t s0 = 0, s1 = 0;
  for (int i = 0; i < len - 2; i++)
  {
    const uint8_t c = sector[offset(i)];
    s0 ^= c;
    s1 ^= gf.Mul(c, gf.Alpha(len - 1 - i));
  }
  // p0 * alpha + p1 = s1, p0 + p1 = s0.
  const uint8_t p0 = gf.Div(static_cast<uint8_t>(s0 ^ s1), static_cast<uint8_t>(gf.Alpha(1) ^ 1));
  sector[offset(len - 2)] = p0;
  sector[offset(len - 1)] = static_cast<uint8_t>(s0 ^ p0);
}

inline void PutECC(uint8_t* sector)
{
  for (int b = 0; b < 2; b++)
    for (int n = 0; n < 43; n++)
      SolveParity(sector, 26, [&](int m) { return POffset(n, m, b); });
  for (int b = 0; b < 2; b++)
    for (int n = 0; n < 26; n++)
      SolveParity(sector, 45, [&](int m) { return QOffset(n, m, b); });
}

// True when every P and Q code word of the sector has zero syndromes.
inline bool ECCValid(const uint8_t* sector)
{
  const GF& gf = GF::Get();
  const auto check = [&](int len, auto offset)
  {
    uint8_t s0 = 0, s1 = 0;
    for (int i = 0; i < len; i++)
    {
      s0 ^= sector[offset(i)];
      s1 ^= gf.Mul(sector[offset(i)], gf.Alpha(len - 1 - i));
    }
    return s0 == 0 && s1 == 0;
  };
  for (int b = 0; b < 2; b++)
  {
    for (int n = 0; n < 43; n++)
      if (!check(26, [&](int m) { return POffset(n, m, b); }))
        return false;
    for (int n = 0; n < 26; n++)
      if (!check(45, [&](int m) { return QOffset(n, m, b); }))
        return false;
  }
  return true;
}

inline void PutSyncAndHeader(Sector& s, uint32_t lba, uint8_t mode)
{
  s.fill(0);
  s[0] = 0x00;
  for (int i = 1; i < 11; i++)
    s[i] = 0xFF;
  s[11] = 0x00;
  const auto msf = MSFBCD(lba);
  s[12] = msf[0];
  s[13] = msf[1];
  s[14] = msf[2];
  s[15] = mode;
}

inline Sector Mode1Sector(uint32_t lba, const uint8_t* data)
{
  Sector s;
  PutSyncAndHeader(s, lba, 1);
  std::memcpy(&s[16], data, DATA_SIZE);
  PutEDC(s.data(), 0, 2064);
  PutECC(s.data());
  return s;
}

// Form 1: submode bit 0x20 clear; Form 2: set. The subheader is written twice.
inline Sector Mode2Sector(uint32_t lba, const uint8_t* data, uint8_t submode, uint8_t file = 0, uint8_t channel = 0,
                          uint8_t coding = 0)
{
  Sector s;
  PutSyncAndHeader(s, lba, 2);
  const uint8_t subheader[4] = {file, channel, submode, coding};
  std::memcpy(&s[16], subheader, 4);
  std::memcpy(&s[20], subheader, 4);
  if (submode & 0x20)
  {
    std::memcpy(&s[24], data, FORM2_DATA_SIZE);
    PutEDC(s.data(), 16, 2332);
  }
  else
  {
    std::memcpy(&s[24], data, DATA_SIZE);
    PutEDC(s.data(), 16, 2056);
    uint8_t header[4];
    std::memcpy(header, &s[12], 4);
    std::memset(&s[12], 0, 4);
    PutECC(s.data());
    std::memcpy(&s[12], header, 4);
  }
  return s;
}

inline Sector Mode2Form1Sector(uint32_t lba, const uint8_t* data)
{
  return Mode2Sector(lba, data, 0x08);
}

// A recognisable pattern for user data: depends on the sector and the byte.
inline Bytes Pattern(uint32_t seed, size_t size)
{
  Bytes data(size);
  uint32_t x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < size; i++)
  {
    x = x * 1103515245u + 12345u;
    data[i] = static_cast<uint8_t>(x >> 16);
  }
  return data;
}

// Subchannel Q from its fields (all plain numbers; the track is written unchanged when above 99).
inline SubQ MakeQ(uint8_t control, uint32_t track, uint32_t index, uint32_t relative, uint32_t absolute)
{
  SubQ q{};
  q[0] = control;
  q[1] = (track > 99) ? static_cast<uint8_t>(track) : BCD(track);
  q[2] = BCD(index);
  const auto rel = MSFBCD(relative);
  const auto abs = MSFBCD(absolute);
  q[3] = rel[0];
  q[4] = rel[1];
  q[5] = rel[2];
  q[6] = 0;
  q[7] = abs[0];
  q[8] = abs[1];
  q[9] = abs[2];
  const uint16_t crc = QCRC(q.data());
  q[10] = static_cast<uint8_t>(crc >> 8);
  q[11] = static_cast<uint8_t>(crc);
  return q;
}

// The interleaved 96-byte P-W block of 8 channels of 12 bytes: bit 7-c of byte 8j+k is bit 7-k of channel c's
// byte j.
inline std::array<uint8_t, 96> InterleaveSubcode(const std::array<uint8_t, 96>& channels)
{
  std::array<uint8_t, 96> out{};
  for (int c = 0; c < 8; c++)
    for (int j = 0; j < 12; j++)
      for (int k = 0; k < 8; k++)
        if (channels[c * 12 + j] & (0x80 >> k))
          out[j * 8 + k] |= static_cast<uint8_t>(0x80 >> c);
  return out;
}

inline void WriteFile(const std::string& path, const void* data, size_t size)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out)
    throw std::runtime_error("cannot write " + path);
}

inline void WriteFile(const std::string& path, const Bytes& data)
{
  WriteFile(path, data.data(), data.size());
}

inline void WriteFile(const std::string& path, std::string_view text)
{
  WriteFile(path, text.data(), text.size());
}

inline Bytes ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sectors back to back.
inline Bytes Join(const std::vector<Sector>& sectors)
{
  Bytes out;
  out.reserve(sectors.size() * RAW_SECTOR_SIZE);
  for (const Sector& s : sectors)
    out.insert(out.end(), s.begin(), s.end());
  return out;
}

// A file of the given size with nothing written but the data at the offset (the rest a hole).
inline void WriteSparseFile(const std::string& path, uint64_t size, uint64_t offset, const Bytes& data)
{
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
  }
  std::filesystem::resize_file(path, size);
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Subchannel replacement records: position in BCD, then Q bytes 0 to 9 (SBI, type 1) or the whole record (LSD).
struct ReplacementRecord
{
  std::array<uint8_t, 3> msf_bcd;
  SubQ q;
};

inline Bytes MakeSBI(const std::vector<ReplacementRecord>& records, uint8_t type = 1)
{
  Bytes out = {'S', 'B', 'I', 0};
  for (const ReplacementRecord& r : records)
  {
    out.insert(out.end(), r.msf_bcd.begin(), r.msf_bcd.end());
    out.push_back(type);
    out.insert(out.end(), r.q.begin(), r.q.begin() + 10);
  }
  return out;
}

inline Bytes MakeLSD(const std::vector<ReplacementRecord>& records)
{
  Bytes out;
  for (const ReplacementRecord& r : records)
  {
    out.insert(out.end(), r.msf_bcd.begin(), r.msf_bcd.end());
    out.insert(out.end(), r.q.begin(), r.q.end());
  }
  return out;
}

// Runs a program with arguments, without a shell; true when it exits 0.
inline bool Run(const std::vector<std::string>& args)
{
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0)
  {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid)
    return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool HaveXorriso()
{
  return Run({"xorriso", "-version"});
}

// A file to put into an ISO 9660 tree: a path with '/' separators below the root, and its bytes.
struct IsoFile
{
  std::string path;
  Bytes data;
};

// 2048-byte sectors of an ISO 9660 file system holding the files, made by xorriso in the work folder. Names are
// kept as given (upper case, ISO level 1 style); files carry ";1".
inline Bytes MakeIsoTree(const std::string& work_dir, const std::vector<IsoFile>& files,
                         const std::string& volume_id = "TESTDISC", bool joliet = false)
{
  const std::filesystem::path root = std::filesystem::path(work_dir) / "iso_root";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  for (const IsoFile& f : files)
  {
    const std::filesystem::path p = root / f.path;
    std::filesystem::create_directories(p.parent_path());
    WriteFile(p.string(), f.data);
  }
  const std::string out = (std::filesystem::path(work_dir) / "tree.iso").string();
  std::filesystem::remove(out);
  std::vector<std::string> args = {"xorriso", "-as",        "mkisofs", "-quiet", "-V",
                                   volume_id, "-iso-level", "1",       "-no-pad"};
  if (joliet)
    args.push_back("-J");
  args.insert(args.end(), {"-o", out, root.string()});
  if (!Run(args))
  {
    throw std::runtime_error("xorriso failed");
  }
  Bytes iso = ReadFile(out);
  std::filesystem::remove_all(root);
  std::filesystem::remove(out);
  return iso;
}

// Where the root directory's record lies in a primary volume descriptor.
inline constexpr size_t ISO_ROOT_RECORD = 156;

inline uint32_t GetLE32(const uint8_t* p)
{
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

inline void PutLE32(uint8_t* p, uint32_t value)
{
  for (int i = 0; i < 4; i++)
    p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The root directory's first sector of a 2048-byte-sector ISO image (its PVD at sector 16).
inline uint32_t IsoRootDirectoryLSN(const Bytes& iso)
{
  return GetLE32(&iso[16 * DATA_SIZE + ISO_ROOT_RECORD + 2]);
}

// The byte offset in the image of the record named so (with its ";1") in a directory's first sector.
inline size_t FindIsoRecord(const Bytes& iso, uint32_t directory_lsn, std::string_view name)
{
  const size_t sector = static_cast<size_t>(directory_lsn) * DATA_SIZE;
  for (size_t offset = 0; offset + 33 <= DATA_SIZE && iso[sector + offset] >= 33; offset += iso[sector + offset])
  {
    const uint8_t length = iso[sector + offset + 32];
    if (std::string_view(reinterpret_cast<const char*>(&iso[sector + offset + 33]), length) == name)
      return sector + offset;
  }
  throw std::runtime_error("no record " + std::string(name));
}

// A directory record as ECMA-119 lays it out; name_length_override stores a wrong name length.
inline Bytes MakeIsoRecord(std::string_view name, uint32_t lsn, uint32_t size, uint8_t flags,
                           int record_length_override = -1, int name_length_override = -1)
{
  Bytes record(33 + name.size() + ((name.size() & 1) ? 0 : 1), 0);
  record[0] = static_cast<uint8_t>(record_length_override >= 0 ? record_length_override : record.size());
  PutLE32(&record[2], lsn);
  for (int i = 0; i < 4; i++)
    record[6 + i] = static_cast<uint8_t>(lsn >> (24 - 8 * i));
  PutLE32(&record[10], size);
  for (int i = 0; i < 4; i++)
    record[14 + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
  record[25] = flags;
  record[28] = 1;
  record[31] = 1;
  record[32] = static_cast<uint8_t>(name_length_override >= 0 ? name_length_override : name.size());
  std::memcpy(&record[33], name.data(), name.size());
  return record;
}

// Puts records into a directory's first sector after its last record, as padding would lie there.
inline size_t AppendIsoRecords(Bytes& iso, uint32_t directory_lsn, const std::vector<Bytes>& records)
{
  const size_t sector = static_cast<size_t>(directory_lsn) * DATA_SIZE;
  size_t offset = 0;
  while (offset + 33 <= DATA_SIZE && iso[sector + offset] >= 33)
    offset += iso[sector + offset];
  const size_t first = offset;
  for (const Bytes& record : records)
  {
    if (offset + record.size() > DATA_SIZE)
      throw std::runtime_error("directory sector full");
    std::memcpy(&iso[sector + offset], record.data(), record.size());
    offset += record[0];
  }
  return first;
}

// Makes the volume descriptor set start with a supplementary descriptor: the PVD moves to sector 17. The image
// must have been made with a Joliet tree (descriptors PVD, SVD, terminator).
inline void PutSupplementaryDescriptorFirst(Bytes& iso)
{
  if (iso[17 * DATA_SIZE] != 2)
    throw std::runtime_error("no supplementary descriptor at sector 17");
  std::swap_ranges(iso.begin() + 16 * DATA_SIZE, iso.begin() + 17 * DATA_SIZE, iso.begin() + 17 * DATA_SIZE);
}

// Wraps 2048-byte file system sectors into raw Mode 2 Form 1 sectors from the start LBA on (150 for track 1).
inline std::vector<Sector> WrapMode2Form1(const Bytes& iso, uint32_t start_lba = PREGAP)
{
  std::vector<Sector> sectors;
  const size_t count = (iso.size() + DATA_SIZE - 1) / DATA_SIZE;
  Bytes padded = iso;
  padded.resize(count * DATA_SIZE, 0);
  for (size_t i = 0; i < count; i++)
    sectors.push_back(Mode2Form1Sector(start_lba + static_cast<uint32_t>(i), &padded[i * DATA_SIZE]));
  return sectors;
}

// A RIFF WAVE file around PCM bytes. An odd-sized chunk before "data" (with its pad byte) shows chunk skipping;
// the other switches make the broken files the reader must refuse.
struct WaveOptions
{
  uint16_t format = 1;
  uint16_t channels = 2;
  uint32_t rate = 44100;
  uint16_t bits = 16;
  bool odd_chunk_before_data = false;
  bool data_before_format = false;
  bool no_data = false;
};

inline void PutLE(Bytes& out, uint32_t value, int size)
{
  for (int i = 0; i < size; i++)
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline Bytes MakeWave(const Bytes& pcm, const WaveOptions& options = {})
{
  Bytes fmt_chunk = {'f', 'm', 't', ' '};
  PutLE(fmt_chunk, 16, 4);
  PutLE(fmt_chunk, options.format, 2);
  PutLE(fmt_chunk, options.channels, 2);
  PutLE(fmt_chunk, options.rate, 4);
  PutLE(fmt_chunk, options.rate * options.channels * options.bits / 8, 4);
  PutLE(fmt_chunk, options.channels * options.bits / 8, 2);
  PutLE(fmt_chunk, options.bits, 2);

  Bytes data_chunk = {'d', 'a', 't', 'a'};
  PutLE(data_chunk, static_cast<uint32_t>(pcm.size()), 4);
  data_chunk.insert(data_chunk.end(), pcm.begin(), pcm.end());

  Bytes body = {'W', 'A', 'V', 'E'};
  const auto append = [&body](const Bytes& chunk) { body.insert(body.end(), chunk.begin(), chunk.end()); };
  if (options.data_before_format)
    append(data_chunk);
  append(fmt_chunk);
  if (options.odd_chunk_before_data)
  {
    Bytes list = {'L', 'I', 'S', 'T'};
    PutLE(list, 5, 4);
    list.insert(list.end(), {'I', 'N', 'F', 'O', '!', 0});
    append(list);
  }
  if (!options.data_before_format && !options.no_data)
    append(data_chunk);

  Bytes out = {'R', 'I', 'F', 'F'};
  PutLE(out, static_cast<uint32_t>(body.size()), 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// 16-bit stereo ramps: left counts up, right counts down.
inline Bytes PCMRamp(uint32_t frames, int16_t start = 0)
{
  Bytes pcm;
  for (uint32_t i = 0; i < frames; i++)
  {
    PutLE(pcm, static_cast<uint16_t>(start + static_cast<int16_t>(i)), 2);
    PutLE(pcm, static_cast<uint16_t>(-start - static_cast<int16_t>(i)), 2);
  }
  return pcm;
}

inline std::string MSFText(uint32_t lba)
{
  char text[16];
  std::snprintf(text, sizeof(text), "%02u:%02u:%02u", lba / 4500, (lba / 75) % 60, lba % 75);
  return text;
}

// One track of a cue/bin disc, stored as 2352-byte sectors in the named file after the previous track of that file.
struct CueTrackSpec
{
  std::string file;
  std::string mode;           // "MODE2/2352", "MODE1/2352" or "AUDIO"
  uint32_t sectors = 0;       // stored in the file, a stored pregap included
  uint32_t stored_pregap = 0; // INDEX 00 this many sectors before INDEX 01
  int32_t pregap = -1;        // a PREGAP command of this many sectors
  std::string flags;          // the words of a FLAGS line
};

// The sheet, its files and the disc a drive reads from them: every sector up to the lead-out with its Q.
struct CueDisc
{
  std::string sheet;
  std::vector<std::pair<std::string, Bytes>> files;
  std::vector<Sector> sectors;
  std::vector<SubQ> q;
  std::vector<uint32_t> track_starts; // LBA of each track's INDEX 01
  uint32_t lead_out = 0;
};

// Lays the disc out by the usual rules: a pregap of 150 sectors is implied before track 1, and before an audio
// track 2 that follows a data track 1 in the disc's first file, unless INDEX 00 or PREGAP says otherwise.
inline CueDisc MakeCueDisc(const std::vector<CueTrackSpec>& tracks)
{
  CueDisc disc;
  std::vector<uint32_t> file_sectors;
  uint32_t lba = 0;
  uint8_t control = 0;
  for (size_t t = 0; t < tracks.size(); t++)
  {
    const CueTrackSpec& track = tracks[t];
    const uint32_t number = static_cast<uint32_t>(t + 1);
    const bool data = track.mode != "AUDIO";
    control = static_cast<uint8_t>(data ? 0x40 : 0x00);
    if (track.flags.find("PRE") != std::string::npos)
      control |= 0x10;
    if (track.flags.find("DCP") != std::string::npos)
      control |= 0x20;
    if (track.flags.find("4CH") != std::string::npos)
      control |= 0x80;

    size_t file = 0;
    while (file < disc.files.size() && disc.files[file].first != track.file)
      file++;
    if (file == disc.files.size())
    {
      disc.files.emplace_back(track.file, Bytes());
      file_sectors.push_back(0);
      disc.sheet += "FILE \"" + track.file + "\" BINARY\n";
    }
    else if (disc.files[file].first != tracks[t - 1].file)
    {
      disc.sheet += "FILE \"" + track.file + "\" BINARY\n";
    }

    char line[64];
    std::snprintf(line, sizeof(line), "  TRACK %02u %s\n", number, track.mode.c_str());
    disc.sheet += line;
    if (!track.flags.empty())
      disc.sheet += "    FLAGS " + track.flags + "\n";
    if (track.pregap >= 0)
      disc.sheet += "    PREGAP " + MSFText(static_cast<uint32_t>(track.pregap)) + "\n";
    if (track.stored_pregap > 0)
      disc.sheet += "    INDEX 00 " + MSFText(file_sectors[file]) + "\n";
    disc.sheet += "    INDEX 01 " + MSFText(file_sectors[file] + track.stored_pregap) + "\n";

    uint32_t implied = 0;
    if (track.stored_pregap == 0)
    {
      if (track.pregap >= 0)
        implied = static_cast<uint32_t>(track.pregap);
      else if (number == 1 || (number == 2 && !data && file == 0 && tracks[0].mode != "AUDIO"))
        implied = PREGAP;
    }
    for (uint32_t i = 0; i < implied; i++, lba++)
    {
      disc.sectors.push_back(Sector{});
      disc.q.push_back(MakeQ(control, number, 0, implied - 1 - i, lba));
    }

    for (uint32_t i = 0; i < track.sectors; i++, lba++)
    {
      if (i == track.stored_pregap)
        disc.track_starts.push_back(lba);
      Sector sector;
      const Bytes user = Pattern(lba * 7 + 3, 2352);
      if (track.mode == "MODE2/2352")
        sector = Mode2Form1Sector(lba, user.data());
      else if (track.mode == "MODE1/2352")
        sector = Mode1Sector(lba, user.data());
      else
        std::memcpy(sector.data(), user.data(), sector.size());
      disc.files[file].second.insert(disc.files[file].second.end(), sector.begin(), sector.end());
      disc.sectors.push_back(sector);
      const bool in_pregap = i < track.stored_pregap;
      disc.q.push_back(in_pregap ? MakeQ(control, number, 0, track.stored_pregap - 1 - i, lba)
                                 : MakeQ(control, number, 1, i - track.stored_pregap, lba));
    }
    file_sectors[file] += track.sectors;
  }

  disc.lead_out = lba;
  for (uint32_t i = 0; i < 4; i++)
  {
    Sector sector;
    sector.fill(0xAA);
    disc.sectors.push_back(sector);
    disc.q.push_back(MakeQ(control, 0xAA, 0, i, lba + i));
  }
  return disc;
}

// Writes the sheet and its files into a folder; returns the sheet's path.
inline std::string WriteCueDisc(const std::string& dir, const CueDisc& disc, const std::string& name = "game.cue")
{
  for (const auto& [file, data] : disc.files)
    WriteFile(dir + "/" + file, data);
  WriteFile(dir + "/" + name, std::string_view(disc.sheet));
  return dir + "/" + name;
}

inline bool HaveChdman()
{
  return Run({"sh", "-c", "command -v chdman"});
}

// A CD CHD made by chdman from a cue sheet; a parent CHD makes the result a child of it. A hunk size of 0 takes
// chdman's default (8 frames of 2448 bytes).
inline void MakeChd(const std::string& cue_path, const std::string& chd_path, const std::string& parent = {},
                    uint32_t hunk_size = 0, bool compress = true)
{
  std::vector<std::string> args = {"chdman", "createcd", "-f", "-i", cue_path, "-o", chd_path};
  if (!parent.empty())
    args.insert(args.end(), {"--outputparent", parent});
  if (hunk_size != 0)
    args.insert(args.end(), {"-hs", std::to_string(hunk_size)});
  if (!compress)
    args.insert(args.end(), {"-c", "none"});
  if (!Run(args))
    throw std::runtime_error("chdman createcd failed for " + cue_path);
  // chdman writes some small discs with a hunk map that it cannot read back itself.
  if (!Run({"chdman", "info", "-i", chd_path}))
    throw std::runtime_error("chdman cannot read back " + chd_path + " (make the disc larger)");
}

// An uncompressed raw CHD of the data with the given hunk and unit sizes, for hand-made metadata.
inline void MakeRawChd(const std::string& work_dir, const std::string& chd_path, const Bytes& data, uint32_t hunk_size,
                       uint32_t unit_size)
{
  const std::string raw = work_dir + "/raw_chd_input.bin";
  WriteFile(raw, data);
  const bool ok = Run({"chdman", "createraw", "-f", "-i", raw, "-o", chd_path, "-hs", std::to_string(hunk_size), "-us",
                       std::to_string(unit_size), "-c", "none"});
  std::filesystem::remove(raw);
  if (!ok)
    throw std::runtime_error("chdman createraw failed for " + chd_path);
}

// Adds a text metadata record (chdman stores it with its terminating zero).
inline void AddChdMetadata(const std::string& chd_path, const std::string& tag, uint32_t index, const std::string& text)
{
  if (!Run({"chdman", "addmeta", "-i", chd_path, "-t", tag, "-ix", std::to_string(index), "-vt", text}))
    throw std::runtime_error("chdman addmeta failed for " + chd_path);
}

// PPF patches: records of (offset, bytes) with the version's header, optional undo data (version 3), block-check
// data and a FILE_ID.DIZ text block at the end (versions 2 and 3).
struct PPFRecord
{
  uint64_t offset;
  Bytes data;
};

struct PPFOptions
{
  int version = 3;
  bool undo = false;
  bool block_check = false; // version 3: store the block-check data (always stored by version 2)
  Bytes block_check_data;   // 1024 bytes, zeros when empty
  std::string diz;          // no text block when empty
  std::string description = "test patch";
};

inline Bytes MakePPF(const std::vector<PPFRecord>& records, const PPFOptions& options = {})
{
  Bytes out = {'P', 'P', 'F', static_cast<uint8_t>('0' + options.version)};
  out.push_back(static_cast<uint8_t>(options.version - 1));
  out.push_back(0);
  std::string description = options.description;
  description.resize(50, ' ');
  out.insert(out.end(), description.begin(), description.end());

  Bytes block_check = options.block_check_data;
  block_check.resize(1024, 0);
  if (options.version == 2)
  {
    PutLE(out, 0, 4);
    out.insert(out.end(), block_check.begin(), block_check.end());
  }
  else if (options.version == 3)
  {
    out.push_back(0);
    out.push_back(options.block_check ? 1 : 0);
    out.push_back(options.undo ? 1 : 0);
    out.push_back(0);
    if (options.block_check)
      out.insert(out.end(), block_check.begin(), block_check.end());
  }

  for (const PPFRecord& r : records)
  {
    if (options.version == 3)
    {
      PutLE(out, static_cast<uint32_t>(r.offset), 4);
      PutLE(out, static_cast<uint32_t>(r.offset >> 32), 4);
    }
    else
    {
      PutLE(out, static_cast<uint32_t>(r.offset), 4);
    }
    out.push_back(static_cast<uint8_t>(r.data.size()));
    out.insert(out.end(), r.data.begin(), r.data.end());
    if (options.version == 3 && options.undo)
    {
      // Undo bytes that differ from the data, so that reading them as patch data would show.
      for (uint8_t b : r.data)
        out.push_back(static_cast<uint8_t>(~b));
    }
  }

  if (!options.diz.empty() && options.version >= 2)
  {
    const std::string begin = "@BEGIN_FILE_ID.DIZ";
    const std::string end = "@END_FILE_ID.DIZ";
    out.insert(out.end(), begin.begin(), begin.end());
    out.insert(out.end(), options.diz.begin(), options.diz.end());
    out.insert(out.end(), end.begin(), end.end());
    PutLE(out, static_cast<uint32_t>(options.diz.size()), (options.version == 2) ? 4 : 2);
  }
  return out;
}

// A PBP package around discs of raw sectors: the SFO block, the disc archive (one disc, or a table of several)
// and each disc's header with its lead-in table of contents and block index of raw-deflate 16-sector blocks.
struct PBPTrack
{
  bool audio = false;
  uint32_t pregap_lba = 0;   // where the pregap starts (plain LBA, written in BCD)
  uint32_t userdata_lba = 0; // where index 1 starts
};

struct PBPDisc
{
  Bytes data; // raw sectors from the disc's first stored sector on
  std::vector<PBPTrack> tracks;
  uint32_t lead_out = 0;
  bool encrypted = false;
  std::vector<uint32_t> absent_blocks; // written with a stored size of 0
  std::vector<uint32_t> stored_blocks; // stored uncompressed
  int track_count_byte = -1;           // written as the last track number instead of the BCD track count
};

struct SFOEntry
{
  std::string key;
  uint16_t format = 0x0204; // 0x0204 string, 0x0404 u32
  std::string text;         // the string's bytes, its NUL included when wanted
  uint32_t value = 0;
  int32_t length = -1; // the data length written; the text's size (or 4) when negative
};

struct PBPOptions
{
  std::vector<SFOEntry> sfo = {{"BOOTABLE", 0x0404, {}, 1},
                               {"CATEGORY", 0x0204, std::string("ME\0", 3)},
                               {"TITLE", 0x0204, std::string("Test Game\0", 10)}};
  bool multi_disc = false;           // the table layout even for one disc
  int zero_table_entry = -1;         // a disc table entry written as 0
  uint32_t entry_count_override = 0; // an SFO entry count to write instead of the real one
  bool encrypted_table = false;
};

// Raw deflate (no zlib or gzip wrapper), as the package stores its blocks.
inline Bytes DeflateRaw(const Bytes& in)
{
  z_stream zs = {};
  if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  Bytes out(deflateBound(&zs, static_cast<uLong>(in.size())));
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (result != Z_STREAM_END)
    throw std::runtime_error("deflate failed");
  return out;
}

inline constexpr uint32_t PBP_BLOCK_SIZE = 16 * RAW_SECTOR_SIZE;
inline constexpr uint32_t PBP_DISC_HEADER_SIZE = 0x4000 + 32256 * 32;

inline void PutMSFBCD(uint8_t* p, uint32_t lba)
{
  const auto msf = MSFBCD(lba);
  std::memcpy(p, msf.data(), 3);
}

inline Bytes MakePBPDisc(const PBPDisc& disc)
{
  Bytes out(PBP_DISC_HEADER_SIZE, 0);
  std::memcpy(out.data(), "PSISOIMG0000", 12);
  if (disc.encrypted)
    PutLE32(&out[0x400], 0x44475000);

  uint8_t* toc = &out[0x800];
  toc[0] = 0x41;
  toc[2] = 0xA0;
  toc[7] = BCD(1);
  toc[10] = 0x41;
  toc[12] = 0xA1;
  toc[17] = (disc.track_count_byte >= 0) ? static_cast<uint8_t>(disc.track_count_byte)
                                         : BCD(static_cast<uint32_t>(disc.tracks.size()));
  toc[20] = 0x41;
  toc[22] = 0xA2;
  PutMSFBCD(&toc[27], disc.lead_out);
  for (size_t t = 0; t < disc.tracks.size(); t++)
  {
    uint8_t* e = &toc[10 * (3 + t)];
    e[0] = disc.tracks[t].audio ? 0x01 : 0x41;
    e[2] = BCD(static_cast<uint32_t>(t + 1));
    PutMSFBCD(&e[3], disc.tracks[t].pregap_lba);
    PutMSFBCD(&e[7], disc.tracks[t].userdata_lba);
  }
  PutLE32(&out[0xBFC], PBP_DISC_HEADER_SIZE);

  Bytes data = disc.data;
  data.resize((data.size() + PBP_BLOCK_SIZE - 1) / PBP_BLOCK_SIZE * PBP_BLOCK_SIZE, 0);
  uint32_t offset = 0;
  for (uint32_t b = 0; b < data.size() / PBP_BLOCK_SIZE; b++)
  {
    if (std::find(disc.absent_blocks.begin(), disc.absent_blocks.end(), b) != disc.absent_blocks.end())
      continue;
    const Bytes block(data.begin() + b * PBP_BLOCK_SIZE, data.begin() + (b + 1) * PBP_BLOCK_SIZE);
    const bool stored = std::find(disc.stored_blocks.begin(), disc.stored_blocks.end(), b) != disc.stored_blocks.end();
    const Bytes packed = stored ? block : DeflateRaw(block);
    PutLE32(&out[0x4000 + 32 * b], offset);
    out[0x4000 + 32 * b + 4] = static_cast<uint8_t>(packed.size());
    out[0x4000 + 32 * b + 5] = static_cast<uint8_t>(packed.size() >> 8);
    out.insert(out.end(), packed.begin(), packed.end());
    offset += static_cast<uint32_t>(packed.size());
  }
  return out;
}

inline Bytes MakeSFO(const PBPOptions& options)
{
  Bytes keys, data;
  std::vector<std::array<uint32_t, 5>> entries;
  for (const SFOEntry& e : options.sfo)
  {
    const uint32_t key_offset = static_cast<uint32_t>(keys.size());
    keys.insert(keys.end(), e.key.begin(), e.key.end());
    keys.push_back(0);
    const uint32_t data_offset = static_cast<uint32_t>(data.size());
    uint32_t length;
    if (e.format == 0x0404)
    {
      PutLE(data, e.value, 4);
      length = 4;
    }
    else
    {
      data.insert(data.end(), e.text.begin(), e.text.end());
      length = static_cast<uint32_t>(e.text.size());
    }
    while (data.size() % 4)
      data.push_back(0);
    entries.push_back({key_offset, e.format, e.length >= 0 ? static_cast<uint32_t>(e.length) : length,
                       static_cast<uint32_t>(data.size() - data_offset), data_offset});
  }
  while (keys.size() % 4)
    keys.push_back(0);

  Bytes out = {0, 'P', 'S', 'F'};
  PutLE(out, 0x101, 4);
  const uint32_t key_table = static_cast<uint32_t>(20 + 16 * entries.size());
  PutLE(out, key_table, 4);
  PutLE(out, key_table + static_cast<uint32_t>(keys.size()), 4);
  PutLE(out, options.entry_count_override ? options.entry_count_override : static_cast<uint32_t>(entries.size()), 4);
  for (const auto& e : entries)
  {
    PutLE(out, e[0], 2);
    PutLE(out, e[1], 2);
    PutLE(out, e[2], 4);
    PutLE(out, e[3], 4);
    PutLE(out, e[4], 4);
  }
  out.insert(out.end(), keys.begin(), keys.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// The whole package: header, SFO block, then the disc archive.
inline Bytes MakePBP(const std::vector<PBPDisc>& discs, const PBPOptions& options = {})
{
  const Bytes sfo = MakeSFO(options);
  Bytes out = {0, 'P', 'B', 'P'};
  PutLE(out, 0x10000, 4);
  const uint32_t sfo_offset = 40;
  const uint32_t sfo_end = sfo_offset + static_cast<uint32_t>(sfo.size());
  const uint32_t psar = (sfo_end + 0xFFF) & ~0xFFFu;
  PutLE(out, sfo_offset, 4);
  for (int i = 0; i < 6; i++)
    PutLE(out, sfo_end, 4);
  PutLE(out, psar, 4);
  out.insert(out.end(), sfo.begin(), sfo.end());
  out.resize(psar, 0);

  if (!options.multi_disc && discs.size() == 1)
  {
    const Bytes disc = MakePBPDisc(discs[0]);
    out.insert(out.end(), disc.begin(), disc.end());
    return out;
  }

  Bytes archive(0x8000, 0);
  std::memcpy(archive.data(), "PSTITLEIMG000000", 16);
  std::vector<uint32_t> table;
  for (const PBPDisc& d : discs)
  {
    table.push_back(static_cast<uint32_t>(archive.size()));
    const Bytes disc = MakePBPDisc(d);
    archive.insert(archive.end(), disc.begin(), disc.end());
    archive.resize((archive.size() + 0xFFF) & ~size_t(0xFFF), 0);
  }
  if (options.zero_table_entry >= 0 && static_cast<size_t>(options.zero_table_entry) < table.size())
    table[static_cast<size_t>(options.zero_table_entry)] = 0;
  if (options.encrypted_table)
    table.assign(1, 0x44475000);
  for (size_t i = 0; i < table.size() && i < 5; i++)
    PutLE32(&archive[0x200 + 4 * i], table[i]);
  out.insert(out.end(), archive.begin(), archive.end());
  return out;
}

// ECM: a raw stream with what can be recomputed stripped. Each sector is stored by its kind: raw (type 0), Mode 1
// (type 1: address and user data), Mode 2 Form 1 or Form 2 (16 raw bytes of sync and header, then type 2 or 3:
// subheader and user data). Bytes past the last whole sector are stored raw. Runs of one type share a block.
enum class EcmKind
{
  Raw,
  Mode1,
  Mode2Form1,
  Mode2Form2,
};

inline void PutEcmHeader(Bytes& out, uint32_t type, uint32_t count)
{
  // count is the number of items less one.
  uint8_t first = static_cast<uint8_t>(type | ((count & 0x1F) << 2));
  count >>= 5;
  if (count)
    first |= 0x80;
  out.push_back(first);
  while (count)
  {
    uint8_t b = static_cast<uint8_t>(count & 0x7F);
    count >>= 7;
    if (count)
      b |= 0x80;
    out.push_back(b);
  }
}

inline const uint8_t ECM_END_MARKER[5] = {0xFC, 0xFF, 0xFF, 0xFF, 0x3F};

inline Bytes MakeEcm(const Bytes& stream, const std::vector<EcmKind>& kinds)
{
  // Items of one block: (type, stored bytes of each item).
  std::vector<std::pair<uint32_t, Bytes>> items;
  const auto raw = [&items](const uint8_t* data, size_t size)
  {
    for (size_t i = 0; i < size; i++)
      items.emplace_back(0, Bytes{data[i]});
  };
  for (size_t s = 0; s < kinds.size(); s++)
  {
    const uint8_t* sector = &stream[s * RAW_SECTOR_SIZE];
    switch (kinds[s])
    {
    case EcmKind::Raw:
      raw(sector, RAW_SECTOR_SIZE);
      break;
    case EcmKind::Mode1:
      items.emplace_back(1, Bytes(sector + 12, sector + 15));
      items.back().second.insert(items.back().second.end(), sector + 16, sector + 16 + DATA_SIZE);
      break;
    case EcmKind::Mode2Form1:
      raw(sector, 16);
      items.emplace_back(2, Bytes(sector + 16, sector + 20));
      items.back().second.insert(items.back().second.end(), sector + 24, sector + 24 + DATA_SIZE);
      break;
    case EcmKind::Mode2Form2:
      raw(sector, 16);
      items.emplace_back(3, Bytes(sector + 16, sector + 20));
      items.back().second.insert(items.back().second.end(), sector + 24, sector + 24 + FORM2_DATA_SIZE);
      break;
    }
  }
  raw(stream.data() + kinds.size() * RAW_SECTOR_SIZE, stream.size() - kinds.size() * RAW_SECTOR_SIZE);

  Bytes out = {'E', 'C', 'M', 0};
  for (size_t i = 0; i < items.size();)
  {
    size_t j = i;
    while (j < items.size() && items[j].first == items[i].first)
      j++;
    PutEcmHeader(out, items[i].first, static_cast<uint32_t>(j - i - 1));
    for (size_t k = i; k < j; k++)
      out.insert(out.end(), items[k].second.begin(), items[k].second.end());
    i = j;
  }
  out.insert(out.end(), ECM_END_MARKER, ECM_END_MARKER + 5);
  PutLE(out, 0, 4);
  return out;
}

// MDS/MDF: a descriptor of one session (three non-track blocks, then the track blocks and their extra blocks)
// and a data file holding each track's index 1 on, later tracks with their pregaps in front. With subchannel data
// every sector is followed by 96 bytes.
struct MdsTrack
{
  bool audio = false;
  uint32_t start = 0;  // LBA of index 1 (absolute: 150 for track 1)
  uint32_t pregap = 0; // sectors before index 1 (stored in the data file from track 2 on)
  uint32_t length = 0; // sectors from index 1 on
};

inline constexpr size_t MDS_SESSION_OFFSET = 88;
inline constexpr size_t MDS_FIRST_BLOCK = MDS_SESSION_OFFSET + 24;
inline constexpr size_t MDS_BLOCK_SIZE = 80;

// Where track t's block (1-based) lies: after the three non-track blocks.
inline size_t MdsTrackBlock(uint32_t track)
{
  return MDS_FIRST_BLOCK + MDS_BLOCK_SIZE * (3 + track - 1);
}

inline Bytes MakeMds(const std::vector<MdsTrack>& tracks, bool subchannel)
{
  const uint32_t stride = subchannel ? 2448 : RAW_SECTOR_SIZE;
  const size_t extra_base = MdsTrackBlock(static_cast<uint32_t>(tracks.size()) + 1);
  Bytes out(extra_base + 8 * tracks.size(), 0);
  std::memcpy(out.data(), "MEDIA DESCRIPTOR", 16);
  out[16] = 1; // version 1.3, not read
  out[17] = 3;
  PutLE32(&out[80], static_cast<uint32_t>(MDS_SESSION_OFFSET));

  uint8_t* session = &out[MDS_SESSION_OFFSET];
  session[10] = 1; // session number, not read
  session[12] = 1; // first track
  session[14] = static_cast<uint8_t>(tracks.size());
  session[15] = static_cast<uint8_t>(tracks.size() >> 8);
  PutLE32(&session[20], static_cast<uint32_t>(MDS_FIRST_BLOCK));

  for (uint32_t i = 0; i < 3; i++)
  {
    uint8_t* block = &out[MDS_FIRST_BLOCK + MDS_BLOCK_SIZE * i];
    block[4] = static_cast<uint8_t>(0xA0 + i);
  }

  uint64_t offset = 0;
  for (size_t t = 0; t < tracks.size(); t++)
  {
    const MdsTrack& track = tracks[t];
    uint8_t* block = &out[MdsTrackBlock(static_cast<uint32_t>(t + 1))];
    block[0] = track.audio ? 0xA9 : 0xAA;
    block[1] = subchannel ? 0x08 : 0x00;
    block[3] = track.audio ? 0x10 : 0x14;
    block[4] = BCD(static_cast<uint32_t>(t + 1));
    const auto msf = MSFBCD(track.start);
    std::memcpy(&block[9], msf.data(), 3);
    const size_t extra = extra_base + 8 * t;
    PutLE32(&block[12], static_cast<uint32_t>(extra));
    PutLE32(&block[16], stride);
    PutLE32(&block[40], static_cast<uint32_t>(offset));
    PutLE32(&out[extra], track.pregap);
    PutLE32(&out[extra + 4], track.length);
    offset += static_cast<uint64_t>((t == 0) ? track.length : (track.pregap + track.length)) * stride;
  }
  return out;
}

// The data file for the tracks from a disc's sectors (by LBA), each followed by its interleaved Q (in channel Q,
// the others zero) when there is subchannel data.
inline Bytes MakeMdf(const std::vector<MdsTrack>& tracks, const std::vector<Sector>& sectors,
                     const std::vector<SubQ>& q, bool subchannel)
{
  Bytes out;
  for (size_t t = 0; t < tracks.size(); t++)
  {
    const uint32_t first = (t == 0) ? tracks[t].start : (tracks[t].start - tracks[t].pregap);
    for (uint32_t lba = first; lba < tracks[t].start + tracks[t].length; lba++)
    {
      out.insert(out.end(), sectors[lba].begin(), sectors[lba].end());
      if (subchannel)
      {
        std::array<uint8_t, 96> channels{};
        std::memcpy(&channels[12], q[lba].data(), 12);
        const std::array<uint8_t, 96> interleaved = InterleaveSubcode(channels);
        out.insert(out.end(), interleaved.begin(), interleaved.end());
      }
    }
  }
  return out;
}

} // namespace DiscGenerator
