/*
 * Checks the window record's plain state: what a fresh one holds, what SetSurfaceless() resets and
 * what it leaves alone, that asking for a refresh rate gives no value, and two enum numbers. Each
 * test builds its own local record and needs no real window.
 */
#include "util/gpu_device/window_info.h"

#include <gtest/gtest.h>

namespace
{

TEST(WindowInfoTest, ADefaultRecordIsSurfacelessWithNoSize)
{
  const WindowInfo wi;
  EXPECT_EQ(wi.type, WindowInfo::Type::Surfaceless);
  EXPECT_TRUE(wi.IsSurfaceless());
  EXPECT_EQ(wi.connection, nullptr);
  EXPECT_EQ(wi.view, nullptr);
  EXPECT_EQ(wi.layer, nullptr);
  EXPECT_EQ(wi.width, 0u);
  EXPECT_EQ(wi.height, 0u);
  EXPECT_EQ(wi.refresh_rate, 0.0f);
  EXPECT_EQ(wi.scale, 1.0f);
  EXPECT_EQ(wi.format, GPUTexture::Format::Unknown);
}

TEST(WindowInfoTest, SetSurfacelessForgetsTheWindowButKeepsTheConnection)
{
  int connection = 0, view = 0, layer = 0;
  WindowInfo wi;
  // Each field checked below first gets a value that differs from its default, so one that
  // SetSurfaceless() failed to reset would show up.
  wi.type = WindowInfo::Type::MacOS;
  wi.connection = &connection;
  wi.view = &view;
  wi.layer = &layer;
  wi.width = 1920;
  wi.height = 1080;
  wi.refresh_rate = 59.94f;
  wi.scale = 2.0f;
  wi.format = GPUTexture::Format::BGRA8;

  wi.SetSurfaceless();
  EXPECT_EQ(wi.type, WindowInfo::Type::Surfaceless);
  EXPECT_EQ(wi.connection, &connection);
  EXPECT_EQ(wi.view, nullptr);
  EXPECT_EQ(wi.layer, nullptr);
  EXPECT_EQ(wi.width, 0u);
  EXPECT_EQ(wi.height, 0u);
  EXPECT_EQ(wi.refresh_rate, 0.0f);
  EXPECT_EQ(wi.scale, 1.0f);
  EXPECT_EQ(wi.format, GPUTexture::Format::Unknown);
}

TEST(WindowInfoTest, NoWindowOnThisPlatformKnowsItsRefreshRate)
{
  WindowInfo wi;
  EXPECT_FALSE(wi.QueryRefreshRateForWindow().has_value());
  wi.type = WindowInfo::Type::MacOS;
  EXPECT_FALSE(wi.QueryRefreshRateForWindow().has_value());
}

TEST(WindowInfoTest, TypeValuesAreFixed)
{
  // Pins the numbers themselves, so inserting an enumerator before MacOS without explicit values
  // fails here.
  EXPECT_EQ(static_cast<u32>(WindowInfo::Type::Surfaceless), 0u);
  EXPECT_EQ(static_cast<u32>(WindowInfo::Type::MacOS), 4u);
}

} // namespace
