/*
 * Checks the on-screen message queue between the host and the frontend. Messages are queued
 * directly or posted through Host, possibly from other threads, and reach the fake environment
 * only when Flush is called, which is where the tests look for them. Flush(true) delivers the
 * queue and Flush(false) discards it.
 */
#include "libretro/libretro_messages.h"

#include "util/imgui/imgui_manager.h"

#include "support/fake_environment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{

class LibretroMessagesTest : public ::testing::Test
{
protected:
  void SetUp() override { LibretroMessages::Initialize(&FakeEnvironment::Callback); }
  void TearDown() override { LibretroMessages::Shutdown(); }

  // Only the texts, in order of arrival, so that a test can compare the whole sequence at once.
  std::vector<std::string> Texts() const
  {
    std::vector<std::string> texts;
    for (const FakeEnvironment::Message& msg : m_env.messages)
      texts.push_back(msg.text);
    return texts;
  }

  FakeEnvironment m_env;
};

TEST_F(LibretroMessagesTest, DurationsReachEitherInterface)
{
  // Seconds become milliseconds for the extended interface: 5.0 gives 5000 and 0.25 gives 250.
  LibretroMessages::QueueMessage("", "Five seconds", 5.0f);
  LibretroMessages::QueueMessage("", "A quarter", 0.25f);
  LibretroMessages::Flush(true);
  ASSERT_EQ(m_env.messages.size(), 2u);
  const FakeEnvironment::Message& ext = m_env.messages[0];
  EXPECT_EQ(ext.cmd, static_cast<unsigned>(RETRO_ENVIRONMENT_SET_MESSAGE_EXT));
  EXPECT_EQ(ext.text, "Five seconds");
  EXPECT_EQ(ext.duration, 5000u);
  EXPECT_EQ(ext.priority, 1u);
  EXPECT_EQ(ext.level, RETRO_LOG_INFO);
  EXPECT_EQ(ext.target, RETRO_MESSAGE_TARGET_OSD);
  EXPECT_EQ(ext.type, RETRO_MESSAGE_TYPE_NOTIFICATION);
  EXPECT_EQ(ext.progress, -1);
  EXPECT_EQ(m_env.messages[1].duration, 250u);

  // A frontend without the message interface, or one of version 0, gets frames at 60 per second.
  for (const std::optional<unsigned> version : {std::optional<unsigned>(0), std::optional<unsigned>()})
  {
    // The version is changed between Shutdown and Initialize, so that the new start sees it. The
    // older call counts frames: 5 seconds * 60 = 300.
    LibretroMessages::Shutdown();
    m_env.message_interface_version = version;
    m_env.messages.clear();
    LibretroMessages::Initialize(&FakeEnvironment::Callback);
    LibretroMessages::QueueMessage("", "Five seconds", 5.0f);
    LibretroMessages::Flush(true);
    ASSERT_EQ(m_env.messages.size(), 1u);
    EXPECT_EQ(m_env.messages[0].cmd, static_cast<unsigned>(RETRO_ENVIRONMENT_SET_MESSAGE));
    EXPECT_EQ(m_env.messages[0].duration, 300u);
  }
}

TEST_F(LibretroMessagesTest, KeyedRepeatsAreDroppedOnlyWhileShown)
{
  // A repeat needs both the same key and the same text. The second message is dropped; "other" has
  // its own key and "Failed" a new text, so three of the four arrive.
  LibretroMessages::QueueMessage("card", "Saved", 0.05f);
  LibretroMessages::QueueMessage("card", "Saved", 0.05f);
  LibretroMessages::QueueMessage("other", "Saved", 0.05f);
  LibretroMessages::QueueMessage("card", "Failed", 0.05f);
  LibretroMessages::Flush(true);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Saved", "Saved", "Failed"}));

  // Once the earlier one has gone from the screen, the same text is shown again.
  m_env.messages.clear();
  LibretroMessages::QueueMessage("card", "Failed", 0.05f);
  LibretroMessages::Flush(true);
  EXPECT_TRUE(m_env.messages.empty());
  // 80 ms is longer than the message's 50 ms on screen, so the repeat that was dropped a moment
  // ago now counts as new.
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  LibretroMessages::QueueMessage("card", "Failed", 0.05f);
  LibretroMessages::Flush(true);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Failed"}));
}

TEST_F(LibretroMessagesTest, UnkeyedMessagesAreNeverDeduplicated)
{
  // An empty key is not a key to match on: all three arrive, although the first would still be on
  // screen for 10 seconds.
  for (int i = 0; i < 3; i++)
    LibretroMessages::QueueMessage("", "Same", 10.0f);
  LibretroMessages::Flush(true);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Same", "Same", "Same"}));
}

TEST_F(LibretroMessagesTest, MessagesOffDropsTheQueue)
{
  LibretroMessages::QueueMessage("", "Dropped", 5.0f);
  // The queue is emptied, not held back, so turning messages on again does not bring up old ones.
  LibretroMessages::Flush(false);
  LibretroMessages::Flush(true);
  EXPECT_TRUE(m_env.messages.empty());
  EXPECT_EQ(m_env.Count(RETRO_ENVIRONMENT_SET_MESSAGE_EXT), 0u);
}

TEST_F(LibretroMessagesTest, PostedMessagesArriveThroughTheSinkFromAnyThread)
{
  // Posted before any worker starts, so it must arrive first. The spaces around the text are
  // trimmed.
  Host::AddKeyedOSDMessage("key", "  From the host  ", 2.0f);
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; t++)
  {
    workers.emplace_back(
        [t]
        {
          for (int i = 0; i < 100; i++)
            Host::AddOSDMessage("worker " + std::to_string(t), 1.0f);
        });
  }
  // The frontend's thread flushes while the workers post.
  size_t received = 0;
  for (int i = 0; i < 50; i++)
  {
    LibretroMessages::Flush(true);
    received = m_env.messages.size();
  }
  for (std::thread& worker : workers)
    worker.join();
  // After the join no one posts any more, so this flush collects the rest: 1 + 4 * 100 = 401
  // messages, none lost or doubled.
  LibretroMessages::Flush(true);
  EXPECT_GE(m_env.messages.size(), received);
  ASSERT_EQ(m_env.messages.size(), 401u);
  EXPECT_EQ(m_env.messages[0].text, "From the host");
  EXPECT_EQ(m_env.messages[0].duration, 2000u);
}

} // namespace
