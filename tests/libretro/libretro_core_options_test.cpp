/*
 * Checks how the core's options reach a frontend and how its answers become settings. Register and
 * SetCheatOptions send the option table through the environment callback, in the format the
 * frontend's reported version allows, and the fake environment unpacks it for inspection. Apply
 * reads the variables back and writes them to a settings interface, with some settings derived
 * from more than one answer. HaveChanged passes on the frontend's report of an update. The fixed
 * table has 38 entries, with cheat options after them, so the counts and indexes used here depend
 * on its size and order.
 */
#include "libretro/libretro_core_options.h"

#include "common/memory_settings_interface.h"

#include "support/fake_environment.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>

namespace
{

std::string Value(const SettingsInterface& si, const char* section, const char* key)
{
  // If GetStringValue leaves its output alone for a missing key, this marker shows up in the
  // failure message and can't be mistaken for an empty setting.
  std::string value = "<absent>";
  si.GetStringValue(section, key, &value);
  return value;
}

TEST(LibretroCoreOptionsTest, Format2FrontendsGetCategoriesAndEveryOption)
{
  FakeEnvironment env;
  LibretroCoreOptions::Register(&FakeEnvironment::Callback);
  ASSERT_EQ(env.options_request, static_cast<unsigned>(RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2));
  EXPECT_EQ(env.categories, (std::vector<std::string>{"video", "pgxp", "patches", "console", "cdrom", "input",
                                                      "memory_cards", "cheats"}));
  ASSERT_TRUE(env.definitions_terminated);
  // Adding or removing an option changes this count, the ones in the tests below and the index of
  // the first cheat option, 38.
  ASSERT_EQ(env.definitions.size(), 38u);

  std::set<std::string> keys;
  const std::set<std::string> categories(env.categories.begin(), env.categories.end());
  for (const FakeEnvironment::Definition& def : env.definitions)
  {
    EXPECT_EQ(def.key.rfind("quellbrook_", 0), 0u) << def.key;
    // The second member of insert's result is false for a key already seen, so this line catches
    // duplicate keys.
    EXPECT_TRUE(keys.insert(def.key).second) << def.key;
    ASSERT_TRUE(def.category.has_value()) << def.key;
    EXPECT_TRUE(categories.count(*def.category)) << def.key;
    // The cheats category is registered even though no fixed option belongs to it; it is there for
    // the options SetCheatOptions adds.
    EXPECT_NE(*def.category, "cheats") << def.key;
    EXPECT_TRUE(def.info.has_value() && !def.info->empty()) << def.key;
    EXPECT_FALSE(def.desc.empty()) << def.key;
    // Room for the ending row, and the default is one of the values.
    EXPECT_LE(def.values.size(), 127u) << def.key;
    // A default outside the value list would leave the frontend without a valid starting choice,
    // so the loop looks for an exact match among the values, not the labels.
    bool default_listed = false;
    for (const auto& [value, label] : def.values)
    {
      EXPECT_FALSE(label.empty()) << def.key << " " << value;
      default_listed |= (value == def.default_value);
    }
    EXPECT_TRUE(default_listed) << def.key;
  }

  const FakeEnvironment::Definition& renderer = env.definitions[0];
  EXPECT_EQ(renderer.key, "quellbrook_renderer");
  EXPECT_EQ(renderer.desc, "Renderer (restart)");
  EXPECT_EQ(*renderer.category, "video");
  EXPECT_EQ(renderer.values,
            (std::vector<std::pair<std::string, std::string>>{{"Automatic", "Hardware"}, {"Software", "Software"}}));
  EXPECT_EQ(renderer.default_value, "Automatic");
  // The last entry of the fixed table; together with entry 0 it pins both ends of the order.
  const FakeEnvironment::Definition& multitap = env.definitions[37];
  EXPECT_EQ(multitap.key, "quellbrook_multitap");
  EXPECT_EQ(*multitap.category, "input");
  EXPECT_EQ(multitap.values.back(), (std::pair<std::string, std::string>{"BothPorts", "Both Ports"}));
}

TEST(LibretroCoreOptionsTest, OlderFrontendsGetFormat1WithoutCategories)
{
  // Version 1, version 0 and no answer to the version request at all: each has to end in the
  // format 1 request, with no format 2 attempt before it.
  for (const std::optional<unsigned> version :
       {std::optional<unsigned>(1), std::optional<unsigned>(0), std::optional<unsigned>()})
  {
    FakeEnvironment env;
    env.core_options_version = version;
    LibretroCoreOptions::Register(&FakeEnvironment::Callback);
    EXPECT_EQ(env.options_request, static_cast<unsigned>(RETRO_ENVIRONMENT_SET_CORE_OPTIONS));
    EXPECT_EQ(env.Count(RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2), 0u);
    EXPECT_TRUE(env.categories.empty());
    ASSERT_EQ(env.definitions.size(), 38u);
    // Format 1 has no field for a category, so none may come through for any definition.
    for (const FakeEnvironment::Definition& def : env.definitions)
      EXPECT_FALSE(def.category.has_value()) << def.key;
    // An entry from inside the table shows that the order and the defaults are the same as in
    // format 2.
    EXPECT_EQ(env.definitions[3].key, "quellbrook_frameskip");
    EXPECT_EQ(env.definitions[3].default_value, "Auto");
  }
}

TEST(LibretroCoreOptionsTest, CheatOptionsFollowTheTableAndAreReplacedWhole)
{
  FakeEnvironment env;
  // No Register call comes first: SetCheatOptions itself has to send the complete table, 38 fixed
  // options plus these 2.
  LibretroCoreOptions::SetCheatOptions(&FakeEnvironment::Callback,
                                       {{"quellbrook_cheat_0000abcd", "Infinite Lives", "Never lose a life."},
                                        {"quellbrook_cheat_12345678", "Max Money", ""}});
  ASSERT_EQ(env.definitions.size(), 40u);
  const FakeEnvironment::Definition& first = env.definitions[38];
  EXPECT_EQ(first.key, "quellbrook_cheat_0000abcd");
  EXPECT_EQ(first.desc, "Infinite Lives");
  // The third string of a cheat option becomes its info text.
  EXPECT_EQ(first.info, std::optional<std::string>("Never lose a life."));
  EXPECT_EQ(first.category, std::optional<std::string>("cheats"));
  EXPECT_EQ(first.default_value, "false");
  EXPECT_EQ(first.values,
            (std::vector<std::pair<std::string, std::string>>{{"true", "Enabled"}, {"false", "Disabled"}}));
  // An empty description is sent as no info at all, not as an empty string.
  EXPECT_FALSE(env.definitions[39].info.has_value());

  // The new set replaces the old one instead of adding to it, so an empty set brings the table
  // back from 40 to 38.
  LibretroCoreOptions::SetCheatOptions(&FakeEnvironment::Callback, {});
  EXPECT_EQ(env.definitions.size(), 38u);
}

TEST(LibretroCoreOptionsTest, AFrontendThatAnswersNothingGetsEveryDefault)
{
  FakeEnvironment env;
  // Without a version answer and without variables, everything written below comes from the
  // table's own defaults.
  env.core_options_version.reset();
  MemorySettingsInterface si;
  LibretroCoreOptions::Apply(&FakeEnvironment::Callback, si);
  // Each fixed option is asked for exactly once, also when the settings it feeds are derived or
  // spread over several keys.
  EXPECT_EQ(env.Count(RETRO_ENVIRONMENT_GET_VARIABLE), 38u);

  struct Case
  {
    const char* section;
    const char* key;
    const char* value;
  };
  // One option can fill several keys: the default CPU speed of 100 is stored as numerator 100 over
  // denominator 100, with the overclock switched off.
  for (const Case& c : {Case{"GPU", "Renderer", "Automatic"},
                        Case{"GPU", "ResolutionScale", "1"},
                        Case{"GPU", "TextureFilter", "Nearest"},
                        Case{"CPU", "ExecutionMode", "Recompiler"},
                        Case{"Libretro", "FrameSkip", "Auto"},
                        Case{"Libretro", "OSDMessages", "true"},
                        Case{"Libretro", "AnalogButton", "Disabled"},
                        Case{"Libretro", "Crosshair", "true"},
                        Case{"GPU", "PGXPTolerance", "-1"},
                        Case{"Display", "AspectRatio", "Auto (Game Native)"},
                        Case{"Display", "CropMode", "Overscan"},
                        Case{"Display", "DeinterlacingMode", "Adaptive"},
                        Case{"Console", "Region", "Auto"},
                        Case{"CDROM", "ReadSpeedup", "2"},
                        Case{"CDROM", "SeekSpeedup", "2"},
                        Case{"CDROM", "LoadImagePatches", "true"},
                        Case{"CPU", "OverclockEnable", "false"},
                        Case{"CPU", "OverclockNumerator", "100"},
                        Case{"CPU", "OverclockDenominator", "100"},
                        Case{"Pad1", "ForceAnalogOnReset", "true"},
                        Case{"MemoryCards", "Card1Type", "PerGameTitle"},
                        Case{"MemoryCards", "Card2Type", "None"},
                        Case{"ControllerPorts", "MultitapMode", "Disabled"}})
  {
    EXPECT_EQ(Value(si, c.section, c.key), c.value) << c.section << "/" << c.key;
  }
}

TEST(LibretroCoreOptionsTest, ApplyFunctions)
{
  struct Case
  {
    const char* name;
    std::map<std::string, std::string> variables;
    // No value stands for a frontend that does not answer the overscan request.
    std::optional<bool> overscan;
    // Only the settings listed here are compared; anything else Apply writes in that case is
    // ignored.
    std::vector<std::pair<std::string, std::string>> expected; // "Section/Key", value
  };
  // The cases cover settings that depend on more than their own option. Automatic cropping follows
  // the frontend's overscan answer until the user picks a mode. A CPU speed of 150 becomes 150/100
  // with the overclock on, while 100 keeps it off. A shared card 1 makes card 2 shared too, even
  // if per-game cards were chosen for it, but a card 2 set to "None" stays absent.
  const std::vector<Case> cases = {
      {"crop follows an overscan-showing frontend", {}, true, {{"Display/CropMode", "None"}}},
      {"crop of a frontend hiding overscan", {}, false, {{"Display/CropMode", "Overscan"}}},
      {"crop of a frontend that does not answer", {}, std::nullopt, {{"Display/CropMode", "Overscan"}}},
      {"crop chosen by the user", {{"quellbrook_crop_mode", "Borders"}}, true, {{"Display/CropMode", "Borders"}}},
      {"CPU speed 100",
       {{"quellbrook_overclock", "100"}},
       std::nullopt,
       {{"CPU/OverclockEnable", "false"}, {"CPU/OverclockNumerator", "100"}, {"CPU/OverclockDenominator", "100"}}},
      {"CPU speed 150",
       {{"quellbrook_overclock", "150"}},
       std::nullopt,
       {{"CPU/OverclockEnable", "true"}, {"CPU/OverclockNumerator", "150"}, {"CPU/OverclockDenominator", "100"}}},
      {"card 2 follows a shared card 1",
       {{"quellbrook_memory_card_mode", "Shared"}, {"quellbrook_memory_card_2", "PerGameTitle"}},
       std::nullopt,
       {{"MemoryCards/Card1Type", "Shared"}, {"MemoryCards/Card2Type", "Shared"}}},
      {"card 2 disabled",
       {{"quellbrook_memory_card_mode", "Shared"}, {"quellbrook_memory_card_2", "None"}},
       std::nullopt,
       {{"MemoryCards/Card2Type", "None"}}},
      {"force analog off",
       {{"quellbrook_force_analog", "false"}},
       std::nullopt,
       {{"Pad1/ForceAnalogOnReset", "false"},
        {"Pad2/ForceAnalogOnReset", "false"},
        {"Pad3/ForceAnalogOnReset", "kept"},
        {"Pad8/ForceAnalogOnReset", "kept"}}},
      {"plain option", {{"quellbrook_renderer", "Software"}}, std::nullopt, {{"GPU/Renderer", "Software"}}},
  };
  for (const Case& c : cases)
  {
    // Each case gets a new environment and new settings, so no answer or value carries over from
    // the one before.
    FakeEnvironment env;
    env.variables = c.variables;
    env.overscan = c.overscan;
    MemorySettingsInterface si;
    // Fills all eight pads with a marker first, so that the cases can tell a pad Apply wrote from
    // one it left alone: pads 1 and 2 change, pads 3 and 8 keep "kept".
    for (int pad = 1; pad <= 8; pad++)
      si.SetStringValue(("Pad" + std::to_string(pad)).c_str(), "ForceAnalogOnReset", "kept");
    LibretroCoreOptions::Apply(&FakeEnvironment::Callback, si);
    for (const auto& [setting, value] : c.expected)
    {
      // Splits at the first slash: "Display/CropMode" gives section "Display" and key "CropMode".
      const std::string section = setting.substr(0, setting.find('/'));
      const std::string key = setting.substr(setting.find('/') + 1);
      EXPECT_EQ(Value(si, section.c_str(), key.c_str()), value) << c.name << ": " << setting;
    }
  }
}

TEST(LibretroCoreOptionsTest, ChangesAreThoseTheFrontendReports)
{
  FakeEnvironment env;
  // Three states in turn: before the test sets an answer, an answer of no update, and an answer of
  // an update. Only the last counts as a change.
  EXPECT_FALSE(LibretroCoreOptions::HaveChanged(&FakeEnvironment::Callback));
  env.variables_updated = false;
  EXPECT_FALSE(LibretroCoreOptions::HaveChanged(&FakeEnvironment::Callback));
  env.variables_updated = true;
  EXPECT_TRUE(LibretroCoreOptions::HaveChanged(&FakeEnvironment::Callback));
}

} // namespace
