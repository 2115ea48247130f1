/*
 * Checks the achievements service against a scripted kit and a scripted HTTP downloader. Tests
 * start the service or leave it inactive, act through its public calls or the callbacks the kit
 * was given, and compare what landed in m_record, the log or the written state bytes. m_script
 * holds what the kit will answer and is filled before the call that uses it. g_settings and the
 * Bus globals are shared, so the order of snapshot, change and restore matters.
 */
#include "core/services/achievements.h"

#include "util/state_wrapper.h"

#include "core/cpu/cpu_core.h"
#include "core/hw/bus.h"
#include "core/seams/achievements_kit_seams.h"
#include "core/seams/http_downloader_seams.h"
#include "core/services/achievements_kit.h"
#include "core/system/host.h"
#include "core/system/settings.h"

#include "achievements_fixture.h"
#include "support/log_recorder.h"
#include "support/scripted_achievements_kit.h"
#include "support/scripted_http_downloader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace
{

constexpr std::string_view NO_DOWNLOADER =
    "Achievements Error: Failed to create HTTPDownloader, cannot use achievements";

class AchievementsTest : public AchievementsFixture
{
};

size_t CountLines(const ScopedLogRecorder& log, std::string_view text, std::string_view channel)
{
  size_t count = 0;
  for (const ScopedLogRecorder::Message& msg : log.GetMessages())
    count += (msg.text == text && msg.channel == channel);
  return count;
}

} // namespace

TEST_F(AchievementsTest, WithoutTransportStartUpReportsOnceAndStaysInactive)
{
  ScopedLogLevel level(LOGLEVEL_DEV);
  ScopedLogRecorder log;
  // Hardcore is requested in the settings, so the false results below come from the service being
  // inactive and not from the option being off.
  g_settings.achievements_hardcore_mode = true;

  Achievements::Initialize();
  EXPECT_EQ(CountLines(log, NO_DOWNLOADER, "LibretroHost"), 1u);
  EXPECT_FALSE(Achievements::IsActive());
  EXPECT_FALSE(Achievements::IsHardcoreModeActive());
  EXPECT_FALSE(Achievements::ResetHardcoreMode(true));
  EXPECT_FALSE(Achievements::IsHardcoreModeActive());

  // Every settings apply tries again and reports again.
  const Settings old_settings = g_settings;
  // The old and current settings are equal here, so the retry depends on the service still being
  // inactive and not on a changed option.
  Achievements::UpdateSettings(old_settings);
  EXPECT_EQ(CountLines(log, NO_DOWNLOADER, "LibretroHost"), 2u);
  Achievements::UpdateSettings(old_settings);
  EXPECT_EQ(CountLines(log, NO_DOWNLOADER, "LibretroHost"), 3u);
  EXPECT_FALSE(Achievements::IsActive());
  EXPECT_EQ(HTTPDownloaderSeams::GetCreateCount(), 3u);
  EXPECT_FALSE(HasLineStartingWith(log, "Attempting login"));
}

TEST_F(AchievementsTest, UserAgentCarriesTheKitClauseOnlyWhenThereIsOne)
{
  const std::string host_ua = Host::GetHTTPUserAgent();
  for (const std::string clause : {"kit/1.0", ""})
  {
    m_script.user_agent_clause = clause;
    StartScripted();
    // A clause is appended after a single space; without one the host's text must stay exact, with
    // no trailing space.
    EXPECT_EQ(HTTPDownloaderSeams::GetLastUserAgent(), clause.empty() ? host_ua : host_ua + " " + clause);
    Achievements::Shutdown(false);
    EXPECT_FALSE(Achievements::IsActive());
  }
}

TEST_F(AchievementsTest, SettingsReachTheKitAtStartAndWhenTheyChange)
{
  g_settings.achievements_encore_mode = true;
  StartScripted();
  EXPECT_TRUE(m_record.encore);
  EXPECT_FALSE(m_record.spectator);
  EXPECT_FALSE(m_record.hardcore);

  const Settings old_settings = g_settings;
  g_settings.achievements_spectator_mode = true;
  g_settings.achievements_unofficial_test_mode = true;
  Achievements::UpdateSettings(old_settings);
  EXPECT_TRUE(m_record.spectator);
  EXPECT_TRUE(m_record.unofficial);
  EXPECT_EQ(m_record.created, 1u);

  const Settings enabled = g_settings;
  g_settings.achievements_enabled = false;
  Achievements::UpdateSettings(enabled);
  EXPECT_FALSE(Achievements::IsActive());
  EXPECT_EQ(m_record.destroyed, 1u);
}

// The section is a 32-bit little-endian size followed by that many progress bytes. An inactive
// service writes size 0, and on reading it must still step over the data so that whatever follows
// in the state stays aligned.
TEST_F(AchievementsTest, InactiveSectionIsAZeroSizeAndReadingSkipsTheData)
{
  const std::vector<u8> written = WriteSection();
  EXPECT_EQ(written, std::vector<u8>(4, 0));

  // Size 3, three bytes of progress, then a marker that must be read next.
  const std::array<u8, 8> state = {3, 0, 0, 0, 0xA1, 0xA2, 0xA3, 0x5C};
  StateWrapper sw(std::span<const u8>(state), StateWrapper::Mode::Read, 56);
  EXPECT_TRUE(Achievements::DoState(sw));
  // Four size bytes plus three skipped bytes leave the position at 7, on the 0x5C marker.
  EXPECT_EQ(sw.GetPosition(), 7u);

  // The size claims 9 bytes but 2 follow, so even skipping has to fail the load.
  const std::array<u8, 6> short_state = {9, 0, 0, 0, 1, 2};
  StateWrapper short_sw(std::span<const u8>(short_state), StateWrapper::Mode::Read, 56);
  EXPECT_FALSE(Achievements::DoState(short_sw));
}

TEST_F(AchievementsTest, ActiveSectionRoundTripsTheKitProgress)
{
  m_script.progress = {1, 2, 3, 4, 5};
  StartScripted();

  const std::vector<u8> written = WriteSection();
  EXPECT_EQ(written, (std::vector<u8>{5, 0, 0, 0, 1, 2, 3, 4, 5}));

  StateWrapper sw(std::span<const u8>(written), StateWrapper::Mode::Read, 56);
  EXPECT_TRUE(Achievements::DoState(sw));
  EXPECT_EQ(m_record.restored, m_script.progress);
  EXPECT_EQ(m_record.resets, 0u);
}

TEST_F(AchievementsTest, ActiveSectionWithoutProgressResetsTheRuntime)
{
  ScopedLogLevel level(LOGLEVEL_DEV);
  StartScripted();

  struct Case
  {
    std::vector<u8> state;
    bool loads;
    unsigned resets;
  };
  // Two of the four size bytes count as missing data, so that case loads with a reset. The last
  // size is 0x7FFFFFFF, 2147483647 bytes, with one byte present, and fails without a reset.
  const Case cases[] = {
      {{0, 0, 0, 0}, true, 1},                 // written while inactive
      {{0, 0}, true, 1},                       // ends inside the size field
      {{0xFF, 0xFF, 0xFF, 0x7F, 1}, false, 0}, // a size far beyond the state: no allocation, the load fails
  };
  for (const Case& c : cases)
  {
    ScopedLogRecorder log;
    m_record.resets = 0;
    m_record.restored.clear();
    StateWrapper sw(std::span<const u8>(c.state), StateWrapper::Mode::Read, 56);
    EXPECT_EQ(Achievements::DoState(sw), c.loads);
    EXPECT_EQ(m_record.resets, c.resets);
    EXPECT_EQ(log.Contains("State is missing cheevos data, resetting runtime"), c.resets > 0);
    EXPECT_TRUE(m_record.restored.empty());
  }

  // States older than the section reset the runtime through the system core.
  m_record.resets = 0;
  Achievements::ResetClient();
  EXPECT_EQ(m_record.resets, 1u);
}

// A failed write falls back to the empty section, size 0, so the state stays readable. A refused
// restore ends in a reset while DoState still returns true, unlike a section whose bytes are cut
// off.
TEST_F(AchievementsTest, RefusedOrUnwritableProgressLeavesNoStaleRuntime)
{
  m_script.progress = {7, 7};
  m_script.serialize_result = -12;
  m_script.deserialize_result = -12;
  StartScripted();

  ScopedLogRecorder log;
  EXPECT_EQ(WriteSection(), std::vector<u8>(4, 0));
  EXPECT_TRUE(log.Contains("Failed to serialize cheevos state (-12)"));

  const std::array<u8, 6> state = {2, 0, 0, 0, 7, 7};
  StateWrapper sw(std::span<const u8>(state), StateWrapper::Mode::Read, 56);
  EXPECT_TRUE(Achievements::DoState(sw));
  EXPECT_EQ(m_record.resets, 1u);
  EXPECT_TRUE(log.ContainsLevel(LOGLEVEL_WARNING));
}

// Kit addresses 0 to 0x1FFFFF map to RAM and 0x200000 to 0x2003FF to the 1 KiB scratchpad. A range
// that runs past the scratchpad yields 0 bytes rather than a partial copy.
TEST_F(AchievementsTest, KitMemoryViewCoversRAMAndScratchpadOnly)
{
  StartScripted();
  std::vector<u8> ram(0x800000);
  u8* const saved_ram = std::exchange(Bus::g_unprotected_ram, ram.data());
  const u32 saved_size = std::exchange(Bus::g_ram_size, 0x200000u);
  const u32 saved_mask = std::exchange(Bus::g_ram_mask, 0x1FFFFFu);
  // Four distinct patterns mark the places a read can land: 0x10 at the start of RAM, 0x20 in the
  // last four bytes of 2 MiB, 0x40 right behind them and 0x30 at the end of the scratchpad.
  for (u32 i = 0; i < 4; i++)
  {
    Bus::g_unprotected_ram[i] = static_cast<u8>(0x10 + i);
    Bus::g_unprotected_ram[0x1FFFFC + i] = static_cast<u8>(0x20 + i);
    Bus::g_unprotected_ram[0x200000 + i] = static_cast<u8>(0x40 + i);
    CPU::g_state.scratchpad[0x3FC + i] = static_cast<u8>(0x30 + i);
  }

  struct Case
  {
    u32 ram_size;
    u32 address;
    u32 count;
    std::vector<u8> bytes; // empty: nothing is read
  };
  // A read of 4 at 0x1FFFFE crosses 2 MiB: mask 0x1FFFFF turns 0x200000 into 0, giving 0x10 and
  // 0x11, while mask 0x7FFFFF keeps it, giving 0x40 and 0x41. In 32 bits 0xFFFFFFFF plus 1 wraps
  // to 0, and that must not pass as a valid end.
  const Case cases[] = {
      {0x200000, 0x1FFFFC, 4, {0x20, 0x21, 0x22, 0x23}},
      {0x200000, 0x1FFFFE, 4, {0x22, 0x23, 0x10, 0x11}}, // past the end of RAM, through its mirror
      {0x800000, 0x1FFFFE, 4, {0x22, 0x23, 0x40, 0x41}}, // 8 MiB: the real bytes that follow
      {0x200000, 0x000001, 2, {0x11, 0x12}},
      {0x200000, 0x2003FC, 4, {0x30, 0x31, 0x32, 0x33}},
      {0x200000, 0x2003FF, 1, {0x33}},
      {0x200000, 0x2003FE, 4, {}},
      {0x200000, 0xFFFFFFF0, 4, {}},
      {0x200000, 0xFFFFFFFF, 1, {}},
  };
  for (const Case& c : cases)
  {
    Bus::g_ram_size = c.ram_size;
    Bus::g_ram_mask = c.ram_size - 1;
    std::array<u8, 8> buffer{};
    const u32 copied = m_record.read_memory(c.address, buffer.data(), c.count, m_record.client);
    EXPECT_EQ(copied, c.bytes.size()) << std::hex << c.address;
    EXPECT_EQ(std::vector<u8>(buffer.begin(), buffer.begin() + copied), c.bytes) << std::hex << c.address;
  }

  // The vector behind the RAM pointer is freed when the test returns, so the globals are put back
  // first. EXPECT carries on after a failure, so this point is still reached.
  Bus::g_unprotected_ram = saved_ram;
  Bus::g_ram_size = saved_size;
  Bus::g_ram_mask = saved_mask;
}

TEST_F(AchievementsTest, ServerCallsCarryTheKitRequestAndMapTheStatus)
{
  // Borrowed pointer: ownership leaves the factory with the returned unique_ptr, so this may be
  // used until Shutdown.
  ScriptedHTTPDownloader* downloader = nullptr;
  HTTPDownloaderSeams::ScopedFactory factory(
      [&downloader](const std::string&)
      {
        auto created = std::make_unique<ScriptedHTTPDownloader>();
        downloader = created.get();
        return created;
      });
  AchievementsKitSeams::ScopedFactory kit(
      [this](AchievementsKit::ReadMemoryFunction read_memory, AchievementsKit::ServerCallFunction server_call)
      {
        m_record.read_memory = read_memory;
        m_record.server_call = server_call;
        return std::make_unique<ScriptedAchievementsKit>(m_script, m_record);
      });
  Achievements::Initialize();
  ASSERT_NE(downloader, nullptr);

  struct Answered
  {
    int status = 0;
    std::string body;
    int calls = 0;
  };
  // Captures nothing and finds its target through the data pointer. The body is read by length, so
  // no terminator is assumed.
  const auto on_response = [](const AchievementsKit::ServerResponse& response, void* data)
  {
    Answered* answered = static_cast<Answered*>(data);
    answered->status = response.http_status_code;
    answered->body.assign(reinterpret_cast<const char*>(response.body), response.body_length);
    answered->calls++;
  };

  struct Case
  {
    s32 downloader_status;
    int kit_status;
  };
  // Positive statuses pass unchanged. Of the rest, -3 becomes -1, and -2, 0 and -1 become -2.
  const Case cases[] = {{200, 200}, {404, 404}, {-3, -1}, {-2, -2}, {0, -2}, {-1, -2}};
  for (const Case& c : cases)
  {
    downloader->answers.push_back({c.downloader_status, "body"});
    Answered answered;
    AchievementsKit::ServerRequest request;
    request.url = "http://kit.invalid/r";
    m_record.server_call(request, on_response, &answered, m_record.client);
    downloader->PollRequests();
    EXPECT_EQ(answered.calls, 1);
    EXPECT_EQ(answered.status, c.kit_status) << c.downloader_status;
    EXPECT_EQ(answered.body, "body");
  }

  AchievementsKit::ServerRequest post;
  post.url = "http://kit.invalid/p";
  post.post_data = "a=1&b=2";
  Answered answered;
  m_record.server_call(post, on_response, &answered, m_record.client);
  downloader->PollRequests();
  // Six cases plus the POST make seven requests. ASSERT stops the test before front() and back()
  // could be called on an empty list.
  ASSERT_EQ(downloader->sent.size(), std::size(cases) + 1);
  EXPECT_EQ(downloader->sent.front().method, "GET");
  EXPECT_EQ(downloader->sent.back().method, "POST");
  EXPECT_EQ(downloader->sent.back().url, "http://kit.invalid/p");
  EXPECT_EQ(downloader->sent.back().post_data, "a=1&b=2");
  EXPECT_EQ(answered.calls, 1);

  Achievements::Shutdown(false);
}
