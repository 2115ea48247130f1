/*
 * These tests check that the hasher's MD5 digests cover the right sectors and that the same disc
 * reads identically from several image formats. Discs come from a generator that keeps each sector
 * and Q frame in memory. The expected digests are computed from that memory, while the hasher
 * reads the files written to a temporary folder. The format fixture writes one disc in several
 * forms, opens each next to a cue reference, and compares tables, sectors, Q and hashes, with
 * layout flags saying where a form may differ. The last test covers the text form of a hash.
 */
#include "util/cd_image/cd_image_hasher.h"

#include "common/error.h"
#include "common/md5_digest.h"
#include "common/progress_callback.h"

#include "util/cd_image/cd_image.h"

#include "support/disc_generator.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{

namespace DG = DiscGenerator;

// The MD5 of the generator's sectors from first to last (exclusive), computed here.
CDImageHasher::Hash MD5Of(const DG::CueDisc& disc, const std::vector<std::pair<u32, u32>>& ranges)
{
  // One digest runs over all ranges in the order given, so several ranges hash as if their sectors
  // were joined end to end. Each range is half open: {150, 450} covers 300 sectors, LBA 150 to
  // 449.
  MD5Digest digest;
  for (const auto& [first, last] : ranges)
  {
    for (u32 lba = first; lba < last; lba++)
      digest.Update(disc.sectors[lba].data(), 2352);
  }
  CDImageHasher::Hash hash;
  digest.Final(hash);
  return hash;
}

// Counts progress updates and keeps error messages, so that a test can bound the first and compare
// the second word for word.
class CountingProgress final : public ProgressCallback
{
public:
  // The call is passed on after counting, so the base class still keeps its own progress state.
  void SetProgressValue(u32 value) override
  {
    values++;
    ProgressCallback::SetProgressValue(value);
  }
  void ModalError(const std::string_view message) override { errors.emplace_back(message); }

  u32 values = 0;
  std::vector<std::string> errors;
};

TEST(CDImageHasher, TracksAndTheWholeDisc)
{
  TempDir dir;
  // Track 1 data, track 2 audio with a stored pregap, track 3 audio without one (a data disc's later file gets no
  // implied pregap).
  const DG::CueDisc disc = DG::MakeCueDisc(
      {{"game.bin", "MODE2/2352", 300}, {"game.bin", "AUDIO", 250, 30}, {"track3.bin", "AUDIO", 40, 0, 0}});
  std::unique_ptr<CDImage> image = CDImage::Open(DG::WriteCueDisc(dir.path(), disc).c_str(), false, nullptr);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->GetTrackCount(), 3u);
  // Track 3 must have no index 0, or the range expected for it below would have to start before
  // its index 1.
  EXPECT_EQ(image->GetTrackIndexLength(3, 0), 0u);

  // Track 1 fills LBA 150 to 449. Track 2's 250 stored sectors include its 30 of pregap, so t2 is
  // 480 and t3 is 700, with the lead-out at 740. Track 2 is therefore hashed from 450, pregap
  // included, while track 1's pregap is left out.
  const u32 t2 = disc.track_starts[1];
  const u32 t3 = disc.track_starts[2];
  CDImageHasher::Hash hash;
  ASSERT_TRUE(CDImageHasher::GetTrackHash(image.get(), 1, &hash, nullptr));
  EXPECT_EQ(hash, MD5Of(disc, {{150, 450}}));
  ASSERT_TRUE(CDImageHasher::GetTrackHash(image.get(), 2, &hash, nullptr));
  EXPECT_EQ(hash, MD5Of(disc, {{t2 - 30, t3}}));
  ASSERT_TRUE(CDImageHasher::GetTrackHash(image.get(), 3, &hash, nullptr));
  EXPECT_EQ(hash, MD5Of(disc, {{t3, disc.lead_out}}));

  // The whole-disc hash covers LBA 150 to 739, which is 590 sectors. The limit below works out at
  // 522, so a hasher that reported progress after each sector would fail it.
  CountingProgress progress;
  ASSERT_TRUE(CDImageHasher::GetImageHash(image.get(), &hash, &progress));
  EXPECT_EQ(hash, MD5Of(disc, {{150, disc.lead_out}}));
  EXPECT_TRUE(progress.errors.empty());
  // About 100 updates per index at most: 5 indices hashed, a few more for the tracks.
  EXPECT_LE(progress.values, 5u * 102 + 3 * 3 + 3);
}

TEST(CDImageHasher, AFailedReadIsReported)
{
  TempDir dir;
  const DG::CueDisc disc = DG::MakeCueDisc({{"game.bin", "MODE2/2352", 20}});
  const std::string cue = DG::WriteCueDisc(dir.path(), disc);
  std::unique_ptr<CDImage> image = CDImage::Open(cue.c_str(), false, nullptr);
  ASSERT_TRUE(image);
  // The file is cut only after the image is open, so the failure comes from a read during hashing
  // and not from Open. Ten sectors remain, LBA 150 to 159, which makes 160 the first one that
  // cannot be read.
  std::filesystem::resize_file(dir.Join("game.bin"), 2352 * 10);

  CountingProgress progress;
  CDImageHasher::Hash hash{};
  // The hash is initialised so that the comparison after the failure is well defined: a failed
  // call has to leave the caller's buffer as it was.
  const CDImageHasher::Hash untouched = hash;
  EXPECT_FALSE(CDImageHasher::GetTrackHash(image.get(), 1, &hash, &progress));
  EXPECT_EQ(hash, untouched);
  ASSERT_EQ(progress.errors.size(), 1u);
  EXPECT_EQ(progress.errors[0], "Failed to read sector 160 from image");
}

// One disc in every format that can hold it: the same table of contents, raw sectors, Q and hashes. The expected
// digests come from the generator's sectors, never from the hasher.
class CDImageFormatsTest : public ::testing::Test
{
protected:
  // What a format stores besides the sectors.
  enum Layout : u8
  {
    // The values are separate bits and may be combined, as LengthFromIndex1 | NoMode is for the
    // MDS forms of a Mode 1 disc. Flat is tested first and skips the table and Q checks, so the
    // other bits have no effect beside it.
    Full = 0,
    NoMode = 1,           // no track mode of its own
    LengthFromIndex1 = 2, // a track's length counts from index 1 (its pregap is only an index)
    QWithADR = 4,         // Q's control byte carries the ADR nibble 1
    Flat = 8,             // one track from the file's first sector: no lead-in pregap or Q of its own
  };

  // One written image: the name shown in failure traces, the path to open, and the Layout bits
  // that relax the comparison.
  struct Form
  {
    std::string name;
    std::string path;
    u8 layout;
  };

  // Track t's sectors as the hasher takes them: track 1 from index 1, later tracks with their pregaps.
  static std::vector<std::pair<u32, u32>> TrackRanges(const DG::CueDisc& disc, const std::vector<u32>& pregaps)
  {
    // With starts 150, 600 and 875, pregaps 150, 150 and 75 and a lead-out at 1075, the ranges are
    // {150, 450}, {450, 800} and {800, 1075}. Each track ends where the next one's pregap begins,
    // so the ranges meet without gaps. The first pregap is not used here.
    std::vector<std::pair<u32, u32>> ranges;
    for (size_t t = 0; t < disc.track_starts.size(); t++)
    {
      const u32 first = (t == 0) ? disc.track_starts[0] : disc.track_starts[t] - pregaps[t];
      const u32 last = (t + 1 < disc.track_starts.size()) ? disc.track_starts[t + 1] - pregaps[t + 1] : disc.lead_out;
      ranges.emplace_back(first, last);
    }
    return ranges;
  }

  // Opens one form and checks it against the cue image's table and the generator's sectors. A
  // failed ASSERT leaves only this function, so the caller's loop still goes on to the next form.
  static void ExpectSameDisc(const Form& form, CDImage& reference, const DG::CueDisc& disc,
                             const std::vector<u32>& pregaps)
  {
    SCOPED_TRACE(form.name);
    Error error;
    std::unique_ptr<CDImage> image = CDImage::Open(form.path.c_str(), false, &error);
    ASSERT_TRUE(image) << error.GetDescription();

    ASSERT_EQ(image->GetTrackCount(), reference.GetTrackCount());
    // A flat image has no table worth comparing, so only its sectors are checked. The seek is
    // relative to track 1, which avoids relying on the LBA at which such an image places its first
    // sector.
    if (form.layout & Flat)
    {
      // The track's sectors from its index 1 on.
      ASSERT_TRUE(image->Seek(1, CDImage::Position{0, 0, 0}));
      for (u32 lba = disc.track_starts[0]; lba < disc.lead_out; lba++)
      {
        std::array<u8, 2352> sector;
        ASSERT_TRUE(image->ReadRawSector(sector.data(), nullptr)) << lba;
        ASSERT_EQ(sector, disc.sectors[lba]) << lba;
      }
    }
    else
    {
      EXPECT_EQ(image->GetLBACount(), disc.lead_out);
      // Tracks are numbered from 1, and the same number is used to look up the track in both
      // images.
      for (u32 t = 1; t <= reference.GetTrackCount(); t++)
      {
        SCOPED_TRACE(t);
        const CDImage::Track& a = image->GetTrack(t);
        const CDImage::Track& b = reference.GetTrack(t);
        const u8 track = static_cast<u8>(t);
        EXPECT_EQ(a.start_lba, b.start_lba);
        // Only the high nibble holds the control bits. The low one is masked off because a
        // QWithADR form may carry ADR 1 there.
        EXPECT_EQ(a.control & 0xF0, b.control & 0xF0);
        // For track 2 of the three-track disc, index 1 runs from LBA 600 to 799, so a
        // LengthFromIndex1 form has to report 200, without the 150 sectors of pregap.
        EXPECT_EQ(a.length, (form.layout & LengthFromIndex1) ? reference.GetTrackIndexLength(track, 1) : b.length);
        if (!(form.layout & NoMode))
        {
          EXPECT_EQ(a.mode, b.mode);
        }
        for (u8 i = 0; i < 2; i++)
        {
          EXPECT_EQ(image->GetTrackIndexPosition(track, i), reference.GetTrackIndexPosition(track, i));
          EXPECT_EQ(image->GetTrackIndexLength(track, i), reference.GetTrackIndexLength(track, i));
        }
      }

      // Reading starts at LBA 0 so that the first pregap is compared as well. There is one seek
      // only: each read has to move the position on by one sector, or the next comparison fails.
      ASSERT_TRUE(image->Seek(0u));
      for (u32 lba = 0; lba < disc.lead_out; lba++)
      {
        std::array<u8, 2352> sector;
        CDImage::SubChannelQ q;
        ASSERT_TRUE(image->ReadRawSector(sector.data(), &q)) << lba;
        ASSERT_EQ(sector, disc.sectors[lba]) << lba;
        DG::SubQ expected = disc.q[lba];
        // The generator's Q has no ADR nibble, so the expected frame is adjusted for forms that
        // store one: a first byte of 0x40 becomes 0x41. The CRC covers that byte and has to be
        // computed again, then stored high byte first in bytes 10 and 11.
        if (form.layout & QWithADR)
        {
          expected[0] |= 0x01;
          const u16 crc = DG::QCRC(expected.data());
          expected[10] = static_cast<u8>(crc >> 8);
          expected[11] = static_cast<u8>(crc);
        }
        ASSERT_EQ(q.data, expected) << lba;
      }
    }

    CDImageHasher::Hash hash;
    ASSERT_TRUE(CDImageHasher::GetImageHash(image.get(), &hash, nullptr));
    // This holds for every form, flat ones included: the image hash starts at track 1's index 1
    // and takes in the pregaps of later tracks.
    EXPECT_EQ(hash, MD5Of(disc, {{150, disc.lead_out}}));
    const std::vector<std::pair<u32, u32>> ranges = TrackRanges(disc, pregaps);
    for (u32 t = 1; t <= image->GetTrackCount(); t++)
    {
      ASSERT_TRUE(CDImageHasher::GetTrackHash(image.get(), static_cast<u8>(t), &hash, nullptr));
      EXPECT_EQ(hash, MD5Of(disc, {ranges[t - 1]})) << "track " << t;
    }
  }

  // The CloneCD set of a disc whose tracks share one file from LBA 150 on.
  std::string WriteCCD(const DG::CueDisc& disc, const std::vector<u32>& pregaps, bool audio_after_first,
                       const std::string& track1_mode)
  {
    // The entry count is the number of tracks plus three, for the points a0, a1 and a2 written
    // ahead of the tracks. Three tracks give 6.
    std::string control =
        "[CloneCD]\nVersion=3\n[Disc]\nTocEntries=" + std::to_string(disc.track_starts.size() + 3) + "\nSessions=1\n";
    u32 entry = 0;
    // Entries are numbered in the order of the calls. The control value is written as a decimal
    // digit after "0x0", so it must stay below 10; the calls here pass 0 or 4, for audio and data.
    const auto add_entry = [&](const std::string& point, u32 plba, u32 control_nibble)
    {
      control += "[Entry " + std::to_string(entry++) + "]\nSession=1\nPoint=" + point + "\nADR=0x01\nControl=0x0" +
                 std::to_string(control_nibble) + "\nPLBA=" + std::to_string(plba) + "\n";
    };
    add_entry("0xa0", 0, 4);
    add_entry("0xa1", 0, 0);
    // PLBA values count from LBA 150, so a lead-out at 1075 is written as 925.
    add_entry("0xa2", disc.lead_out - 150, 0);
    for (size_t t = 0; t < disc.track_starts.size(); t++)
      add_entry(fmt::format("0x{:02x}", t + 1), disc.track_starts[t] - 150, (t > 0 && audio_after_first) ? 0 : 4);
    for (size_t t = 0; t < disc.track_starts.size(); t++)
    {
      // The caller's mode applies to track 1 only; later tracks are written as mode 0, which is
      // audio.
      control += "[TRACK " + std::to_string(t + 1) + "]\nMODE=" + ((t == 0) ? track1_mode : "0") + "\n";
      // Track 1 gets no INDEX 0 because its pregap lies before the first sector of the file, and
      // the unsigned subtraction would wrap below zero. For track 2 at LBA 600 with a pregap of
      // 150, INDEX 0 is 300 and INDEX 1 is 450.
      if (t > 0)
        control += "INDEX 0=" + std::to_string(disc.track_starts[t] - 150 - pregaps[t]) + "\n";
      control += "INDEX 1=" + std::to_string(disc.track_starts[t] - 150) + "\n";
    }
    // Only the disc's first file is written as the image, so all its tracks have to share that
    // file.
    DG::WriteFile(m_dir.Join("ccd/game.img"), disc.files[0].second);
    DG::WriteFile(m_dir.Join("ccd/game.ccd"), std::string_view(control));
    return m_dir.Join("ccd/game.ccd");
  }

  std::vector<Form> MdsForms(const DG::CueDisc& disc, const std::vector<u32>& pregaps, bool audio_after_first)
  {
    std::vector<DG::MdsTrack> tracks;
    for (size_t t = 0; t < disc.track_starts.size(); t++)
    {
      // The length passed on stops before the next track's pregap and excludes the track's own:
      // starts of 150, 600 and 875 give lengths of 300, 200 and 200.
      const u32 end = (t + 1 < disc.track_starts.size()) ? disc.track_starts[t + 1] - pregaps[t + 1] : disc.lead_out;
      tracks.push_back({t > 0 && audio_after_first, disc.track_starts[t], pregaps[t], end - disc.track_starts[t]});
    }
    std::vector<Form> forms;
    // The same tracks are written twice, with sectors of 2352 bytes and with 96 bytes of
    // subchannel data after each one, 2448 in all.
    for (const bool subchannel : {false, true})
    {
      const std::string base = m_dir.Join(subchannel ? "mds/sub" : "mds/plain");
      DG::WriteFile(base + ".mds", DG::MakeMds(tracks, subchannel));
      DG::WriteFile(base + ".mdf", DG::MakeMdf(tracks, disc.sectors, disc.q, subchannel));
      forms.push_back({subchannel ? "mds 2448" : "mds 2352", base + ".mds", LengthFromIndex1});
    }
    return forms;
  }

  // Creates the folder itself, since SetUp does not make one for the cue set.
  std::string WriteCue(const DG::CueDisc& disc, const std::string& subdir)
  {
    std::filesystem::create_directories(m_dir.Join(subdir));
    return DG::WriteCueDisc(m_dir.Join(subdir), disc);
  }

  void SetUp() override
  {
    // Several sets use the same base name, game, so separate folders keep their files apart.
    for (const char* sub : {"ccd", "mds", "chd", "single"})
      std::filesystem::create_directories(m_dir.Join(sub));
  }

  TempDir m_dir;
};

TEST_F(CDImageFormatsTest, ADataTrackAndTwoAudioTracksWithPregaps)
{
  // These must agree with the pregaps given to the generator below. The first is track 1's 150
  // sectors, which no file stores.
  const std::vector<u32> pregaps = {150, 150, 75};
  const DG::CueDisc disc = DG::MakeCueDisc(
      {{"game.bin", "MODE2/2352", 300}, {"game.bin", "AUDIO", 350, 150}, {"game.bin", "AUDIO", 275, 75}});
  const std::string cue = WriteCue(disc, "cue");
  // The cue image is the reference for the table only. Sectors, Q and hashes are compared with the
  // generator, so the cue form in the list is tested too.
  std::unique_ptr<CDImage> reference = CDImage::Open(cue.c_str(), false, nullptr);
  ASSERT_TRUE(reference);
  ASSERT_EQ(reference->GetTrackCount(), 3u);

  std::vector<Form> forms = {{"cue", cue, Full}, {"ccd", WriteCCD(disc, pregaps, true, "2"), QWithADR}};
  for (const Form& form : MdsForms(disc, pregaps, true))
    forms.push_back(form);
  // The CHD form needs an external tool. Without it the form is left out and the test still runs
  // on the others.
  if (DG::HaveChdman())
  {
    DG::MakeChd(cue, m_dir.Join("chd/game.chd"));
    forms.push_back({"chd", m_dir.Join("chd/game.chd"), Full});
  }
  for (const Form& form : forms)
    ExpectSameDisc(form, *reference, disc, pregaps);
}

TEST_F(CDImageFormatsTest, OneMode1DataTrack)
{
  // 300 sectors of 2048 bytes are not a whole number of raw sectors, so the ISO form reads as cooked.
  const std::vector<u32> pregaps = {150};
  const DG::CueDisc disc = DG::MakeCueDisc({{"game.bin", "MODE1/2352", 300}});
  const std::string cue = WriteCue(disc, "cue");
  std::unique_ptr<CDImage> reference = CDImage::Open(cue.c_str(), false, nullptr);
  ASSERT_TRUE(reference);

  const DG::Bytes& bin = disc.files[0].second;
  DG::Bytes iso;
  // A raw Mode 1 sector has 12 bytes of sync and 4 of header before its 2048 bytes of data. Sector
  // 1 contributes bytes 2368 to 4415 of the bin. The rest is dropped, so the ISO form passes only
  // if the reader rebuilds it exactly.
  for (size_t s = 0; s < bin.size() / 2352; s++)
    iso.insert(iso.end(), bin.begin() + s * 2352 + 16, bin.begin() + s * 2352 + 16 + 2048);
  DG::WriteFile(m_dir.Join("single/game.iso"), iso);
  DG::WriteFile(m_dir.Join("single/game.bin"), bin);
  DG::WriteFile(m_dir.Join("single/game.ecm"), DG::MakeEcm(bin, std::vector<DG::EcmKind>(300, DG::EcmKind::Mode1)));

  std::vector<Form> forms = {{"cue", cue, Full},
                             {"bin", m_dir.Join("single/game.bin"), Flat},
                             {"iso", m_dir.Join("single/game.iso"), Flat},
                             {"ecm", m_dir.Join("single/game.ecm"), Flat},
                             {"ccd", WriteCCD(disc, pregaps, false, "1"), QWithADR}};
  // The descriptor tells audio from data but not Mode 1 from Mode 2, so the mode check is switched
  // off as well.
  for (const Form& form : MdsForms(disc, pregaps, false))
    forms.push_back({form.name, form.path, static_cast<u8>(LengthFromIndex1 | NoMode)});
  if (DG::HaveChdman())
  {
    DG::MakeChd(cue, m_dir.Join("chd/game.chd"));
    forms.push_back({"chd", m_dir.Join("chd/game.chd"), Full});
  }
  for (const Form& form : forms)
    ExpectSameDisc(form, *reference, disc, pregaps);
}

TEST(CDImageHasher, Text)
{
  CDImageHasher::Hash hash;
  for (u32 i = 0; i < 16; i++)
    hash[i] = static_cast<u8>(i);
  // Bytes 0 to 15 show both the order of the bytes and the leading zero of each pair.
  EXPECT_EQ(CDImageHasher::HashToString(hash), "000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(CDImageHasher::HashFromString("000102030405060708090a0b0c0d0e0f"), hash);
  EXPECT_EQ(CDImageHasher::HashFromString("000102030405060708090A0B0C0D0E0F"), hash);
  // Exactly 32 digits are accepted: 30 and 34, which are 15 and 17 whole bytes, are both refused.
  EXPECT_FALSE(CDImageHasher::HashFromString("000102030405060708090a0b0c0d0e"));
  EXPECT_FALSE(CDImageHasher::HashFromString("000102030405060708090a0b0c0d0e0f10"));
  EXPECT_FALSE(CDImageHasher::HashFromString("zz0102030405060708090a0b0c0d0e0f"));
  // A bad digit in the second place of a pair, and an odd count.
  EXPECT_FALSE(CDImageHasher::HashFromString("000102030405060708090a0b0c0d0e0g"));
  EXPECT_FALSE(CDImageHasher::HashFromString("000102030405060708090a0b0c0d0e0"));
}

} // namespace
