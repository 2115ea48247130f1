/*
 * Checks a settings reader that stacks several settings stores in numbered slots and answers each
 * query from the first slot that can, counting up from 0. The tests fill in-memory stores, attach
 * them with SetLayer() and read through the stack. Single values fall through slot by slot, string
 * lists come whole from one slot, and key-value lists are merged. The stack is read-only: the last
 * test runs each writing call in a child process and expects a panic with its message.
 */
#include "common/layered_settings_interface.h"

#include "common/memory_settings_interface.h"
#include "common/small_string.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{

// gtest death-test patterns are POSIX extended regular expressions.
std::string EscapeRegex(std::string_view text)
{
  std::string result;
  for (const char ch : text)
  {
    // Puts a backslash before each metacharacter, so "Save()" becomes "Save\(\)". Without it the
    // parentheses in the panic messages would be read as a group and not as the characters
    // themselves.
    if (std::string_view("()[]{}.*+?^$|\\").find(ch) != std::string_view::npos)
      result.push_back('\\');
    result.push_back(ch);
  }
  return result;
}

} // namespace

TEST(LayeredSettingsInterface, EmptySlotsAnswerNothingButAreNotEmpty)
{
  LayeredSettingsInterface layered;
  // The outputs start with recognisable values, because a failed read must leave the caller's
  // variable as it was. Callers can then preset a default and ignore the return value.
  s32 i = 3;
  std::string s = "keep";
  SmallString small("keep");
  EXPECT_FALSE(layered.GetIntValue("S", "K", &i));
  EXPECT_FALSE(layered.GetStringValue("S", "K", &s));
  EXPECT_FALSE(layered.GetStringValue("S", "K", &small));
  EXPECT_EQ(i, 3);
  EXPECT_EQ(s, "keep");
  EXPECT_TRUE(layered.GetStringList("S", "K").empty());
  EXPECT_TRUE(layered.GetKeyValueList("S").empty());
  EXPECT_FALSE(layered.ContainsValue("S", "K"));
  // IsEmpty() answers false even with no layer attached, so it can't be used to find out whether
  // any settings exist.
  EXPECT_FALSE(layered.IsEmpty());
  for (u32 slot = 0; slot < LayeredSettingsInterface::NUM_LAYERS; slot++)
    EXPECT_EQ(layered.GetLayer(slot), nullptr);
}

TEST(LayeredSettingsInterface, HigherSlotsWinPerType)
{
  // The stores are declared before the layered object, which keeps plain pointers to them, so they
  // are destroyed after it.
  MemorySettingsInterface game, base;
  game.SetStringValue("S", "Mixed", "abc");
  base.SetStringValue("S", "Mixed", "5");
  game.SetStringValue("S", "Both", "1.5");
  base.SetStringValue("S", "Both", "2.5");
  base.SetStringValue("S", "BaseOnly", "yes");

  LayeredSettingsInterface layered;
  // The lower slot number has the higher priority, so slot 2 overrides slot 4. The slots between
  // and around them stay null and must be skipped.
  layered.SetLayer(2, &game);
  layered.SetLayer(4, &base);
  EXPECT_EQ(layered.GetLayer(2), &game);

  // A layer whose text does not convert to the type asked for passes the question on.
  s32 i = 0;
  u32 u = 0;
  std::string s;
  // The game layer holds "abc", which is no integer, so the search goes on and finds "5" in the
  // base layer. The string read below stops at the game layer, since any text is a valid string.
  EXPECT_TRUE(layered.GetIntValue("S", "Mixed", &i));
  EXPECT_EQ(i, 5);
  EXPECT_TRUE(layered.GetUIntValue("S", "Mixed", &u));
  EXPECT_EQ(u, 5u);
  EXPECT_TRUE(layered.GetStringValue("S", "Mixed", &s));
  EXPECT_EQ(s, "abc");

  float f = 0.0f;
  double d = 0.0;
  // Both layers convert here, so the first one wins and 2.5 is never seen.
  EXPECT_TRUE(layered.GetFloatValue("S", "Both", &f));
  EXPECT_EQ(f, 1.5f);
  EXPECT_TRUE(layered.GetDoubleValue("S", "Both", &d));
  EXPECT_EQ(d, 1.5);

  bool b = false;
  EXPECT_TRUE(layered.GetBoolValue("S", "BaseOnly", &b));
  EXPECT_TRUE(b);
  // Neither "abc" nor "5" converts to a bool, so the read fails although both layers have the key.
  // ContainsValue() asks only whether a key exists.
  EXPECT_FALSE(layered.GetBoolValue("S", "Mixed", &b));
  EXPECT_TRUE(layered.ContainsValue("S", "BaseOnly"));
  EXPECT_FALSE(layered.ContainsValue("S", "Nowhere"));

  // Setting a slot to null detaches its store, and the value it was hiding shows through at once.
  layered.SetLayer(2, nullptr);
  EXPECT_TRUE(layered.GetStringValue("S", "Mixed", &s));
  EXPECT_EQ(s, "5");
}

TEST(LayeredSettingsInterface, StringListsComeFromTheFirstNonEmptyLayer)
{
  MemorySettingsInterface game, base;
  game.SetStringList("S", "L", {"x"});
  base.SetStringList("S", "L", {"y", "z"});

  LayeredSettingsInterface layered;
  layered.SetLayer(2, &game);
  layered.SetLayer(4, &base);
  // String lists are not joined: the result is the game layer's "x" alone, without "y" and "z"
  // from below.
  EXPECT_EQ(layered.GetStringList("S", "L"), (std::vector<std::string>{"x"}));

  // An empty list counts the same as a missing one. A higher layer therefore can't use it to blank
  // out a list that a lower layer provides.
  game.SetStringList("S", "L", {});
  EXPECT_EQ(layered.GetStringList("S", "L"), (std::vector<std::string>{"y", "z"}));
}

TEST(LayeredSettingsInterface, KeyValueListsMergeHighestLayerFirst)
{
  MemorySettingsInterface netplay, game, base;
  // Two entries with the same key in one store are both legal, and the merge below must keep them.
  game.SetKeyValueList("S", {{"A", "1"}, {"A", "2"}});
  netplay.SetKeyValueList("S", {{"B", "3"}});
  base.SetKeyValueList("S", {{"A", "9"}, {"C", "4"}, {"B", "8"}});

  LayeredSettingsInterface layered;
  layered.SetLayer(0, &netplay);
  layered.SetLayer(2, &game);
  layered.SetLayer(4, &base);

  // Slot 0 gives B=3. Slot 2 adds A=1 and A=2, as a key is hidden only by higher layers and not by
  // an earlier entry of its own. Slot 4 then loses A and B and adds just C=4.
  const SettingsInterface::KeyValueList expected = {{"B", "3"}, {"A", "1"}, {"A", "2"}, {"C", "4"}};
  EXPECT_EQ(layered.GetKeyValueList("S"), expected);
}

TEST(LayeredSettingsInterfaceDeathTest, EveryWriterPanics)
{
  struct WriterCase
  {
    const char* message;
    // Takes the object by reference, so one table can hold calls with quite different argument
    // lists.
    std::function<void(LayeredSettingsInterface&)> call;
  };
  const WriterCase cases[] = {
      {"Attempting to save layered settings interface", [](auto& l) { l.Save(nullptr); }},
      {"Attempting to clear layered settings interface", [](auto& l) { l.Clear(); }},
      {"Attempt to call SetIntValue() on layered settings interface", [](auto& l) { l.SetIntValue("S", "K", 1); }},
      {"Attempt to call SetUIntValue() on layered settings interface", [](auto& l) { l.SetUIntValue("S", "K", 1); }},
      {"Attempt to call SetFloatValue() on layered settings interface", [](auto& l) { l.SetFloatValue("S", "K", 1); }},
      {"Attempt to call SetDoubleValue() on layered settings interface",
       [](auto& l) { l.SetDoubleValue("S", "K", 1); }},
      {"Attempt to call SetBoolValue() on layered settings interface", [](auto& l) { l.SetBoolValue("S", "K", 1); }},
      {"Attempt to call SetStringValue() on layered settings interface",
       [](auto& l) { l.SetStringValue("S", "K", "v"); }},
      {"Attempt to call DeleteValue() on layered settings interface", [](auto& l) { l.DeleteValue("S", "K"); }},
      {"Attempt to call ClearSection() on layered settings interface", [](auto& l) { l.ClearSection("S"); }},
      {"Attempt to call RemoveSection() on layered settings interface", [](auto& l) { l.RemoveSection("S"); }},
      {"Attempt to call RemoveEmptySections() on layered settings interface", [](auto& l) { l.RemoveEmptySections(); }},
      {"Attempt to call SetStringList() on layered settings interface", [](auto& l) { l.SetStringList("S", "K", {}); }},
      {"Attempt to call RemoveFromStringList() on layered settings interface",
       [](auto& l) { l.RemoveFromStringList("S", "K", "v"); }},
      {"Attempt to call AddToStringList() on layered settings interface",
       [](auto& l) { l.AddToStringList("S", "K", "v"); }},
      {"Attempt to call SetKeyValueList() on layered settings interface", [](auto& l) { l.SetKeyValueList("S", {}); }},
  };

  for (const WriterCase& c : cases)
  {
    SCOPED_TRACE(c.message);
    // Each case gets a fresh object with no layers, which shows that the panic doesn't depend on
    // what is attached.
    LayeredSettingsInterface layered;
    // EXPECT_DEATH makes the call in a child process and matches what that prints to stderr, so
    // the loop survives each panic. The closing quote in the pattern makes sure the message ends
    // where expected.
    EXPECT_DEATH(c.call(layered), EscapeRegex(std::string("Panic triggered: '") + c.message + "'"));
  }
}
