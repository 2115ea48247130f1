// The product's client kit as the full-screen windows use it: lists, leaderboards and entry fetches.

#include "core/services/achievements_kit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

namespace
{
// Checks what the product's client gives its callers when there is little to give: no lists before
// a game is loaded, empty lists after it, and leaderboard fetches that fail at once. The client is
// created with a memory reader that reads no bytes and a server function that answers inside the
// request, so a login or a load is over when its Begin call returns. The completion callbacks
// report into the test's local variables through their userdata pointer.
u32 NoMemory(u32, u8*, u32, AchievementsKit::Client*)
{
  return 0;
}

// Answers at once: a login with a user, any other request with a game of no achievements or leaderboards.
void AnswerAtOnce(const AchievementsKit::ServerRequest& request, AchievementsKit::ServerCallback callback,
                  void* callback_data, AchievementsKit::Client*)
{
  // A request may have no post data, and a string_view must not be built from a null pointer, so
  // null becomes the empty string and gets the game answer.
  const std::string body = std::string_view(request.post_data ? request.post_data : "").starts_with("r=login")
                               ? "user=alice\ntoken=t1\n"
                               : "id=7\ntitle=Seven\n";
  AchievementsKit::ServerResponse response;
  // The response only points into the local string. That works because the callback runs before
  // this function returns and the string goes away.
  response.body = reinterpret_cast<const u8*>(body.data());
  response.body_length = body.size();
  response.http_status_code = 200;
  callback(response, callback_data);
}

// Counts completions whatever their result, so a count of 2 shows that both requests ended, not
// that they succeeded. IsGameLoaded is checked for that.
void Done(int, const char*, AchievementsKit::Client*, void* userdata)
{
  (*static_cast<int*>(userdata))++;
}

struct Fetched
{
  int calls = 0;
  // Starts as success, so the failure the test looks for can only have been written by the
  // callback.
  int result = AchievementsKit::RESULT_OK;
  bool list = false;
};

// Owns the list it is given and frees it on return; the test only needs to know whether there was
// one.
void OnFetch(int result, const char*, std::unique_ptr<AchievementsKit::LeaderboardEntryList> list,
             AchievementsKit::Client*, void* userdata)
{
  Fetched* fetched = static_cast<Fetched*>(userdata);
  fetched->calls++;
  fetched->result = result;
  fetched->list = static_cast<bool>(list);
}

TEST(AchievementsKitTest, TheProductGivesEmptyListsForAGameAndFailsFetchesAtOnce)
{
  std::unique_ptr<AchievementsKit::Client> client = AchievementsKit::Create(NoMemory, AnswerAtOnce);
  ASSERT_TRUE(client);
  // Before a game is loaded the list is null, not empty, so a caller has to check the pointer
  // before it looks at the buckets.
  EXPECT_EQ(client->CreateAchievementList(AchievementsKit::ACHIEVEMENT_CATEGORY_CORE_AND_UNOFFICIAL,
                                          AchievementsKit::ACHIEVEMENT_LIST_GROUPING_PROGRESS),
            nullptr);
  EXPECT_EQ(client->CreateLeaderboardList(AchievementsKit::LEADERBOARD_LIST_GROUPING_NONE), nullptr);

  int done = 0;
  client->BeginLoginWithToken("alice", "t1", Done, &done);
  client->BeginLoadGame("0123456789abcdef0123456789abcdef", Done, &done);
  // Checked without any waiting: both callbacks have already run, because the server function
  // answers at once.
  ASSERT_EQ(done, 2);
  ASSERT_TRUE(client->IsGameLoaded());
  const std::unique_ptr<AchievementsKit::AchievementList> achievements = client->CreateAchievementList(
      AchievementsKit::ACHIEVEMENT_CATEGORY_CORE_AND_UNOFFICIAL, AchievementsKit::ACHIEVEMENT_LIST_GROUPING_PROGRESS);
  ASSERT_TRUE(achievements);
  EXPECT_TRUE(achievements->buckets.empty());
  const std::unique_ptr<AchievementsKit::LeaderboardList> leaderboards =
      client->CreateLeaderboardList(AchievementsKit::LEADERBOARD_LIST_GROUPING_NONE);
  ASSERT_TRUE(leaderboards);
  EXPECT_TRUE(leaderboards->buckets.empty());
  // The scripted game has no leaderboards, so looking up an id gives null.
  EXPECT_EQ(client->GetLeaderboardInfo(5), nullptr);

  // No board is known, so a fetch hears its failure before it returns, with no handle to abort.
  Fetched fetched;
  EXPECT_EQ(client->BeginFetchLeaderboardEntriesAroundUser(5, 10, OnFetch, &fetched), 0u);
  EXPECT_EQ(client->BeginFetchLeaderboardEntries(5, 1, 20, OnFetch, &fetched), 0u);
  EXPECT_EQ(fetched.calls, 2);
  // The second fetch overwrites the result of the first, so this speaks for the last one; the
  // count above shows that both were heard.
  EXPECT_NE(fetched.result, AchievementsKit::RESULT_OK);
  EXPECT_FALSE(fetched.list);

  char url[512];
  AchievementsKit::LeaderboardEntry entry;
  entry.user = "alice";
  ASSERT_EQ(client->GetLeaderboardEntryUserImageURL(entry, url, sizeof(url)), AchievementsKit::RESULT_OK);
  EXPECT_STREQ(url, "https://media.retroachievements.org/UserPic/alice.png");
  // Without a user name there is no picture to point at, and the call must report an error instead
  // of a URL.
  entry.user.clear();
  EXPECT_NE(client->GetLeaderboardEntryUserImageURL(entry, url, sizeof(url)), AchievementsKit::RESULT_OK);
}
} // namespace
