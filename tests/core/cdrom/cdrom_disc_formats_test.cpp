// One disc in every image format that can hold it: every sector, every Q record and the controller's GetTN and
// GetTD answers against the values the table of contents gives by the disc's own rules.
#include "common/error.h"

#include "core/cdrom/cdrom_harness.h"

#include "support/disc_generator.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{

namespace DG = DiscGenerator;
using namespace CDROMTest;
using ::testing::ElementsAre;

// The mixed-mode disc: a Mode 1 data track of 300 sectors at LBA 150, two seconds of silence, an audio track of
// 200 sectors, and straight after it a second audio track of 160 sectors.
constexpr u32 DATA_SECTORS = 300;
constexpr u32 AUDIO2_SECTORS = 200;
constexpr u32 AUDIO3_SECTORS = 160;
constexpr u32 TRACK1_START = 150;
constexpr u32 TRACK2_START = TRACK1_START + DATA_SECTORS + 150; // 600
constexpr u32 TRACK3_START = TRACK2_START + AUDIO2_SECTORS;     // 800
constexpr u32 MIXED_LEAD_OUT = TRACK3_START + AUDIO3_SECTORS;   // 960
// The data track alone: the lead-out follows it at once.
constexpr u32 DATA_LEAD_OUT = TRACK1_START + DATA_SECTORS; // 450

// How a format fills what its files do not store.
enum class Pregap
{
  Silent,  // track 1's pregap is stored nowhere and reads as zeros
  FileRaw, // the pregap reads the file's first sectors as they are stored (raw bin, ECM)
  FileIso, // the pregap reads the file's first 2048-byte sectors, rebuilt at the pregap's own address
};

struct Form
{
  std::string name;
  std::string path;
  Pregap pregap = Pregap::Silent;
  bool q_with_adr = false; // the format's table carries ADR 1 in Q's control byte
};

class CDROMDiscFormatsTest : public Harness
{
protected:
  std::string Dir(const std::string& name)
  {
    const std::string dir = m_dir.Join(name);
    std::filesystem::create_directories(dir);
    return dir;
  }

  // The expected sectors and Q of a form: the disc's, with track 1's pregap as the format fills it.
  static void Expected(const Form& form, const DG::CueDisc& disc, u32 lba, DG::Sector* sector, DG::SubQ* q)
  {
    *sector = disc.sectors[lba];
    *q = disc.q[lba];
    if (lba < TRACK1_START && form.pregap == Pregap::FileRaw)
    {
      *sector = disc.sectors[TRACK1_START + lba];
    }
    else if (lba < TRACK1_START && form.pregap == Pregap::FileIso)
    {
      *sector = DG::Mode1Sector(lba, &disc.sectors[TRACK1_START + lba][16]);
    }
    if (form.q_with_adr)
    {
      (*q)[0] |= 0x01;
      const u16 crc = DG::QCRC(q->data());
      (*q)[10] = static_cast<u8>(crc >> 8);
      (*q)[11] = static_cast<u8>(crc);
    }
  }

  void ExpectDisc(const Form& form, const DG::CueDisc& disc)
  {
    SCOPED_TRACE(form.name);
    Error error;
    std::unique_ptr<CDImage> image = CDImage::Open(form.path.c_str(), false, &error);
    ASSERT_TRUE(image) << error.GetDescription();
    ASSERT_EQ(image->GetTrackCount(), disc.track_starts.size());

    // Every sector from LBA 0 into the lead-out, read in one run as the drive does.
    ASSERT_TRUE(image->Seek(0u));
    for (u32 lba = 0; lba < disc.sectors.size(); lba++)
    {
      DG::Sector sector;
      CDImage::SubChannelQ q;
      ASSERT_TRUE(image->ReadRawSector(sector.data(), &q)) << lba;
      DG::Sector expected_sector;
      DG::SubQ expected_q;
      Expected(form, disc, lba, &expected_sector, &expected_q);
      ASSERT_EQ(sector, expected_sector) << "LBA " << lba;
      ASSERT_EQ(q.data, expected_q) << "LBA " << lba;
    }

    // The controller's view of the table.
    InsertReady(std::move(image));
    const u32 tracks = static_cast<u32>(disc.track_starts.size());
    EXPECT_THAT(Send(GETTN), ElementsAre(0x02, 0x01, BCD(tracks)));
    for (u32 t = 1; t <= tracks; t++)
    {
      const u32 start = disc.track_starts[t - 1];
      EXPECT_THAT(Send(GETTD, {BCD(t)}), ElementsAre(0x02, BCD(start / 4500), BCD((start / 75) % 60))) << t;
    }
    EXPECT_THAT(Send(GETTD, {0x00}), ElementsAre(0x02, BCD(disc.lead_out / 4500), BCD((disc.lead_out / 75) % 60)));
    EXPECT_THAT(Send(GETTD, {BCD(tracks + 1)}), ElementsAre(0x03, 0x10));
    // A fresh drive for the next form: a swapped disc would show the shell open for a while.
    CDROM::Shutdown();
    CDROM::Initialize();
  }

  // A CloneCD set of the disc: the image holds every sector from LBA 150 to the lead-out, pregaps included.
  std::string WriteCCD(const DG::CueDisc& disc, const std::vector<u32>& pregaps, const std::string& dir)
  {
    std::string control =
        "[CloneCD]\nVersion=3\n[Disc]\nTocEntries=" + std::to_string(disc.track_starts.size() + 3) + "\nSessions=1\n";
    u32 entry = 0;
    const auto add_entry = [&](const std::string& point, u32 plba, bool data)
    {
      control += "[Entry " + std::to_string(entry++) + "]\nSession=1\nPoint=" + point +
                 "\nADR=0x01\nControl=" + (data ? "0x04" : "0x00") + "\nPLBA=" + std::to_string(plba) + "\n";
    };
    add_entry("0xa0", 0, true);
    add_entry("0xa1", 0, false);
    add_entry("0xa2", disc.lead_out - 150, false);
    for (size_t t = 0; t < disc.track_starts.size(); t++)
      add_entry("0x0" + std::to_string(t + 1), disc.track_starts[t] - 150, t == 0);
    for (size_t t = 0; t < disc.track_starts.size(); t++)
    {
      control += "[TRACK " + std::to_string(t + 1) + "]\nMODE=" + ((t == 0) ? "1" : "0") + "\n";
      if (t > 0 && pregaps[t] > 0)
        control += "INDEX 0=" + std::to_string(disc.track_starts[t] - 150 - pregaps[t]) + "\n";
      control += "INDEX 1=" + std::to_string(disc.track_starts[t] - 150) + "\n";
    }
    DG::Bytes img;
    for (u32 lba = 150; lba < disc.lead_out; lba++)
      img.insert(img.end(), disc.sectors[lba].begin(), disc.sectors[lba].end());
    DG::WriteFile(dir + "/game.img", img);
    DG::WriteFile(dir + "/game.ccd", std::string_view(control));
    return dir + "/game.ccd";
  }

  TempDir m_dir;
};

TEST_F(CDROMDiscFormatsTest, ADataTrackAndTwoAudioTracks)
{
  // Several files: the audio track's pregap is a PREGAP command, the last track a WAVE file.
  DG::CueDisc multi = DG::MakeCueDisc({{"data.bin", "MODE1/2352", DATA_SECTORS},
                                       {"track2.bin", "AUDIO", AUDIO2_SECTORS, 0, 150},
                                       {"track3.bin", "AUDIO", AUDIO3_SECTORS}});
  // One file: the pregap before the first audio track is implied, none before the next.
  const DG::CueDisc single = DG::MakeCueDisc({{"game.bin", "MODE1/2352", DATA_SECTORS},
                                              {"game.bin", "AUDIO", AUDIO2_SECTORS},
                                              {"game.bin", "AUDIO", AUDIO3_SECTORS}});
  ASSERT_THAT(multi.track_starts, ElementsAre(TRACK1_START, TRACK2_START, TRACK3_START));
  ASSERT_EQ(multi.lead_out, MIXED_LEAD_OUT);
  ASSERT_EQ(single.track_starts, multi.track_starts);
  ASSERT_EQ(single.sectors, multi.sectors);
  ASSERT_EQ(single.q, multi.q);

  const std::string multi_dir = Dir("multi");
  const std::string wave_line = "FILE \"track3.bin\" BINARY";
  multi.sheet.replace(multi.sheet.find(wave_line), wave_line.size(), "FILE \"track3.wav\" WAVE");
  DG::WriteFile(multi_dir + "/track3.wav", DG::MakeWave(multi.files[2].second));
  multi.files.pop_back();
  const std::string multi_cue = DG::WriteCueDisc(multi_dir, multi);
  const std::string single_cue = DG::WriteCueDisc(Dir("single"), single);
  DG::WriteFile(m_dir.Join("game.m3u"), std::string_view("multi/game.cue\n"));

  std::vector<Form> forms = {
      {"cue, bin and wav", multi_cue},
      {"single-file cue", single_cue},
      {"m3u", m_dir.Join("game.m3u")},
      {"ccd", WriteCCD(single, {150, 150, 0}, Dir("ccd")), Pregap::Silent, true},
  };
  if (DG::HaveChdman())
  {
    // chdman takes the pregap from the PREGAP command; of the single-file sheet it implies none before track 2.
    DG::MakeChd(multi_cue, Dir("chd") + "/game.chd");
    forms.push_back({"chd", m_dir.Join("chd/game.chd")});
  }
  for (const Form& form : forms)
    ExpectDisc(form, single);
}

TEST_F(CDROMDiscFormatsTest, TheDataTrackAlone)
{
  const DG::CueDisc disc = DG::MakeCueDisc({{"game.bin", "MODE1/2352", DATA_SECTORS}});
  ASSERT_EQ(disc.lead_out, DATA_LEAD_OUT);
  const std::string cue = DG::WriteCueDisc(Dir("cue"), disc);
  const DG::Bytes& bin = disc.files[0].second;
  DG::Bytes iso;
  for (u32 s = 0; s < DATA_SECTORS; s++)
    iso.insert(iso.end(), bin.begin() + s * 2352 + 16, bin.begin() + s * 2352 + 16 + 2048);
  const std::string dir = Dir("flat");
  DG::WriteFile(dir + "/game.bin", bin);
  DG::WriteFile(dir + "/game.iso", iso);
  DG::WriteFile(dir + "/game.ecm", DG::MakeEcm(bin, std::vector<DG::EcmKind>(DATA_SECTORS, DG::EcmKind::Mode1)));

  std::vector<Form> forms = {
      {"cue", cue},
      {"bin", dir + "/game.bin", Pregap::FileRaw},
      {"iso", dir + "/game.iso", Pregap::FileIso},
      {"ecm", dir + "/game.ecm", Pregap::FileRaw},
  };
  if (DG::HaveChdman())
  {
    DG::MakeChd(cue, Dir("chd") + "/game.chd");
    forms.push_back({"chd", m_dir.Join("chd/game.chd")});
  }
  for (const Form& form : forms)
    ExpectDisc(form, disc);
}

// A plain 2048-byte ISO of 536 sectors: its lead-out begins at 150 + 536 = 686 sectors, 00:09 into the disc.
TEST_F(CDROMDiscFormatsTest, AnIsoAnswersWhereItsLeadOutBegins)
{
  DG::Bytes iso;
  for (u32 s = 0; s < 536; s++)
  {
    const DG::Bytes sector = DG::Pattern(s, 2048);
    iso.insert(iso.end(), sector.begin(), sector.end());
  }
  const std::string path = m_dir.Join("game.iso");
  DG::WriteFile(path, iso);
  Error error;
  std::unique_ptr<CDImage> image = CDImage::Open(path.c_str(), false, &error);
  ASSERT_TRUE(image) << error.GetDescription();
  InsertReady(std::move(image));
  EXPECT_THAT(Send(GETTD, {0x00}), ElementsAre(0x02, 0x00, 0x09));
  EXPECT_THAT(Send(GETTD, {0x01}), ElementsAre(0x02, 0x00, 0x02));
}

} // namespace
