/*
 * Checks the static lookups and arithmetic of Controller against fixed tables: the type registry,
 * bind names, pad numbering, the round deadzone and the stick axis. Registry results are compared
 * as pointers, so a lookup by type and one by name have to reach the same record. An unknown type
 * or name answers with a null pointer or an empty optional, not with a default.
 */
#include "core/input/controller.h"

#include "core/input/digital_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

TEST(Controller, Registry)
{
  // The loop below wants a record for every value under Count, so 9 must not be a valid type;
  // adding a type to the enum can break this line.
  EXPECT_EQ(Controller::GetControllerInfo(static_cast<ControllerType>(9)), nullptr);

  const Controller::ControllerInfo* none = Controller::GetControllerInfo(ControllerType::None);
  ASSERT_NE(none, nullptr);
  EXPECT_STREQ(none->name, "None");
  EXPECT_EQ(none->num_bindings, 0u);
  EXPECT_EQ(none->num_settings, 0u);

  EXPECT_EQ(Controller::GetControllerInfo(std::string_view("analogcontroller")), nullptr);
  EXPECT_EQ(Controller::GetControllerInfo(std::string_view("AnalogController")),
            Controller::GetControllerInfo(ControllerType::AnalogController));
  EXPECT_EQ(Controller::GetControllerInfo(std::string_view("DigitalController")), &DigitalController::INFO);

  // Every type finds its own record, although the registry is not in type order.
  for (u32 i = 0; i < static_cast<u32>(ControllerType::Count); i++)
  {
    const Controller::ControllerInfo* info = Controller::GetControllerInfo(static_cast<ControllerType>(i));
    // Fatal, because the next lines read through the pointer.
    ASSERT_NE(info, nullptr) << i;
    EXPECT_EQ(static_cast<u32>(info->type), i);
    EXPECT_EQ(Controller::GetControllerInfo(std::string_view(info->name)), info);
  }

  const auto names = Controller::GetControllerTypeNames();
  const std::pair<std::string, std::string> expected[] = {
      {"None", "Not Connected"},
      {"DigitalController", "Digital Controller"},
      {"AnalogController", "Analog Controller"},
      {"AnalogJoystick", "Analog Joystick"},
      {"NeGcon", "NeGcon"},
      {"NeGconRumble", "NeGcon with Rumble"},
      {"GunCon", "GunCon"},
      {"PlayStationMouse", "PlayStation Mouse"},
      {"Justifier", "Justifier"},
  };
  // Has to stop the test on a mismatch: a longer list would index past the end of expected.
  ASSERT_EQ(names.size(), std::size(expected));
  for (size_t i = 0; i < names.size(); i++)
    EXPECT_EQ(names[i], expected[i]) << i;

  EXPECT_EQ(Controller::GetControllerInfo(ControllerType::AnalogController)->vibration_caps, 1u);
  EXPECT_EQ(Controller::GetControllerInfo(ControllerType::NeGconRumble)->vibration_caps, 1u);
  EXPECT_STREQ(Controller::GetControllerInfo(ControllerType::PlayStationMouse)->icon_name, "\u243E");
  EXPECT_EQ(Controller::GetControllerInfo(ControllerType::GunCon)->icon_name, nullptr);
}

TEST(Controller, CreateByType)
{
  EXPECT_EQ(DigitalController::Create(3)->GetIndex(), 3u);
  EXPECT_EQ(DigitalController::Create(0)->GetType(), ControllerType::DigitalController);
}

TEST(Controller, BindIndexIsTheRowPosition)
{
  // "Select" is the ninth row, with bind index 0.
  EXPECT_EQ(Controller::GetBindIndex(ControllerType::DigitalController, "Select"), 8u);
  EXPECT_EQ(Controller::GetBindIndex(ControllerType::DigitalController, "Up"), 0u);
  EXPECT_FALSE(Controller::GetBindIndex(ControllerType::DigitalController, "up").has_value());
  // A type without bindings and a type without a record both give an empty result; 0 would be
  // mistaken for the first row.
  EXPECT_FALSE(Controller::GetBindIndex(ControllerType::None, "Up").has_value());
  EXPECT_FALSE(Controller::GetBindIndex(static_cast<ControllerType>(12), "Up").has_value());
}

TEST(Controller, PadNumbering)
{
  // Pads 0 and 1 are slot 0 of the two ports; the further slots follow port by port. Port 1, slot
  // 2 is pad 2 + 3 + (2 - 1) = 6.
  static constexpr struct
  {
    u32 pad, port, slot;
  } table[] = {
      {0, 0, 0}, {1, 1, 0}, {2, 0, 1}, {3, 0, 2}, {4, 0, 3}, {5, 1, 1}, {6, 1, 2}, {7, 1, 3},
  };
  for (const auto& row : table)
  {
    EXPECT_EQ(Controller::ConvertPadToPortAndSlot(row.pad), (std::pair<u32, u32>(row.port, row.slot))) << row.pad;
    EXPECT_EQ(Controller::ConvertPortAndSlotToPad(row.port, row.slot), row.pad) << row.pad;
    EXPECT_EQ(Controller::PadIsMultitapSlot(row.pad), row.pad >= 2);
    EXPECT_EQ(Controller::PortAndSlotIsMultitap(row.port, row.slot), row.slot != 0);
    EXPECT_EQ(Controller::GetSettingsSection(row.pad).view(), "Pad" + std::to_string(row.pad + 1));
  }
  EXPECT_EQ(Controller::GetSettingsSection(7).view(), "Pad8");
  EXPECT_STREQ(Controller::GetDefaultPadType(0), "AnalogController");
  EXPECT_STREQ(Controller::GetDefaultPadType(1), "None");
}

TEST(Controller, CircularDeadzone)
{
  // The distance from the centre counts, not the single axes: 0.4, 0.4 is about 0.57 away and
  // outside 0.5, while 0.3, 0.3 at about 0.42 is inside. The exact centre answers false.
  static constexpr struct
  {
    float x, y;
    bool inside;
  } cases[] = {
      {0.0f, 0.0f, false}, {0.3f, 0.0f, true},   {0.6f, 0.0f, false},  {0.3f, 0.3f, true},
      {0.4f, 0.4f, false}, {0.0f, -0.6f, false}, {-0.3f, -0.3f, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Controller::InCircularDeadzone(0.5f, c.x, c.y), c.inside) << c.x << "," << c.y;
}

TEST(Controller, StickComposition)
{
  // Positive halves round up and negative halves round down, so both ends are reached from a rest
  // at 127: 127 + (256 >> 1) = 255 and 127 - (255 >> 1) = 0.
  static constexpr struct
  {
    u8 positive, negative, axis;
  } cases[] = {
      {0, 0, 0x7F},   // at rest
      {1, 0, 0x80},   // 127 + ((1 + 1) >> 1)
      {0, 1, 0x7F},   // 127 - (1 >> 1)
      {0, 2, 0x7E},   // 127 - (2 >> 1)
      {255, 0, 0xFF}, // full right or down
      {0, 255, 0x00}, // full left or up
  };
  for (const auto& c : cases)
    EXPECT_EQ(Controller::ComposeStickAxis(c.positive, c.negative), c.axis) << +c.positive << "," << +c.negative;
}
