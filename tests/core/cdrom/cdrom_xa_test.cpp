#include "common/file_system.h"

#include "util/state_wrapper.h"

#include "core/cdrom/cdrom.h"
#include "core/cdrom/cdrom_harness.h"
#include "core/system/system.h"

#include "support/disc_generator.h"
#include "support/temp_dir.h"
#include "support/xa_adpcm_encoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <numbers>
#include <string>
#include <vector>

using namespace CDROMTest;
namespace DG = DiscGenerator;
using ::testing::ElementsAre;

namespace
{

constexpr u32 SECTOR_TICKS = 225792;
constexpr u32 FIRST_LBA = 300;

constexpr u8 CODING_STEREO = 0x01;
constexpr u8 CODING_18900 = 0x04;
constexpr u8 CODING_8BIT = 0x10;
constexpr u8 SUBMODE_XA = 0x64; // real-time, form 2, audio

struct XASector
{
  u8 file = 1;
  u8 channel = 0;
  u8 coding = 0;
  u8 submode = SUBMODE_XA;
  std::array<u8, 2304> audio{};
};

// Samples of a few tones, different per channel.
std::vector<s16> Tones(u32 count, u32 channels, u32 seed)
{
  std::vector<s16> samples(count * channels);
  for (u32 i = 0; i < count; i++)
  {
    for (u32 c = 0; c < channels; c++)
    {
      const double t = static_cast<double>(i + seed * count);
      const double v = 9000.0 * std::sin(t * (0.013 + 0.007 * c)) + 4000.0 * std::sin(t * 0.17 + c);
      samples[i * channels + c] = static_cast<s16>(v);
    }
  }
  return samples;
}

class CDROMXATest : public Harness
{
protected:
  void SetUp() override
  {
    Harness::SetUp();
    m_disc = std::make_unique<MemoryDisc>(
        std::initializer_list<MemoryDisc::TrackSpec>{{CDImage::TrackMode::Mode2Raw, 1000}});
    m_disc->SetSectorFunction(
        [this](u32 lba, u8* raw)
        {
          DG::Sector s;
          const auto it = m_xa.find(lba);
          if (it != m_xa.end())
          {
            std::array<u8, DG::FORM2_DATA_SIZE> data{};
            std::memcpy(data.data(), it->second.audio.data(), it->second.audio.size());
            s = DG::Mode2Sector(lba, data.data(), it->second.submode, it->second.file, it->second.channel,
                                it->second.coding);
          }
          else
          {
            s = DG::Mode2Form1Sector(lba, DG::Pattern(lba, DG::DATA_SIZE).data());
          }
          std::memcpy(raw, s.data(), s.size());
        });
  }

  // Encodes consecutive sectors of one stream.
  std::vector<XASector> EncodeStream(u8 coding, u32 count)
  {
    const bool stereo = coding & CODING_STEREO;
    const bool eight_bit = coding & CODING_8BIT;
    const u32 frames = (eight_bit ? 2016 : 4032) / (stereo ? 2 : 1);
    XAADPCMEncoder::History history[2];
    std::vector<XASector> sectors;
    for (u32 i = 0; i < count; i++)
    {
      const std::vector<s16> samples = Tones(frames, stereo ? 2 : 1, i);
      XASector sector;
      sector.coding = coding;
      sector.audio = XAADPCMEncoder::EncodeSector(samples.data(), stereo, eight_bit, history);
      sectors.push_back(sector);
    }
    return sectors;
  }

  // Frames per sector from the reference script.
  std::vector<std::vector<u32>> Reference(const std::vector<XASector>& sectors)
  {
    std::vector<u8> input;
    for (const XASector& s : sectors)
    {
      input.push_back(s.coding);
      input.insert(input.end(), s.audio.begin(), s.audio.end());
    }
    const std::string in_path = m_dir.Join("xa.in");
    const std::string out_path = m_dir.Join("xa.out");
    DG::WriteFile(in_path, input.data(), input.size());
    const std::string command =
        std::string("python3 ") + QB_SOURCE_DIR + "/tests/support/xa_reference.py '" + in_path + "' '" + out_path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const DG::Bytes out = DG::ReadFile(out_path);
    std::vector<std::vector<u32>> result;
    size_t pos = 0;
    while (pos + 4 <= out.size())
    {
      u32 count;
      std::memcpy(&count, &out[pos], 4);
      pos += 4;
      std::vector<u32> frames(count);
      std::memcpy(frames.data(), &out[pos], count * 4);
      pos += count * 4;
      result.push_back(std::move(frames));
    }
    return result;
  }

  // Reads from FIRST_LBA in the mode; after each sector the queued frames are taken, `counts` of them for the XA
  // sector at that position. Data sectors' INT1s are counted.
  std::vector<std::vector<u32>> Play(u8 mode, u32 sectors, const std::vector<u32>& counts,
                                     u32* data_interrupts = nullptr, std::function<void()> after_insert = {})
  {
    InsertReady(std::move(m_disc));
    if (after_insert)
      after_insert();
    EXPECT_THAT(Send(SETMODE, {mode}), ElementsAre(0x02));
    Advance(20000000);
    EXPECT_THAT(Send(SETLOC, {BCD(FIRST_LBA / 4500), BCD((FIRST_LBA / 75) % 60), BCD(FIRST_LBA % 75)}),
                ElementsAre(0x02));
    EXPECT_THAT(Send(READN), ElementsAre(0x02));

    // The first sector is data: its INT1 marks the sector clock.
    EXPECT_TRUE(RunUntilInterrupt(10000000, 1));
    EXPECT_EQ(Flag(), 1);
    TakeResponse();
    u32 ints = 1;

    std::vector<std::vector<u32>> played;
    for (u32 i = 1; i < sectors; i++)
    {
      Advance(SECTOR_TICKS);
      if (Flag() == 1)
      {
        ints++;
        TakeResponse();
      }
      std::vector<u32> frames;
      const u32 want = (i < counts.size()) ? counts[i] : 0;
      for (u32 f = 0; f < want; f++)
        frames.push_back(CDROM::GetAudioFrame());
      played.push_back(std::move(frames));
    }
    if (data_interrupts)
      *data_interrupts = ints;
    return played;
  }

  TempDir m_dir;
  std::unique_ptr<MemoryDisc> m_disc;
  std::map<u32, XASector> m_xa;
};

struct VariantCase
{
  const char* name;
  u8 coding;
  u32 frames_per_sector; // at 44100 Hz
};

void PrintTo(const VariantCase& c, std::ostream* os)
{
  *os << c.name;
}

class CDROMXAVariantTest : public CDROMXATest, public ::testing::WithParamInterface<VariantCase>
{
};

// Two sectors of a stream, every other sector of the disc, decoded and resampled as the reference says.
TEST_P(CDROMXAVariantTest, MatchesTheReference)
{
  const VariantCase& param = GetParam();
  const std::vector<XASector> stream = EncodeStream(param.coding, 2);
  m_xa[FIRST_LBA + 1] = stream[0];
  m_xa[FIRST_LBA + 3] = stream[1];
  const std::vector<std::vector<u32>> expected = Reference(stream);
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(expected[0].size(), param.frames_per_sector);
  EXPECT_GT(std::count_if(expected[0].begin(), expected[0].end(), [](u32 f) { return f != 0; }),
            param.frames_per_sector / 2);

  const std::vector<std::vector<u32>> played =
      Play(0xC0, 5, {0, static_cast<u32>(expected[0].size()), 0, static_cast<u32>(expected[1].size())});
  EXPECT_EQ(played[0], expected[0]);
  EXPECT_EQ(played[2], expected[1]);
  EXPECT_EQ(CDROM::GetAudioFrame(), 0u) << "nothing beyond the expected frames";
}

INSTANTIATE_TEST_SUITE_P(
    Variants, CDROMXAVariantTest,
    ::testing::Values(VariantCase{"Stereo4Bit37800", CODING_STEREO, 2352}, VariantCase{"Mono4Bit37800", 0, 4704},
                      VariantCase{"Stereo8Bit37800", CODING_STEREO | CODING_8BIT, 1176},
                      VariantCase{"Mono8Bit37800", CODING_8BIT, 2352},
                      VariantCase{"Stereo8Bit18900", CODING_STEREO | CODING_8BIT | CODING_18900, 2351}),
    [](const ::testing::TestParamInfo<VariantCase>& info) { return std::string(info.param.name); });

TEST_F(CDROMXATest, At18900HzLaterSectorsGive2352Frames)
{
  const std::vector<XASector> stream = EncodeStream(CODING_STEREO | CODING_8BIT | CODING_18900, 3);
  const std::vector<std::vector<u32>> expected = Reference(stream);
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(expected[0].size(), 2351u);
  EXPECT_EQ(expected[1].size(), 2352u);
  EXPECT_EQ(expected[2].size(), 2352u);
}

// Headers the encoder never writes: shifts 13-15 (decoded as 9), filters 4-15 (no prediction), and a unit of
// maximum codes with filter 1 that saturates.
TEST_F(CDROMXATest, UnusualHeadersMatchTheReference)
{
  XASector sector;
  sector.coding = 0;
  u32 x = 12345;
  for (u8& b : sector.audio)
  {
    x = x * 1103515245u + 12345u;
    b = static_cast<u8>(x >> 16);
  }
  for (u32 group = 0; group < 18; group++)
  {
    u8* g = sector.audio.data() + group * 128;
    for (u32 u = 0; u < 8; u++)
      g[4 + u] = static_cast<u8>(((4 + (group + u) % 12) << 4) | (13 + (group + u) % 3));
  }
  // Group 0 unit 0: filter 1, shift 0, every code 7.
  sector.audio[4] = 0x10;
  for (u32 t = 0; t < 28; t++)
    sector.audio[16 + 4 * t] = static_cast<u8>((sector.audio[16 + 4 * t] & 0xF0) | 0x07);

  m_xa[FIRST_LBA + 1] = sector;
  const std::vector<std::vector<u32>> expected = Reference({sector});
  const std::vector<std::vector<u32>> played = Play(0xC0, 3, {0, static_cast<u32>(expected[0].size())});
  EXPECT_EQ(played[0], expected[0]);
}

// Without the filter, channel 0xFF is skipped and the first other stream becomes the current one; a sector of
// another file or channel is skipped after that.
TEST_F(CDROMXATest, ChannelFFIsSkippedWithoutTheFilter)
{
  std::vector<XASector> stream = EncodeStream(CODING_STEREO, 3);
  stream[0].channel = 0xFF;
  stream[1].file = 2;
  m_xa[FIRST_LBA + 1] = stream[0];
  m_xa[FIRST_LBA + 3] = stream[1];
  m_xa[FIRST_LBA + 5] = stream[2];
  const std::vector<std::vector<u32>> expected = Reference({stream[1]});

  const std::vector<std::vector<u32>> played = Play(0xC0, 6, {0, 2352, 0, 2352, 0, 2352});
  EXPECT_EQ(played[0], std::vector<u32>(2352, 0u)) << "channel 0xFF: nothing queued";
  EXPECT_EQ(played[2], expected[0]) << "file 2 channel 0 plays";
  EXPECT_EQ(played[4], std::vector<u32>(2352, 0u)) << "file 1 is not the current stream";
}

// With the filter on file 1 channel 0xFF, that stream plays; file 2 is skipped, and the data sectors between them
// still raise INT1.
TEST_F(CDROMXATest, FilterOnChannelFFPlaysAndSkipsTheRest)
{
  std::vector<XASector> stream = EncodeStream(CODING_STEREO, 2);
  stream[0].channel = 0xFF;
  XASector other = stream[1];
  other.file = 2;
  other.channel = 0xFF;
  m_xa[FIRST_LBA + 1] = stream[0];
  m_xa[FIRST_LBA + 3] = other;
  const std::vector<std::vector<u32>> expected = Reference({stream[0]});

  u32 data_interrupts = 0;
  const std::vector<std::vector<u32>> played =
      Play(0xC8, 6, {0, static_cast<u32>(expected[0].size()), 0, 2352}, &data_interrupts,
           [this] {
             EXPECT_THAT(Send(SETFILTER, {1, 0xFF}), ElementsAre(0x02));
           });
  EXPECT_EQ(played[0], expected[0]);
  EXPECT_EQ(played[2], std::vector<u32>(2352, 0u)) << "file 2 is filtered out";
  EXPECT_EQ(data_interrupts, 4u) << "sectors 300, 302, 304 and 305 are data";
}

// A state saved mid-read with half a sector read out, XA frames queued and a data INT1 waiting behind an INT3:
// saved again after loading it is the same stream, and the read goes on.
TEST_F(CDROMXATest, StateRoundTripMidRead)
{
  m_xa[FIRST_LBA + 1] = EncodeStream(CODING_STEREO, 1)[0];
  InsertReady(std::move(m_disc));
  EXPECT_THAT(Send(SETMODE, {0xC0}), ElementsAre(0x02));
  Advance(20000000);
  Send(SETLOC, {BCD(FIRST_LBA / 4500), BCD((FIRST_LBA / 75) % 60), BCD(FIRST_LBA % 75)});
  Send(READN);
  ASSERT_TRUE(RunUntilInterrupt(10000000, 1));
  ASSERT_EQ(Flag(), 1);
  TakeResponse();
  Write(0, 3, 0x80);
  for (u32 i = 0; i < 1000; i++)
    Read(0, 2);

  // The XA sector fills the audio queue; a Getstat's INT3 is outstanding when the next data sector arrives.
  Advance(SECTOR_TICKS + 10);
  Command(0x01);
  Advance(SECTOR_TICKS - 10);
  ASSERT_EQ(Flag(), 3);

  std::vector<u8> saved(512 * 1024);
  {
    StateWrapper sw(std::span<u8>(saved), StateWrapper::Mode::Write, System::SAVE_STATE_VERSION);
    ASSERT_TRUE(CDROM::DoState(sw));
    saved.resize(sw.GetPosition());
  }
  {
    StateWrapper sw(std::span<const u8>(saved), StateWrapper::Mode::Read, System::SAVE_STATE_VERSION);
    ASSERT_TRUE(CDROM::DoState(sw));
  }
  std::vector<u8> again(512 * 1024);
  {
    StateWrapper sw(std::span<u8>(again), StateWrapper::Mode::Write, System::SAVE_STATE_VERSION);
    ASSERT_TRUE(CDROM::DoState(sw));
    again.resize(sw.GetPosition());
  }
  EXPECT_EQ(again, saved);
  EXPECT_GT(saved.size(), 2352u * 4) << "the queued frames are in the state";

  // The rest of sector 300, then the waiting INT1 brings sector 302.
  EXPECT_EQ(Read(0, 2), DG::Pattern(FIRST_LBA, DG::DATA_SIZE)[1000]);
  TakeResponse();
  ASSERT_TRUE(RunUntilInterrupt(2000, 1));
  EXPECT_EQ(Flag(), 1);
  TakeResponse();
  Write(0, 3, 0x80);
  const DG::Bytes expected = DG::Pattern(FIRST_LBA + 2, DG::DATA_SIZE);
  EXPECT_EQ(Read(0, 2), expected[0]);
  EXPECT_EQ(Read(0, 2), expected[1]);
}

} // namespace
