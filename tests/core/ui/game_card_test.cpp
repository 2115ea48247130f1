/*
 * Checks how a card's title is shortened for display and how its accent colour is picked, with
 * literal inputs and no fixture.
 */
#include "core/ui/game_card.h"

#include "core/ui/game_list.h"

#include <gtest/gtest.h>

TEST(GameCardTest, DisplayTitles)
{
  // Tags are dropped from the end until a disc tag is met, so "(USA) (Disc 1)" stays whole.
  // "(Dis)" is no disc tag, and a title made of one tag is kept.
  const struct
  {
    const char* title;
    const char* display;
  } cases[] = {
      {"Game (USA)", "Game"},
      {"Game (Disc 1) (USA)", "Game (Disc 1)"},
      {"Game (USA) (Disc 1)", "Game (USA) (Disc 1)"},
      {"(USA)", "(USA)"},
      {"Game (USA) Extra", "Game (USA) Extra"},
      {"Game (J)", "Game"},
      {"Game (En,Fr) (Rev 1) (Europe)", "Game"},
      {"Game (Dis)", "Game"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GameCard::GetDisplayTitle(c.title), c.display) << c.title;
}

TEST(GameCardTest, AccentColours)
{
  GameList::Entry none;
  EXPECT_EQ(GameCard::GetAccentRGB(&none), 0x3468A8u);

  // FNV-1a of "SLUS-00001" is 0x7C19F5FC: palette entry 6.
  GameList::Entry a;
  a.serial = "SLUS-00001";
  a.title = "One";
  GameList::Entry b = a;
  b.title = "Another";
  EXPECT_EQ(0x7C19F5FCu % 10u, 6u);
  EXPECT_EQ(GameCard::GetAccentRGB(&a), 0xC9772Au);
  // The titles differ, so equal colours show that the title is ignored once there is a serial.
  EXPECT_EQ(GameCard::GetAccentRGB(&b), GameCard::GetAccentRGB(&a));

  const ImVec4 colour = GameCard::GetAccentColor(&a);
  EXPECT_FLOAT_EQ(colour.x, 0xC9 / 255.0f);
  EXPECT_FLOAT_EQ(colour.y, 0x77 / 255.0f);
  EXPECT_FLOAT_EQ(colour.z, 0x2A / 255.0f);
  EXPECT_FLOAT_EQ(colour.w, 1.0f);

  // Without a serial the title decides.
  GameList::Entry titled;
  titled.title = "SLUS-00001";
  EXPECT_EQ(GameCard::GetAccentRGB(&titled), 0xC9772Au);
}
