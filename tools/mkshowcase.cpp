// mkshowcase: makes the showcase disc from its program. The data track is an ISO 9660 tree (made by xorriso) with
// SYSTEM.CNF, the program, the title picture as MDEC input (TITLE.MDC), an SPU ADPCM instrument (JINGLE.VB) and an
// XA-ADPCM stream interleaved over eight channels in Mode 2 Form 2 sectors (MUSIC.XA); track 2 is CD-DA. Written as
// NAME.bin with NAME.cue, and as NAME.chd when chdman is given.
//
//   mkshowcase INPUT.exe OUTPUT_DIR NAME [CHDMAN]

#include "programs/showcase/showcase.h"
#include "programs/showcase/title_image.h"
#include "support/disc_generator.h"
#include "support/mdec_encoder.h"
#include "support/spu_adpcm_encoder.h"
#include "support/xa_adpcm_encoder.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <numbers>
#include <string>

namespace DG = DiscGenerator;

namespace
{

void PutWord(DG::Bytes& out, uint32_t word)
{
  for (int i = 0; i < 4; i++)
    out.push_back(static_cast<uint8_t>(word >> (8 * i)));
}

// Header, tables, then the macroblocks a column at a time, padded with end codes to whole 32-word blocks.
DG::Bytes MakeTitle()
{
  const std::array<u8, 64> table = MDECEncoder::QuantTable();
  std::vector<u16> halfwords;
  for (int mx = 0; mx < SHOWCASE_WIDTH / 16; mx++)
  {
    for (int my = 0; my < SHOWCASE_HEIGHT / 16; my++)
    {
      MDECEncoder::Image16 block;
      for (int y = 0; y < 16; y++)
      {
        for (int x = 0; x < 16; x++)
        {
          const ShowcaseTitle::Pixel p = ShowcaseTitle::At(mx * 16 + x, my * 16 + y);
          block[y * 16 + x] = MDECEncoder::RGB{p.r, p.g, p.b};
        }
      }
      const std::vector<u16> mb = MDECEncoder::EncodeMacroblock(block, SHOWCASE_TITLE_QSCALE, table, table);
      halfwords.insert(halfwords.end(), mb.begin(), mb.end());
    }
  }
  std::vector<u32> words = MDECEncoder::ToWords(halfwords);
  while (words.size() % 32)
    words.push_back(0xFE00FE00u);

  DG::Bytes out;
  PutWord(out, SHOWCASE_TITLE_MAGIC);
  PutWord(out, SHOWCASE_WIDTH);
  PutWord(out, SHOWCASE_HEIGHT);
  PutWord(out, static_cast<uint32_t>(words.size()));
  for (u32 w : MDECEncoder::IqTabParameters(table, &table))
    PutWord(out, w);
  for (u32 w : MDECEncoder::ScaleParameters(MDECEncoder::ScaleMatrix()))
    PutWord(out, w);
  for (u32 w : words)
    PutWord(out, w);
  return out;
}

// Four periods of a mellow tone (a fundamental with two overtones) in 224 samples, looped: 787.5 Hz at pitch 0x1000.
DG::Bytes MakeJingle()
{
  std::vector<s16> samples(224);
  for (size_t i = 0; i < samples.size(); i++)
  {
    const double phase = 2.0 * std::numbers::pi * 4.0 * static_cast<double>(i) / samples.size();
    samples[i] = static_cast<s16>(
        std::lround(9000.0 * std::sin(phase) + 3000.0 * std::sin(2 * phase) + 1500.0 * std::sin(3 * phase)));
  }
  std::vector<u8> adpcm = SPUADPCM::Encode(samples, true);
  adpcm.resize((adpcm.size() + 63) & ~size_t{63}, 0);
  return DG::Bytes(adpcm.begin(), adpcm.end());
}

constexpr uint32_t XA_SECTORS = SHOWCASE_XA_SECTORS_PER_CHANNEL * SHOWCASE_XA_CHANNELS;
constexpr uint8_t XA_SUBMODE = 0x64; // real time, Form 2, audio
constexpr uint8_t XA_CODING = 0x00;  // mono, 37800 Hz, 4-bit

// Channel 0 carries the tone; the other channels are silence a filter skips.
std::vector<DG::Sector> MakeXASectors(uint32_t first_lba)
{
  XAADPCMEncoder::History history[2];
  std::vector<DG::Sector> sectors;
  constexpr uint32_t per_sector = 18 * 8 * 28; // groups, units, samples
  for (uint32_t i = 0; i < XA_SECTORS; i++)
  {
    const uint32_t channel = i % SHOWCASE_XA_CHANNELS;
    std::array<uint8_t, DG::FORM2_DATA_SIZE> data{};
    if (channel == 0)
    {
      std::vector<int16_t> samples(per_sector);
      const uint32_t base = (i / SHOWCASE_XA_CHANNELS) * per_sector;
      for (uint32_t s = 0; s < per_sector; s++)
      {
        const double t = static_cast<double>(base + s) / 37800.0;
        const double swell = 0.75 + 0.25 * std::sin(2.0 * std::numbers::pi * 0.5 * t);
        samples[s] = static_cast<int16_t>(
            std::lround(11000.0 * swell * std::sin(2.0 * std::numbers::pi * SHOWCASE_XA_TONE_HZ * t)));
      }
      const auto audio = XAADPCMEncoder::EncodeSector(samples.data(), false, false, history);
      std::copy(audio.begin(), audio.end(), data.begin());
    }
    sectors.push_back(DG::Mode2Sector(first_lba + i, data.data(), XA_SUBMODE, SHOWCASE_XA_FILE,
                                      static_cast<uint8_t>(channel), XA_CODING));
  }
  return sectors;
}

// Stereo 16-bit PCM: the tone on both sides, the right a little softer.
DG::Bytes MakeCDDA()
{
  constexpr uint32_t frames = SHOWCASE_CDDA_SECONDS * 44100;
  DG::Bytes pcm;
  pcm.reserve(frames * 4);
  for (uint32_t f = 0; f < frames; f++)
  {
    const double v = std::sin(2.0 * std::numbers::pi * SHOWCASE_CDDA_TONE_HZ * f / 44100.0);
    const int16_t left = static_cast<int16_t>(std::lround(10000.0 * v));
    const int16_t right = static_cast<int16_t>(std::lround(8000.0 * v));
    for (const int16_t s : {left, right})
    {
      pcm.push_back(static_cast<uint8_t>(s & 0xFF));
      pcm.push_back(static_cast<uint8_t>((static_cast<uint16_t>(s) >> 8) & 0xFF));
    }
  }
  pcm.resize((pcm.size() + DG::RAW_SECTOR_SIZE - 1) / DG::RAW_SECTOR_SIZE * DG::RAW_SECTOR_SIZE, 0);
  return pcm;
}

std::string MSF(uint32_t lba)
{
  char text[16];
  std::snprintf(text, sizeof(text), "%02u:%02u:%02u", lba / 4500, (lba / 75) % 60, lba % 75);
  return text;
}

} // namespace

int main(int argc, char* argv[])
{
  if (argc != 4 && argc != 5)
  {
    std::fprintf(stderr, "usage: mkshowcase INPUT.exe OUTPUT_DIR NAME [CHDMAN]\n");
    return EXIT_FAILURE;
  }

  try
  {
    const std::filesystem::path out_dir = argv[2];
    const std::string name = argv[3];
    const DG::Bytes exe = DG::ReadFile(argv[1]);
    if (exe.size() < 2048 || std::string(exe.begin(), exe.begin() + 8) != "PS-X EXE")
      throw std::runtime_error(std::string(argv[1]) + " is not a PS-EXE");

    const std::string cnf = "BOOT = cdrom:\\SHOWCASE.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";
    const std::filesystem::path work = out_dir / (name + ".work");
    std::filesystem::create_directories(work);
    // MUSIC.XA holds a stand-in of the right length in the tree; its sectors are written as XA below.
    const DG::Bytes iso = DG::MakeIsoTree(work.string(),
                                          {{"SYSTEM.CNF", DG::Bytes(cnf.begin(), cnf.end())},
                                           {"SHOWCASE.EXE", exe},
                                           {"TITLE.MDC", MakeTitle()},
                                           {"JINGLE.VB", MakeJingle()},
                                           {"MUSIC.XA", DG::Bytes(XA_SECTORS * DG::DATA_SIZE, 0)}},
                                          "QBSHOWCASE");
    std::filesystem::remove_all(work);

    const size_t record = DG::FindIsoRecord(iso, DG::IsoRootDirectoryLSN(iso), "MUSIC.XA;1");
    const uint32_t xa_lsn = DG::GetLE32(&iso[record + 2]);
    std::vector<DG::Sector> data = DG::WrapMode2Form1(iso);
    const std::vector<DG::Sector> xa = MakeXASectors(DG::PREGAP + xa_lsn);
    std::copy(xa.begin(), xa.end(), data.begin() + xa_lsn);

    // Track 2 after a two-second pause of silence.
    const uint32_t data_sectors = static_cast<uint32_t>(data.size());
    DG::Bytes bin = DG::Join(data);
    bin.resize(bin.size() + DG::PREGAP * DG::RAW_SECTOR_SIZE, 0);
    const DG::Bytes cdda = MakeCDDA();
    bin.insert(bin.end(), cdda.begin(), cdda.end());
    DG::WriteFile((out_dir / (name + ".bin")).string(), bin);

    const std::string cue = "FILE \"" + name + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n" +
                            "  TRACK 02 AUDIO\n    INDEX 00 " + MSF(data_sectors) + "\n    INDEX 01 " +
                            MSF(data_sectors + DG::PREGAP) + "\n";
    const std::string cue_path = (out_dir / (name + ".cue")).string();
    DG::WriteFile(cue_path, std::string_view(cue));

    if (argc == 5)
    {
      const std::string chd_path = (out_dir / (name + ".chd")).string();
      if (!DG::Run({argv[4], "createcd", "-f", "-i", cue_path, "-o", chd_path}))
        throw std::runtime_error("chdman createcd failed");
    }
  }
  catch (const std::exception& e)
  {
    std::fprintf(stderr, "mkshowcase: %s\n", e.what());
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
