#include "libretro/loaded_core.h"

#include "programs/cdrom_lid/cdrom_lid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

const std::string DISC_DIR = std::string(QB_TEST_PROGRAMS_DIR) + "/demo/disc";

class LibretroDiskControlTest : public LoadedCoreTest
{
protected:
  const retro_disk_control_ext_callback& dc() const { return m_fe.disk_control; }

  std::string Label(unsigned index)
  {
    char buffer[64] = {};
    return dc().get_image_label(index, buffer, sizeof(buffer)) ? std::string(buffer) : std::string("<none>");
  }

  // The booted game's serial reaches the log when its cheat database codes are looked up.
  bool Booted(const char* serial) const { return HasLogContaining(std::string("cheat database codes for ") + serial); }

  bool WarnedAbout(const std::string& text) const
  {
    for (const TestFrontend::LogLine& line : m_fe.log)
    {
      if (line.level == RETRO_LOG_WARN && line.text.find(text) != std::string::npos)
        return true;
    }
    return false;
  }
};

TEST_F(LibretroDiskControlTest, InterfaceIsHandedOverAtSetEnvironment)
{
  EXPECT_TRUE(m_fe.HasRequest(RETRO_ENVIRONMENT_SET_DISK_CONTROL_EXT_INTERFACE));
  EXPECT_FALSE(m_fe.HasRequest(RETRO_ENVIRONMENT_SET_DISK_CONTROL_INTERFACE));
  ASSERT_NE(dc().set_eject_state, nullptr);
  ASSERT_NE(dc().get_image_label, nullptr);

  // Without a system everything but the stored values answers false or 0.
  EXPECT_FALSE(dc().set_eject_state(true));
  EXPECT_FALSE(dc().get_eject_state());
  EXPECT_EQ(dc().get_image_index(), 0u);
  EXPECT_FALSE(dc().set_image_index(0));
  EXPECT_EQ(dc().get_num_images(), 0u);
  EXPECT_FALSE(dc().replace_image_index(0, nullptr));
  EXPECT_FALSE(dc().add_image_index());
  EXPECT_EQ(Label(0), "<none>");
}

TEST_F(LibretroDiskControlTest, PlaylistDiscsSwitchWhenTheTrayCloses)
{
  QB_REQUIRE_TEST_PROGRAMS();
  const std::string m3u = DISC_DIR + "/multi/discs.m3u";

  // The frontend names the third disc before loading.
  EXPECT_TRUE(dc().set_initial_image(2, m3u.c_str()));
  ASSERT_TRUE(Load(m3u)) << LogText();
  EXPECT_FALSE(WarnedAbout("initial disc")) << LogText();
  EXPECT_EQ(dc().get_num_images(), 3u);
  EXPECT_EQ(dc().get_image_index(), 2u);
  EXPECT_EQ(Label(0), "disc1");
  EXPECT_EQ(Label(2), "disc3");
  EXPECT_EQ(Label(3), "<none>");
  Run(5);
  EXPECT_TRUE(Booted("DISC3EXE")) << LogText();
  EXPECT_FALSE(Booted("DISC1EXE"));

  // The path is the content file for every index; a length of 0 writes nothing.
  char path[512];
  ASSERT_TRUE(dc().get_image_path(1, path, sizeof(path)));
  EXPECT_EQ(std::string(path), m3u);
  char small[4];
  ASSERT_TRUE(dc().get_image_path(0, small, sizeof(small)));
  EXPECT_EQ(std::string(small), m3u.substr(0, 3));
  char untouched[2] = {'x', 'y'};
  EXPECT_FALSE(dc().get_image_path(0, untouched, 0));
  EXPECT_FALSE(dc().get_image_label(0, untouched, 0));
  EXPECT_EQ(untouched[0], 'x');
  EXPECT_EQ(untouched[1], 'y');

  // Choosing an image needs the tray open.
  EXPECT_FALSE(dc().set_image_index(0));
  EXPECT_EQ(dc().get_image_index(), 2u);

  ASSERT_TRUE(dc().set_eject_state(true));
  EXPECT_TRUE(dc().get_eject_state());
  EXPECT_EQ(dc().get_image_index(), 2u);
  EXPECT_FALSE(dc().set_image_index(3));
  ASSERT_TRUE(dc().set_image_index(0));
  EXPECT_EQ(dc().get_image_index(), 0u);
  m_fe.log.clear();
  ASSERT_TRUE(dc().set_eject_state(false));
  EXPECT_FALSE(dc().get_eject_state());
  EXPECT_EQ(dc().get_image_index(), 0u);

  // The first disc is in the drive, and the next frame runs with it.
  EXPECT_TRUE(HasLogContaining("Switched to sub-image disc1 (1) in 'discs'.")) << LogText();
  EXPECT_TRUE(HasLogContaining("Inserting new media")) << LogText();
  const size_t frames = m_fe.frames.size();
  Run(1);
  EXPECT_EQ(m_fe.frames.size(), frames + 1);

  // Closing with the pending index equal to the current one switches nothing.
  m_fe.log.clear();
  ASSERT_TRUE(dc().set_eject_state(true));
  ASSERT_TRUE(dc().set_eject_state(false));
  Run(1);
  EXPECT_FALSE(HasLogContaining("Switched to sub-image")) << LogText();
  EXPECT_EQ(dc().get_image_index(), 0u);
}

// An initial image the frontend remembered for other content, or one the content does not have, is not a reason to
// refuse the content: it starts with its first disc.
TEST_F(LibretroDiskControlTest, UnusableInitialImageStartsWithTheFirstDisc)
{
  QB_REQUIRE_TEST_PROGRAMS();
  const std::string m3u = DISC_DIR + "/multi/discs.m3u";
  const std::string cue = DISC_DIR + "/demo.cue";
  struct Case
  {
    const char* what;
    std::string content;
    unsigned index;
    std::string path;
    const char* serial;
    const char* warning;
  };
  const Case cases[] = {
      {"index of other content", m3u, 2, DISC_DIR + "/other.m3u", "DISC1EXE", "the content is"},
      {"past the playlist", m3u, 5, m3u, "DISC1EXE", "holds 3 disc(s)"},
      {"equal to the disc count", m3u, 3, m3u, "DISC1EXE", "holds 3 disc(s)"},
      {"second disc of a single disc", cue, 1, cue, "DEMOEXE", "holds 1 disc(s)"},
      {"without a path", m3u, 1, "", "DISC1EXE", "the content is"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    m_fe.log.clear();
    ASSERT_TRUE(dc().set_initial_image(c.index, c.path.empty() ? nullptr : c.path.c_str()));
    ASSERT_TRUE(Load(c.content)) << LogText();
    EXPECT_TRUE(WarnedAbout("Ignoring initial disc " + std::to_string(c.index + 1))) << LogText();
    EXPECT_TRUE(WarnedAbout(c.warning)) << LogText();
    EXPECT_EQ(dc().get_image_index(), 0u);
    Run(5);
    EXPECT_TRUE(Booted(c.serial)) << LogText();
    Unload();
  }
}

// What the frontend chose for one content ends with it: after a game started from its third disc is unloaded, the
// next content (a single disc, then the same playlist) starts from its first disc without a word, with the tray
// closed.
TEST_F(LibretroDiskControlTest, InitialImageAndTrayEndAtUnload)
{
  QB_REQUIRE_TEST_PROGRAMS();
  const std::string m3u = DISC_DIR + "/multi/discs.m3u";
  ASSERT_TRUE(dc().set_initial_image(2, m3u.c_str()));
  ASSERT_TRUE(Load(m3u)) << LogText();
  EXPECT_EQ(dc().get_image_index(), 2u);
  ASSERT_TRUE(dc().set_eject_state(true));
  ASSERT_TRUE(dc().set_image_index(1));
  Unload();

  for (const std::string& content : {DISC_DIR + "/demo.cue", m3u})
  {
    SCOPED_TRACE(content);
    m_fe.log.clear();
    ASSERT_TRUE(Load(content)) << LogText();
    EXPECT_FALSE(WarnedAbout("initial disc")) << LogText();
    EXPECT_FALSE(dc().get_eject_state());
    EXPECT_EQ(dc().get_image_index(), 0u);
    Run(5);
    EXPECT_TRUE(Booted(content == m3u ? "DISC1EXE" : "DEMOEXE")) << LogText();
    Unload();
  }
}

TEST_F(LibretroDiskControlTest, SingleDiscCountsOne)
{
  QB_REQUIRE_TEST_PROGRAMS();
  ASSERT_TRUE(Load(DISC_DIR + "/demo.cue")) << LogText();
  EXPECT_EQ(dc().get_num_images(), 1u);
  EXPECT_EQ(dc().get_image_index(), 0u);
  EXPECT_EQ(Label(0), "<none>");

  ASSERT_TRUE(dc().set_eject_state(true));
  EXPECT_TRUE(dc().set_image_index(0));
  EXPECT_FALSE(dc().set_image_index(1));
  EXPECT_TRUE(dc().set_eject_state(false));
  EXPECT_EQ(dc().get_image_index(), 0u);
  Run(2);
  EXPECT_EQ(m_fe.frames.size(), 2u);
}

// The tray of a single disc is the drive's lid: a program that asks the player to open and close it sees the lid
// open in the drive's status, then closed with the motor running again, and goes on.
TEST_F(LibretroDiskControlTest, TrayOfOneDiscOpensAndClosesTheLid)
{
  QB_REQUIRE_TEST_PROGRAMS();
  ASSERT_TRUE(Load(std::string(QB_TEST_PROGRAMS_DIR) + "/cdrom_lid/disc/lid.cue")) << LogText();
  for (unsigned frame = 0; frame < 600 && RamWord(CDROM_LID_READY_ADDR) != CDROM_LID_READY_VALUE; frame++)
    Run(1);
  ASSERT_EQ(RamWord(CDROM_LID_READY_ADDR), CDROM_LID_READY_VALUE);

  ASSERT_TRUE(dc().set_eject_state(true));
  Run(60);
  EXPECT_EQ(RamWord(CDROM_LID_OPEN_RECORD + CD_RECORD_FLAG), 5u) << "the open lid is an error interrupt";
  EXPECT_EQ(RamWord(CDROM_LID_STATS_COUNT_ADDR), 2u);
  EXPECT_EQ(RamWord(CDROM_LID_STATS_ADDR) & 0xFFFFu, 0x1012u) << "shell open with the motor running, then stopped";
  EXPECT_NE(RamWord(CDROM_LID_DONE_ADDR), CDROM_LID_DONE_VALUE);

  ASSERT_TRUE(dc().set_eject_state(false));
  for (unsigned frame = 0; frame < 600 && RamWord(CDROM_LID_DONE_ADDR) != CDROM_LID_DONE_VALUE; frame++)
    Run(1);
  ASSERT_EQ(RamWord(CDROM_LID_DONE_ADDR), CDROM_LID_DONE_VALUE) << "the lid closed and the motor runs";
  EXPECT_EQ(RamWord(CDROM_LID_STATS_COUNT_ADDR), 4u);
  EXPECT_EQ(RamWord(CDROM_LID_STATS_ADDR), 0x02001012u);
}

} // namespace
