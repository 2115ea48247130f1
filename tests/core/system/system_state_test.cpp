/*
 * Checks how the system writes save states and what it does when it loads them. One group of tests
 * records the device calls instead of letting the devices write, so BuildState can assemble a
 * whole stream by hand to compare with a saved one or to feed to the loader. Another group runs a
 * real test program, saves it, damages chosen bytes that FindAfterMarker locates and loads the
 * result. Two outcomes of failure recur: a load refused at the header leaves the machine alone,
 * while one that fails inside the stream resets it. Tests that compare recorded calls first drop
 * those of the boot, so what remains comes from the save or load itself.
 */
#include "util/state_wrapper.h"

#include "core/cdrom/cdrom.h"
#include "core/seams/link_seams.h"
#include "core/system/system_fixture.h"

#include "programs/state_walk/state_walk.h"
#include "programs/test_programs.h"
#include "support/log_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{

using Calls = std::vector<std::string>;

// The order matters: saves and loads are compared with this list by equality, and it follows the
// order of the markers in BuildState. The achievements entry has to stay last, because the memory
// state test removes it with pop_back.
const Calls DEVICE_SECTIONS = {
    "CPU::DoState",          "Bus::DoState",         "DMA::DoState", "InterruptController::DoState",
    "GPU::DoState",          "CDROM::DoState",       "Pad::DoState", "Timers::DoState",
    "SPU::DoState",          "MDEC::DoState",        "SIO::DoState", "ParallelPort::DoState",
    "TimingEvents::DoState", "Achievements::DoState"};

Calls OnlyStateCalls(const Calls& calls)
{
  // Keeps the recorded order and drops calls that are not sections, so a save is judged by its
  // sections alone. The load in the first test is compared unfiltered instead, which makes any
  // extra call there a failure.
  Calls ret;
  std::copy_if(calls.begin(), calls.end(), std::back_inserter(ret),
               [](const std::string& call) { return call.ends_with("::DoState"); });
  return ret;
}

bool Contains(const Calls& calls, std::string_view name)
{
  // Matches the whole recorded name and ignores position and repetition. An empty list contains
  // nothing, so an EXPECT_FALSE on this also passes when nothing was recorded.
  return std::find(calls.begin(), calls.end(), name) != calls.end();
}

// What the system itself writes around the device sections, for a stream whose devices write nothing.
struct StreamContents
{
  // The defaults describe a machine that has just booted: frame 1, no internal frame and an
  // overclock of 1/1, which is 100%. A test then changes only the value it is about.
  u32 version = System::SAVE_STATE_VERSION;
  u32 magic = System::SAVE_STATE_MAGIC;
  u32 frame_number = 1;
  u32 internal_frame_number = 0;
  // Has to be filled from the booted machine, as Running does. Otherwise a stream of version 58 or
  // later carries a foreign hash and its load warns of another BIOS.
  BIOS::ImageInfo::Hash bios_hash = {};
  // Kept apart from the version so that a test can build a version 93 stream that lacks the
  // section its version calls for.
  bool parallel_port = true;
  bool overclock_active = false;
  u32 overclock_numerator = 1;
  u32 overclock_denominator = 1;
};

// Writes the layout out independently of the system's own code. For the current version and the
// values of Running, the result has to equal the output of SaveStateToMemory byte for byte, so a
// change to the format must be made here too.
std::vector<u8> BuildState(const StreamContents& c)
{
  std::vector<u8> data(4096);
  // The header is three 32-bit words, 12 bytes in all: magic, version and a zero. The wrapper
  // starts behind it, so positions it reports do not count the header.
  const u32 header[3] = {c.magic, c.version, 0};
  std::memcpy(data.data(), header, sizeof(header));

  StateWrapper sw(std::span<u8>(data).subspan(System::MEMORY_STATE_HEADER_SIZE), StateWrapper::Mode::Write, c.version);
  ConsoleRegion region = ConsoleRegion::NTSC_U;
  // The wrapper's Do takes a pointer to the value in either mode, and c is const, so copies are
  // handed over.
  u32 frame_number = c.frame_number, internal_frame_number = c.internal_frame_number;
  sw.DoMarker("System");
  sw.Do(&region);
  sw.Do(&frame_number);
  sw.Do(&internal_frame_number);
  // The hash is part of the stream from version 58. In a version 57 stream the CPU marker follows
  // the internal frame number directly.
  if (c.version >= 58)
  {
    BIOS::ImageInfo::Hash hash = c.bios_hash;
    sw.DoBytes(hash.data(), hash.size());
  }
  // A bare marker stands for a whole device section, since the recorded devices put nothing behind
  // theirs. The reader checks the markers in this order, so swapping two of them would make the
  // load fail.
  for (const char* marker :
       {"CPU", "Bus", "DMA", "InterruptController", "GPU", "CDROM", "Pad", "Timers", "SPU", "MDEC", "SIO"})
  {
    sw.DoMarker(marker);
  }
  if (c.parallel_port)
    sw.DoMarker("ParallelPort");
  sw.DoMarker("Events");
  sw.DoMarker("Overclock");
  bool overclock_active = c.overclock_active;
  u32 numerator = c.overclock_numerator, denominator = c.overclock_denominator;
  sw.Do(&overclock_active);
  sw.Do(&numerator);
  sw.Do(&denominator);
  // Streams from version 56 end with this marker. A version 55 stream ends with the overclock
  // denominator.
  if (c.version >= 56)
    sw.DoMarker("Cheevos");
  // An error here would mean that the 4096 bytes were too few. The unused rest is then cut off,
  // because a comparison with a saved state covers the length as well.
  EXPECT_FALSE(sw.HasError());
  data.resize(System::MEMORY_STATE_HEADER_SIZE + sw.GetPosition());
  return data;
}

class SystemStateTest : public SystemFixture
{
protected:
  // Devices write nothing while their sections are recorded, so streams hold only what the system writes.
  LinkSeams::Recorder& BootRecorded()
  {
    // Recording has to be on before the boot, and the boot's calls are cleared afterwards so that
    // a test sees only its own. The boot is checked with EXPECT because a function that returns a
    // value cannot use ASSERT.
    LinkSeams::Recorder& recorder = Record();
    Error error;
    EXPECT_TRUE(System::BootSystem(SystemBootParameters(), &error)) << error.GetDescription();
    recorder.calls.clear();
    return recorder;
  }

  StreamContents Running() const
  {
    // Reads the hash of the running machine, so it is of use only after a boot. Loading a stream
    // with these contents raises no BIOS or overclock message.
    StreamContents c;
    c.bios_hash = System::GetBIOSHash();
    return c;
  }
};

TEST_F(SystemStateTest, MemoryStateHoldsTheHeaderAndTheSectionsInOrder)
{
  LinkSeams::Recorder& recorder = BootRecorded();
  // The buffer is made as large as a state can get and then cut to the size reported by the save.
  // Without the cut, the comparison with BuildState would fail on the length.
  std::vector<u8> buffer(System::GetMaxSaveStateSize());
  size_t size = 0;
  Error error;
  ASSERT_TRUE(System::SaveStateToMemory(buffer, &error, &size)) << error.GetDescription();
  buffer.resize(size);

  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(buffer.data()), 4), "LKSC");
  EXPECT_EQ(OnlyStateCalls(recorder.calls), DEVICE_SECTIONS);
  EXPECT_EQ(buffer, BuildState(Running()));

  recorder.calls.clear();
  ASSERT_TRUE(System::LoadStateFromMemory(buffer, &error)) << error.GetDescription();
  // Compiled code stays: the bus drops only the blocks of the RAM pages that the load changes.
  EXPECT_EQ(recorder.calls, DEVICE_SECTIONS);
}

struct VersionCase
{
  u32 version;
  bool parallel_port;
  bool loads;
  // A call that the load must make, and below it one that it must not make. Together they show
  // where the reader stopped or which branch its version took.
  const char* present;
  const char* absent;
};

void PrintTo(const VersionCase& c, std::ostream* os)
{
  *os << "version " << c.version << (c.parallel_port ? " with" : " without") << " parallel port";
}

class SystemStateVersionTest : public SystemStateTest, public ::testing::WithParamInterface<VersionCase>
{
};

TEST_P(SystemStateVersionTest, ReadsTheSectionsOfItsVersion)
{
  const VersionCase& param = GetParam();
  LinkSeams::Recorder& recorder = BootRecorded();
  StreamContents contents = Running();
  contents.version = param.version;
  contents.parallel_port = param.parallel_port;
  // Frame 77 cannot be mistaken for the frame 1 of a fresh machine. After a load it shows that the
  // stream was read, and after a failure the 1 shows that the reset undid it.
  contents.frame_number = 77;

  LinkSeams::OSDRecorder osd;
  Error error;
  EXPECT_EQ(System::LoadStateFromMemory(BuildState(contents), &error), param.loads) << error.GetDescription();
  EXPECT_TRUE(Contains(recorder.calls, param.present)) << param.present;
  EXPECT_FALSE(Contains(recorder.calls, param.absent)) << param.absent;
  // The hash and the overclock match the machine, so neither of their messages may appear,
  // whatever the version.
  EXPECT_TRUE(osd.messages.empty());
  if (param.loads)
  {
    EXPECT_EQ(System::GetFrameNumber(), 77u);
  }
  else
  {
    // A half-loaded machine is reset.
    EXPECT_EQ(error.GetDescription(), "Save state stream is corrupted.");
    EXPECT_TRUE(Contains(recorder.calls, "TimingEvents::Reset"));
    EXPECT_EQ(System::GetFrameNumber(), 1u);
  }
}

// The rows sit at the edges of the format. Version 93 without the parallel port fails because the
// reader wants that marker and meets "Events": SIO has loaded by then, the timing events have not.
// The same sections load as version 92. Versions 58 and 57 lie on either side of the BIOS hash,
// and version 55 has no achievements section, so the client is reset instead. Version 42 still
// loads, while 41 is refused in the tests below.
INSTANTIATE_TEST_SUITE_P(
    Versions, SystemStateVersionTest,
    ::testing::Values(VersionCase{93, true, true, "ParallelPort::DoState", "Achievements::ResetClient"},
                      VersionCase{93, false, false, "SIO::DoState", "TimingEvents::DoState"},
                      VersionCase{92, false, true, "TimingEvents::DoState", "ParallelPort::DoState"},
                      VersionCase{58, false, true, "Achievements::DoState", "Achievements::ResetClient"},
                      VersionCase{57, false, true, "Achievements::DoState", "ParallelPort::DoState"},
                      VersionCase{55, false, true, "Achievements::ResetClient", "Achievements::DoState"},
                      VersionCase{42, false, true, "Achievements::ResetClient", "Achievements::DoState"}));

TEST_F(SystemStateTest, AStateOfAnotherBIOSWarnsAndLoads)
{
  BootRecorded();
  StreamContents contents = Running();
  // Inverting one byte gives a different hash whatever the BIOS is, so the mismatch does not
  // depend on the image used.
  contents.bios_hash[0] ^= 0xFF;

  ScopedLogRecorder log;
  LinkSeams::OSDRecorder osd;
  ASSERT_TRUE(System::LoadStateFromMemory(BuildState(contents), nullptr));
  ASSERT_EQ(osd.messages.size(), 1u);
  EXPECT_EQ(osd.messages[0].key, "StateBIOSMismatch");
  EXPECT_EQ(osd.messages[0].icon, "\xef\x81\xb1");
  EXPECT_EQ(osd.messages[0].text,
            "This save state was created with a different BIOS. This may cause stability issues.");
  EXPECT_EQ(osd.messages[0].duration, 10.0f);
  EXPECT_TRUE(log.Contains(fmt::format("BIOS hash mismatch: System: {} | State: {}",
                                       BIOS::ImageInfo::GetHashString(System::GetBIOSHash()),
                                       BIOS::ImageInfo::GetHashString(contents.bios_hash))));
}

TEST_F(SystemStateTest, AnotherOverclockIsReportedAndTheCurrentOneKept)
{
  LinkSeams::Recorder& recorder = BootRecorded();
  StreamContents contents = Running();
  // 3/2 is the 150% of the message, against the 100% of the running machine. The tick rate checked
  // at the end is still the master clock, so the state's ratio was reported but not taken over.
  contents.overclock_active = true;
  contents.overclock_numerator = 3;
  contents.overclock_denominator = 2;

  LinkSeams::OSDRecorder osd;
  ASSERT_TRUE(System::LoadStateFromMemory(BuildState(contents), nullptr));
  ASSERT_EQ(osd.messages.size(), 1u);
  EXPECT_EQ(osd.messages[0].key, "state_overclock_difference");
  EXPECT_EQ(osd.messages[0].text, "WARNING: CPU overclock (100%) was different in save state (150%).");
  EXPECT_EQ(System::GetTicksPerSecond(), System::MASTER_CLOCK);
  EXPECT_TRUE(Contains(recorder.calls, "Timers::CPUClocksChanged"));
}

struct RefusalCase
{
  const char* name;
  // An upper limit on the bytes handed to the loader, not an exact size.
  size_t size;
  u32 magic;
  u32 version;
  const char* message;
};

class SystemStateRefusalTest : public SystemStateTest, public ::testing::WithParamInterface<RefusalCase>
{
};

TEST_P(SystemStateRefusalTest, IsRefusedBeforeAnyDeviceLoads)
{
  const RefusalCase& param = GetParam();
  LinkSeams::Recorder& recorder = BootRecorded();
  StreamContents contents = Running();
  contents.magic = param.magic;
  contents.version = param.version;
  std::vector<u8> data = BuildState(contents);
  // The limit can only shorten the stream. BuildState returns at most 4096 bytes, so a row with
  // 4096 passes its stream whole, while 11 cuts into the 12-byte header.
  data.resize(std::min(data.size(), param.size));

  Error error;
  EXPECT_FALSE(System::LoadStateFromMemory(data, &error));
  EXPECT_EQ(error.GetDescription(), param.message);
  // Not even a reset may be recorded: a refusal at the header has changed nothing, so the machine
  // goes on as it was.
  EXPECT_TRUE(recorder.calls.empty());
}

// Eleven bytes are one short of the header, and an empty state gets the same message. Versions 41
// and 99 lie outside the accepted range. A wrong magic is reported through the version message,
// although version 93 itself is supported.
INSTANTIATE_TEST_SUITE_P(
    Rows, SystemStateRefusalTest,
    ::testing::Values(
        RefusalCase{"Truncated", 11, System::SAVE_STATE_MAGIC, 93, "Save state is truncated."},
        RefusalCase{"Empty", 0, System::SAVE_STATE_MAGIC, 93, "Save state is truncated."},
        RefusalCase{"TooOld", 4096, System::SAVE_STATE_MAGIC, 41, "Save state version 41 is not supported."},
        RefusalCase{"TooNew", 4096, System::SAVE_STATE_MAGIC, 99, "Save state version 99 is not supported."},
        RefusalCase{"WrongMagic", 4096, 0x12345678, 93, "Save state version 93 is not supported."}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(SystemStateTest, SmallBuffersAndNoMachineAreRefused)
{
  Error error;
  // This part has to run before the boot: without a machine both kinds of save are refused,
  // whatever the size of the buffer.
  std::vector<u8> buffer(64);
  EXPECT_FALSE(System::SaveStateToMemory(buffer, &error));
  EXPECT_EQ(error.GetDescription(), "System is invalid.");
  SaveStateBuffer state;
  EXPECT_FALSE(System::SaveStateToBuffer(&state, &error));
  EXPECT_EQ(error.GetDescription(), "System is invalid.");

  BootRecorded();
  // With 11 bytes the header does not fit. With 12 it fits exactly but leaves no room for the
  // stream, which must be refused as well.
  for (const size_t size : {11, 12})
  {
    std::vector<u8> small(size);
    EXPECT_FALSE(System::SaveStateToMemory(small, &error)) << size;
    EXPECT_EQ(error.GetDescription(), "Save state buffer is too small.") << size;
  }
}

TEST_F(SystemStateTest, MaximumSizeFollowsTheRAMSize)
{
  // The limit grows with the RAM: going from 2 MB to 8 MB adds 6 MB, which takes 5 MB + 5 bytes to
  // 11 MB + 5 bytes. No machine is needed, the setting alone decides.
  EXPECT_EQ(System::GetMaxSaveStateSize(), 5u * 1024 * 1024 + 5);
  g_settings.enable_8mb_ram = true;
  EXPECT_EQ(System::GetMaxSaveStateSize(), 11u * 1024 * 1024 + 5);
}

struct DeviceFailureCase
{
  // The recorded call that is made to fail, and below it the line the loader must log for it.
  const char* seam;
  const char* log;
};

class SystemStateDeviceFailureTest : public SystemStateTest, public ::testing::WithParamInterface<DeviceFailureCase>
{
};

TEST_P(SystemStateDeviceFailureTest, StopsTheLoadWithItsLogAndResets)
{
  LinkSeams::Recorder& recorder = BootRecorded();
  const std::vector<u8> data = BuildState(Running());
  // The stream itself is intact, so the failure can come only from the device named here. The
  // caller gets the same general message for each device; only the log tells which one it was.
  recorder.failing = GetParam().seam;

  ScopedLogRecorder log;
  Error error;
  EXPECT_FALSE(System::LoadStateFromMemory(data, &error));
  EXPECT_EQ(error.GetDescription(), "Save state stream is corrupted.");
  const std::optional<ScopedLogRecorder::Message> message = log.Find(GetParam().log);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->channel, "System");
  EXPECT_EQ(message->function, "DoState");
  EXPECT_EQ(message->level, LOGLEVEL_ERROR);
  EXPECT_TRUE(Contains(recorder.calls, "TimingEvents::Reset"));
}

INSTANTIATE_TEST_SUITE_P(Devices, SystemStateDeviceFailureTest,
                         ::testing::Values(DeviceFailureCase{"CPU::DoState", "Failed to load CPU state."},
                                           DeviceFailureCase{"GPU::DoState", "Failed to load GPU state."},
                                           DeviceFailureCase{"Pad::DoState", "Failed to load Pad state."},
                                           DeviceFailureCase{"ParallelPort::DoState",
                                                             "Failed to load parallel port state."},
                                           DeviceFailureCase{"TimingEvents::DoState", "Failed to load Events state."}));

TEST_F(SystemStateTest, MemoryStatesLeaveOutTheBIOSAndAchievementsAndAFailedLoadResets)
{
  LinkSeams::Recorder& recorder = BootRecorded();
  System::MemorySaveState mss;
  ASSERT_TRUE(System::SaveMemoryState(&mss));
  // A memory state keeps its buffer at full size instead of cutting it to the bytes written.
  EXPECT_EQ(mss.state_data.size(), System::GetMaxSaveStateSize());
  Calls expected = DEVICE_SECTIONS;
  // Drops the achievements section, the last of the list, which memory states do not contain.
  expected.pop_back();
  EXPECT_EQ(OnlyStateCalls(recorder.calls), expected);

  recorder.calls.clear();
  ASSERT_TRUE(System::LoadMemoryState(mss));
  EXPECT_FALSE(Contains(recorder.calls, "CPU::CodeCache::InvalidateAllRAMBlocks"));
  EXPECT_FALSE(Contains(recorder.calls, "CPU::CodeCache::Reset"));

  // A damaged memory state resets with the reset that cannot be refused, not the user's reset.
  std::memset(mss.state_data.data(), 0x5A, 64);
  // The first 64 bytes are now garbage, so this load must fail. The calls are cleared first so
  // that the reset found below belongs to it.
  recorder.calls.clear();
  ScopedLogRecorder log;
  LinkSeams::OSDRecorder osd;
  EXPECT_FALSE(System::LoadMemoryState(mss));
  EXPECT_TRUE(log.Contains("Error: Failed to load memory save state, resetting."));
  EXPECT_TRUE(Contains(recorder.calls, "TimingEvents::Reset"));
  // A reset through ResetSystem would show "System reset." on screen. The empty list tells the two
  // resets apart.
  EXPECT_TRUE(osd.messages.empty());
}

TEST_F(SystemStateTest, ABufferKeepsItsDiscImageAndComesBackToIt)
{
  SystemSeams::ScopedControls controls;
  // Only the playlist opens, as a disc with two sub-images. Any other path gives null, which
  // stands for a missing image.
  controls.open_image = [](const char* path) -> std::unique_ptr<CDImage>
  {
    if (std::string_view(path) == "/discs/set.m3u")
      return std::make_unique<TestDisc>(path, DiscRegion::NTSC_U, 2);
    return {};
  };
  Record();
  ASSERT_TRUE(System::BootSystem(SystemBootParameters("/discs/set.m3u"), nullptr));
  // Saving on sub-image 1 makes the stored index differ from the 0 a freshly opened disc starts
  // on, so the index in the buffer must come from the current selection.
  ASSERT_TRUE(System::SwitchMediaSubImage(1));

  ScopedLogRecorder log;
  SaveStateBuffer buffer;
  Error error;
  ASSERT_TRUE(System::SaveStateToBuffer(&buffer, &error)) << error.GetDescription();
  EXPECT_EQ(buffer.media_path, "/discs/set.m3u");
  EXPECT_EQ(buffer.media_subimage_index, 1u);
  EXPECT_EQ(buffer.version, System::SAVE_STATE_VERSION);
  EXPECT_EQ(buffer.title, "set");
  EXPECT_FALSE(buffer.screenshot.IsValid());
  EXPECT_TRUE(log.Contains("Failed to save 0x0 screenshot for save state due to render/conversion failure"));
  EXPECT_EQ(buffer.state_data.size(), System::GetMaxSaveStateSize());

  // Moving away first gives the load something to do. It must keep the open image, as the path is
  // the same, and switch only the sub-image.
  ASSERT_TRUE(System::SwitchMediaSubImage(0));
  ASSERT_TRUE(System::LoadStateFromBuffer(buffer, &error)) << error.GetDescription();
  EXPECT_EQ(CDROM::GetMedia()->GetCurrentSubImage(), 1u);
  EXPECT_TRUE(log.Contains("Re-using same media '/discs/set.m3u'"));
  EXPECT_TRUE(log.Contains("Switched to subimage 1 in '/discs/set.m3u'"));

  // A state whose disc is gone goes on with the inserted one.
  buffer.media_path = "/discs/gone.cue";
  ASSERT_TRUE(System::LoadStateFromBuffer(buffer, &error)) << error.GetDescription();
  EXPECT_EQ(CDROM::GetMediaFileName(), "/discs/set.m3u");
  EXPECT_TRUE(log.Contains("OSD: Failed to open CD image from save state '/discs/gone.cue': No test image for "
                           "'/discs/gone.cue'..\nUsing existing image '/discs/set.m3u', this may result in "
                           "instability."));

  // Without a disc to fall back on, it fails with the disc's name.
  CDROM::RemoveMedia(false);
  // The buffer still names the missing disc, but now no disc is inserted, so what was a warning
  // becomes an error.
  EXPECT_FALSE(System::LoadStateFromBuffer(buffer, &error));
  EXPECT_EQ(error.GetDescription(),
            "Failed to open CD image 'gone.cue' used by save state:\nNo test image for '/discs/gone.cue'.");
}

TEST_F(SystemStateTest, AnOutOfRangeSubImageFailsAndKeepsTheDisc)
{
  SystemSeams::ScopedControls controls;
  controls.open_image = [](const char* path) { return std::make_unique<TestDisc>(path, DiscRegion::NTSC_U, 2); };
  Record();
  ASSERT_TRUE(System::BootSystem(SystemBootParameters("/discs/set.m3u"), nullptr));
  SaveStateBuffer buffer;
  ASSERT_TRUE(System::SaveStateToBuffer(&buffer, nullptr));

  // The disc has sub-images 0 and 1. The message counts from one, so index 5 appears as 6.
  buffer.media_subimage_index = 5;
  Error error;
  EXPECT_FALSE(System::LoadStateFromBuffer(buffer, &error));
  EXPECT_EQ(error.GetDescription(), "Failed to switch to subimage 6 in CD image 'set.m3u' used by save state:\n");
  ASSERT_TRUE(CDROM::HasMedia());
  EXPECT_EQ(CDROM::GetMediaFileName(), "/discs/set.m3u");
}

// A machine loaded from a state runs on exactly as the one that was saved.
TEST_F(SystemStateTest, ALoadedMachineRunsOnToTheSameRAM)
{
  QB_REQUIRE_TEST_PROGRAMS();
  WriteBIOS(TestPrograms::Read("state_walk", ".rom"));
  Error error;
  ASSERT_TRUE(System::BootSystem(SystemBootParameters(), &error)) << error.GetDescription();

  // Copies the whole RAM on each call, so the copies taken at different frames can be compared
  // later.
  auto ram = [] { return std::vector<u8>(Bus::g_unprotected_ram, Bus::g_unprotected_ram + Bus::g_ram_size); };
  for (u32 i = 0; i < 3; i++)
    System::ExecuteFrame();

  std::vector<u8> state(System::GetMaxSaveStateSize());
  size_t state_size = 0;
  ASSERT_TRUE(System::SaveStateToMemory(state, &error, &state_size)) << error.GetDescription();
  state.resize(state_size);
  const std::vector<u8> ram_at_save = ram();
  const u32 frame_at_save = System::GetFrameNumber();

  for (u32 i = 0; i < 3; i++)
    System::ExecuteFrame();
  const std::vector<u8> ram_after = ram();
  // Guards the test itself: if the program left the RAM unchanged over these three frames, the
  // comparison at the end would prove nothing.
  ASSERT_NE(ram_after, ram_at_save);

  ASSERT_TRUE(System::LoadStateFromMemory(state, &error)) << error.GetDescription();
  EXPECT_EQ(System::GetFrameNumber(), frame_at_save);
  EXPECT_EQ(ram(), ram_at_save);
  for (u32 i = 0; i < 3; i++)
    System::ExecuteFrame();
  EXPECT_EQ(ram(), ram_after);
}

// Offset just past a marker (its length word and text) in a saved state.
size_t FindAfterMarker(const std::vector<u8>& state, std::string_view marker)
{
  // The search includes the length word, lowest byte first, so "GPU" is looked for as 3, 0, 0, 0,
  // 'G', 'P', 'U'. That keeps it from matching inside "GPU CRTC Tick", whose length word holds 13.
  const u32 length = static_cast<u32>(marker.size());
  std::vector<u8> pattern = {static_cast<u8>(length), static_cast<u8>(length >> 8), static_cast<u8>(length >> 16),
                             static_cast<u8>(length >> 24)};
  pattern.insert(pattern.end(), marker.begin(), marker.end());
  const auto it = std::search(state.begin(), state.end(), pattern.begin(), pattern.end());
  EXPECT_NE(it, state.end()) << marker;
  // Returns 0 when the marker is missing. A found marker ends at least four bytes in, so 0 cannot
  // be a real result, and callers check for it before they index.
  return (it == state.end()) ? 0 : static_cast<size_t>(it - state.begin()) + pattern.size();
}

class SystemStateBytesTest : public SystemFixture
{
protected:
  // Unlike SystemStateTest, this records nothing, so the devices write their real contents. The
  // machine stays at the frame of the saved state, three frames after the boot. A skip or a failed
  // ASSERT here keeps the test body from running.
  void SetUp() override
  {
    SystemFixture::SetUp();
    if (!QB_HAVE_MIPS_PROGRAMS)
      GTEST_SKIP() << "MIPS test programs were not built";
    WriteBIOS(TestPrograms::Read("state_walk", ".rom"));
    Error error;
    ASSERT_TRUE(System::BootSystem(SystemBootParameters(), &error)) << error.GetDescription();
    for (u32 i = 0; i < 3; i++)
      System::ExecuteFrame();

    m_state.resize(System::GetMaxSaveStateSize());
    size_t state_size = 0;
    ASSERT_TRUE(System::SaveStateToMemory(m_state, &error, &state_size)) << error.GetDescription();
    m_state.resize(state_size);
  }

  static std::vector<u8> RAM()
  {
    return std::vector<u8>(Bus::g_unprotected_ram, Bus::g_unprotected_ram + Bus::g_ram_size);
  }

  std::vector<u8> m_state;
};

// One byte renames the CRTC event, which ends the frames: none would ever end, so the load is refused and the
// machine reset.
TEST_F(SystemStateBytesTest, AStateWithoutTheFrameEventIsRefused)
{
  const size_t name = FindAfterMarker(m_state, "GPU CRTC Tick");
  ASSERT_NE(name, 0u);
  // The offset points just past the text, so two back is the 'c' of "Tick". The length stays the
  // same, and with it the position of everything that follows.
  m_state[name - 2] = 'b'; // "GPU CRTC Tibk"

  ScopedLogRecorder log;
  Error error;
  ASSERT_FALSE(System::LoadStateFromMemory(m_state, &error));
  EXPECT_EQ(error.GetDescription(), "Save state stream is corrupted.");
  EXPECT_TRUE(log.Contains("Save state does not schedule event 'GPU CRTC Tick', which must always be scheduled."));

  // The reset machine runs its frames again.
  const u32 frame = System::GetFrameNumber();
  System::ExecuteFrame();
  EXPECT_EQ(System::GetFrameNumber(), frame + 1);
}

// The access times in the Bus section come from the memory-control registers, not from the stream: a damaged one
// would overflow the tick count at the next fetch.
TEST_F(SystemStateBytesTest, BusAccessTimesAreDerivedFromTheRegisters)
{
  // Taken from the machine that was just saved, so these are the times its registers give. The
  // loaded machine has to arrive at them again.
  const std::array<s32, 3> bios_times = Bus::g_bios_access_time;
  const std::array<s32, 3> exp2_times = Bus::g_exp2_access_time;
  for (u32 i = 0; i < 3; i++)
    System::ExecuteFrame();
  const std::vector<u8> ram_after = RAM();

  // The section holds the RAM size, then the EXP1, EXP2, BIOS, CD-ROM and SPU triples.
  const size_t bus = FindAfterMarker(m_state, "Bus");
  ASSERT_NE(bus, 0u);
  // The largest signed 32-bit value goes into each of the 15 words, five triples of three. They
  // begin 4 bytes into the section, behind the RAM size, and end at byte 64.
  const s32 huge = 0x7FFFFFFF;
  for (u32 i = 0; i < 15; i++)
    std::memcpy(&m_state[bus + 4 + 4 * i], &huge, sizeof(huge));

  Error error;
  ASSERT_TRUE(System::LoadStateFromMemory(m_state, &error)) << error.GetDescription();
  EXPECT_EQ(Bus::g_bios_access_time, bios_times);
  EXPECT_EQ(Bus::g_exp2_access_time, exp2_times);
  for (u32 i = 0; i < 3; i++)
    System::ExecuteFrame();
  EXPECT_EQ(RAM(), ram_after);
}

struct DamagedGPUCase
{
  const char* name;
  std::function<void(std::vector<u8>&, size_t)> damage; // given the state and the start of the GPU section
  const char* log;
};

// States that would stop the machine for good (a beam that never wraps, a decoder that never runs, a VRAM read that
// never ends) are refused with their reason, and frames run on.
TEST_F(SystemStateBytesTest, DamagedGPUStatesAreRefusedAndFramesRunOn)
{
  // Offsets in the GPU section.
  constexpr size_t BEAM_LINE = 104, BLITTER_STATE = 114, VRAM_TRANSFER = 648, FIFO = 660;
  // Writes as many bytes as the argument's type has, so the casts at the calls decide the width of
  // the field.
  const auto put = [](std::vector<u8>& state, size_t offset, auto value)
  { std::memcpy(&state[offset], &value, sizeof(value)); };
  const auto get32 = [](const std::vector<u8>& state, size_t offset)
  {
    u32 value;
    std::memcpy(&value, &state[offset], sizeof(value));
    return value;
  };
  const DamagedGPUCase cases[] = {
      {"beam line 5000", [&](std::vector<u8>& st, size_t gpu) { put(st, gpu + BEAM_LINE, u32(5000)); },
       "Loaded GPU state is invalid: the beam is on line 5000, past the last line 1023."},
      {"run-ahead -1",
       [&](std::vector<u8>& st, size_t gpu)
       {
         // After the FIFO, the blit and poly-line buffers, the remaining words and the render command.
         size_t offset = gpu + FIFO;
         // Each list is a count word followed by its entries, of 8, 4 and 8 bytes, so the position
         // of the run-ahead depends on the contents. With three empty lists, 660 becomes 664, 668
         // and 672, and the value lies 8 bytes on, at 680.
         offset += 4 + 8 * size_t(get32(st, offset));
         offset += 4 + 4 * size_t(get32(st, offset));
         offset += 4 + 8 * size_t(get32(st, offset));
         put(st, offset + 8, s32(-1));
       },
       "Loaded GPU state is invalid: GP0 run-ahead -1 is negative."},
      {"VRAM read column = width",
       [&](std::vector<u8>& st, size_t gpu)
       {
         st[gpu + BLITTER_STATE] = 1; // reading VRAM
         // The last four values are the width 16, height 4, column 16 and row 0. Columns of such a
         // read go from 0 to 15, so column 16 is just past the end.
         const u16 transfer[6] = {0, 0, 16, 4, 16, 0};
         std::memcpy(&st[gpu + VRAM_TRANSFER], transfer, sizeof(transfer));
       },
       "Loaded GPU state is invalid: VRAM read 16x4 is at column 16, row 0, where it could not finish."},
  };

  const size_t gpu = FindAfterMarker(m_state, "GPU");
  ASSERT_NE(gpu, 0u);
  for (const DamagedGPUCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Each case damages its own copy, so one case's damage cannot cause the next one's refusal.
    // The machine is shared and goes on from the reset of the case before.
    std::vector<u8> state = m_state;
    c.damage(state, gpu);

    ScopedLogRecorder log;
    Error error;
    ASSERT_FALSE(System::LoadStateFromMemory(state, &error));
    EXPECT_EQ(error.GetDescription(), "Save state stream is corrupted.");
    EXPECT_TRUE(log.Contains(c.log));

    const u32 frame = System::GetFrameNumber();
    System::ExecuteFrame();
    EXPECT_EQ(System::GetFrameNumber(), frame + 1);
  }
}

// A load that fails after the region was read leaves the region of the machine it resets alone.
TEST_F(SystemStateBytesTest, AFailedLoadKeepsTheRegion)
{
  ASSERT_EQ(System::GetRegion(), ConsoleRegion::NTSC_U);
  const size_t region = FindAfterMarker(m_state, "System");
  ASSERT_NE(region, 0u);
  // The region is the first value behind the "System" marker. The damaged DMA marker comes after
  // it, so the load has already read PAL when it fails.
  const ConsoleRegion pal = ConsoleRegion::PAL;
  std::memcpy(&m_state[region], &pal, sizeof(pal));
  const size_t dma = FindAfterMarker(m_state, "DMA");
  ASSERT_NE(dma, 0u);
  m_state[dma - 1] = 'X'; // "DMX"

  ScopedLogRecorder log;
  Error error;
  ASSERT_FALSE(System::LoadStateFromMemory(m_state, &error));
  EXPECT_EQ(System::GetRegion(), ConsoleRegion::NTSC_U);
  EXPECT_FALSE(System::IsPALRegion());
}

} // namespace
