/*
 * Exercises the in-memory settings store through its typed setters and getters. The store keeps
 * text only: a typed setter formats its value, a typed getter parses the stored text again, and so
 * the tests cross the types by writing text and reading numbers, or the reverse. A key may hold
 * several values in order, which the list calls see whole and the single-value calls see as their
 * first. The later tests cover how sections appear, stay when emptied, and go away. Each test
 * builds its own store, so no state passes between them.
 */
#include "common/memory_settings_interface.h"

#include "common/error.h"
#include "common/small_string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace
{

// One stored text with the result expected from each typed getter. An empty optional means that
// the getter must return false.
struct ConversionCase
{
  const char* text;
  std::optional<s32> as_int;
  std::optional<u32> as_uint;
  std::optional<bool> as_bool;
};

} // namespace

TEST(MemorySettingsInterface, StoredTextConvertsPerType)
{
  // Number parsing stops at the first character that doesn't fit, so "12abc" gives 12, while a
  // bool needs the whole text to be a known word in any letter case. A leading space or plus sign
  // is refused. The limits are tried from both sides: 2147483648 is one too many for s32 but fits
  // u32, and 4294967296 fits neither. "-0" is 0 as s32, yet u32 accepts no minus sign at all.
  static const ConversionCase cases[] = {
      {"12abc", 12, 12u, std::nullopt},
      {"abc", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt, std::nullopt},
      {"+5", std::nullopt, std::nullopt, std::nullopt},
      {" 5", std::nullopt, std::nullopt, std::nullopt},
      {"-5", -5, std::nullopt, std::nullopt},
      {"-0", 0, std::nullopt, std::nullopt},
      {"007", 7, 7u, std::nullopt},
      {"2147483647", 2147483647, 2147483647u, std::nullopt},
      {"2147483648", std::nullopt, 2147483648u, std::nullopt},
      {"-2147483648", INT32_MIN, std::nullopt, std::nullopt},
      {"4294967296", std::nullopt, std::nullopt, std::nullopt},
      {"1", 1, 1u, true},
      {"0", 0, 0u, false},
      {"ENABLED", std::nullopt, std::nullopt, true},
      {"eNaBlEd", std::nullopt, std::nullopt, true},
      {"OFF", std::nullopt, std::nullopt, false},
      {"Yes", std::nullopt, std::nullopt, true},
      {"no", std::nullopt, std::nullopt, false},
      {"On", std::nullopt, std::nullopt, true},
      {"TRUE", std::nullopt, std::nullopt, true},
      {"False", std::nullopt, std::nullopt, false},
      {"disabled", std::nullopt, std::nullopt, false},
      {"maybe", std::nullopt, std::nullopt, std::nullopt},
      {"yes please", std::nullopt, std::nullopt, std::nullopt},
  };

  for (const ConversionCase& c : cases)
  {
    SCOPED_TRACE(c.text);
    MemorySettingsInterface si;
    si.SetStringValue("S", "K", c.text);

    // No row expects 1234, so finding it afterwards proves that a failed getter left the output
    // alone.
    s32 i = 1234;
    EXPECT_EQ(si.GetIntValue("S", "K", &i), c.as_int.has_value());
    EXPECT_EQ(i, c.as_int.value_or(1234));

    u32 u = 1234;
    EXPECT_EQ(si.GetUIntValue("S", "K", &u), c.as_uint.has_value());
    EXPECT_EQ(u, c.as_uint.value_or(1234));

    bool b = false;
    const bool got_bool = si.GetBoolValue("S", "K", &b);
    EXPECT_EQ(got_bool, c.as_bool.has_value());
    // A bool has no spare value to act as a marker, so the output is compared only where a
    // conversion is expected.
    if (c.as_bool.has_value())
    {
      EXPECT_EQ(b, c.as_bool.value());
    }
  }
}

TEST(MemorySettingsInterface, ValuesAreStoredAsText)
{
  MemorySettingsInterface si;
  si.SetIntValue("S", "Int", -42);
  // This value is above the s32 maximum, so it survives only if it is formatted as unsigned.
  si.SetUIntValue("S", "UInt", 4000000000u);
  si.SetFloatValue("S", "Float", 1.5f);
  // Floating-point values are written with six decimals, so 0.0000001 becomes "0.000000" and reads
  // back below as exactly 0.
  si.SetFloatValue("S", "Tiny", 0.0000001f);
  si.SetDoubleValue("S", "Double", 0.1);
  si.SetBoolValue("S", "True", true);
  si.SetBoolValue("S", "False", false);

  const std::pair<const char*, const char*> expected[] = {
      {"Int", "-42"},         {"UInt", "4000000000"}, {"Float", "1.500000"}, {"Tiny", "0.000000"},
      {"Double", "0.100000"}, {"True", "true"},       {"False", "false"},
  };
  for (const auto& [key, text] : expected)
  {
    std::string value;
    EXPECT_TRUE(si.GetStringValue("S", key, &value)) << key;
    EXPECT_EQ(value, text) << key;
  }

  float f = -1.0f;
  EXPECT_TRUE(si.GetFloatValue("S", "Float", &f));
  EXPECT_EQ(f, 1.5f);
  EXPECT_TRUE(si.GetFloatValue("S", "Tiny", &f));
  EXPECT_EQ(f, 0.0f);
  double d = 0.0;
  // Parsing takes "2.5e3" and stops at the "x", which gives 2500.
  si.SetStringValue("S", "Sci", "2.5e3xyz");
  EXPECT_TRUE(si.GetDoubleValue("S", "Sci", &d));
  EXPECT_EQ(d, 2500.0);
  si.SetStringValue("S", "Bad", "x1");
  EXPECT_FALSE(si.GetDoubleValue("S", "Bad", &d));
  // The 2500 is left over from the read of "Sci", so that read has to come before this one.
  EXPECT_EQ(d, 2500.0);

  SmallString small;
  EXPECT_TRUE(si.GetStringValue("S", "Int", &small));
  EXPECT_EQ(small.view(), "-42");
}

TEST(MemorySettingsInterface, NamesAreCaseSensitiveAndMissingValuesLeaveOutputs)
{
  MemorySettingsInterface si;
  si.SetIntValue("Main", "Key", 1);
  // The stored value is 1, so a 7 at the end shows that none of the three failed lookups wrote to
  // the output.
  s32 value = 7;
  EXPECT_FALSE(si.GetIntValue("main", "Key", &value));
  EXPECT_FALSE(si.GetIntValue("Main", "key", &value));
  EXPECT_FALSE(si.GetIntValue("Other", "Key", &value));
  EXPECT_EQ(value, 7);
  EXPECT_TRUE(si.ContainsValue("Main", "Key"));
  EXPECT_FALSE(si.ContainsValue("Main", "KEY"));
}

TEST(MemorySettingsInterface, StringListsKeepTheirOrder)
{
  MemorySettingsInterface si;
  EXPECT_TRUE(si.GetStringList("S", "L").empty());

  si.SetStringList("S", "L", {"b", "a", "c"});
  EXPECT_EQ(si.GetStringList("S", "L"), (std::vector<std::string>{"b", "a", "c"}));
  std::string first;
  // Reading a list key as a single string yields its first element.
  EXPECT_TRUE(si.GetStringValue("S", "L", &first));
  EXPECT_EQ(first, "b");

  // Adding refuses a value that is already present, and compares exactly: "a" is a duplicate, "A"
  // is not. New values go to the end.
  EXPECT_FALSE(si.AddToStringList("S", "L", "a"));
  EXPECT_TRUE(si.AddToStringList("S", "L", "A"));
  EXPECT_TRUE(si.AddToStringList("S", "L", "a2"));
  EXPECT_EQ(si.GetStringList("S", "L"), (std::vector<std::string>{"b", "a", "c", "A", "a2"}));

  // Unlike adding one value at a time, setting the list in bulk keeps duplicates. One removal then
  // drops both copies of "x", so the second removal finds nothing and returns false.
  si.SetKeyValueList("D", {{"K", "x"}, {"K", "x"}, {"K", "y"}});
  EXPECT_TRUE(si.RemoveFromStringList("D", "K", "x"));
  EXPECT_EQ(si.GetStringList("D", "K"), (std::vector<std::string>{"y"}));
  EXPECT_FALSE(si.RemoveFromStringList("D", "K", "x"));
  EXPECT_FALSE(si.RemoveFromStringList("D", "Missing", "x"));

  // One single-value set replaces the whole list.
  si.SetStringValue("S", "L", "only");
  EXPECT_EQ(si.GetStringList("S", "L"), (std::vector<std::string>{"only"}));

  // Storing an empty list makes the key count as absent.
  si.SetStringList("S", "L", {});
  EXPECT_FALSE(si.ContainsValue("S", "L"));
}

TEST(MemorySettingsInterface, KeyValueListsCopyWholeSections)
{
  MemorySettingsInterface si;
  EXPECT_TRUE(si.GetKeyValueList("Missing").empty());

  si.SetStringValue("Pad1", "Old", "gone");
  // Setting the list replaces the whole section, so "Old" must not survive it.
  si.SetKeyValueList("Pad1", {{"Type", "Analog"}, {"Up", "Key/W"}, {"Up", "Key/Up"}});
  EXPECT_FALSE(si.ContainsValue("Pad1", "Old"));
  EXPECT_EQ(si.GetStringList("Pad1", "Up"), (std::vector<std::string>{"Key/W", "Key/Up"}));

  SettingsInterface::KeyValueList list = si.GetKeyValueList("Pad1");
  ASSERT_EQ(list.size(), 3u);
  // The order of different keys is the map's own; the values of one key stay in order.
  const auto up = std::find(list.begin(), list.end(), std::make_pair(std::string("Up"), std::string("Key/W")));
  ASSERT_NE(up, list.end());
  // This must hold before the next line dereferences up + 1.
  ASSERT_NE(up + 1, list.end());
  EXPECT_EQ(*(up + 1), std::make_pair(std::string("Up"), std::string("Key/Up")));
  EXPECT_NE(std::find(list.begin(), list.end(), std::make_pair(std::string("Type"), std::string("Analog"))),
            list.end());
}

TEST(MemorySettingsInterface, EmptySectionsStillCount)
{
  MemorySettingsInterface si;
  EXPECT_TRUE(si.IsEmpty());

  // An empty list adds no value but still creates the section, and IsEmpty counts sections rather
  // than values.
  si.SetStringList("New", "K", {});
  EXPECT_FALSE(si.IsEmpty());
  si.RemoveEmptySections();
  EXPECT_TRUE(si.IsEmpty());

  si.SetIntValue("Only", "Key", 1);
  // Deleting the last key leaves its section behind, whereas ClearSection below removes the
  // section as well.
  si.DeleteValue("Only", "Key");
  EXPECT_FALSE(si.IsEmpty());
  EXPECT_FALSE(si.ContainsValue("Only", "Key"));
  si.ClearSection("Only");
  EXPECT_TRUE(si.IsEmpty());

  si.SetIntValue("Only", "Key", 1);
  si.SetIntValue("Other", "Key", 1);
  si.RemoveSection("Only");
  EXPECT_FALSE(si.ContainsValue("Only", "Key"));
  EXPECT_TRUE(si.ContainsValue("Other", "Key"));
  si.Clear();
  EXPECT_TRUE(si.IsEmpty());
}

TEST(MemorySettingsInterface, SaveAlwaysFails)
{
  MemorySettingsInterface si;
  si.SetIntValue("S", "K", 1);
  Error error;
  EXPECT_FALSE(si.Save(&error));
  EXPECT_EQ(error.GetDescription(), "Memory settings cannot be saved.");
  // The error output is optional, so a null pointer must be accepted on the failing path.
  EXPECT_FALSE(si.Save(nullptr));
}
