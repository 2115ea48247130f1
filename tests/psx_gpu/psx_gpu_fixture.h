#pragma once

// A psx_gpu context over a VRAM laid out like the console's: room before the first pixel and after the last,
// nothing beyond (so AddressSanitizer catches what reaches further).

#include "psx_gpu/psx_gpu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

// A GP0 position word.
inline u32 Position(s32 x, s32 y)
{
  return (static_cast<u32>(y) << 16) | (static_cast<u32>(x) & 0xFFFF);
}

class PsxGpuFixture : public ::testing::Test
{
protected:
  static constexpr size_t BEFORE = PsxGpu::VRAM_BYTES_BEFORE / 2;
  static constexpr size_t PIXELS = 1024 * 512;
  static constexpr size_t AFTER = PsxGpu::VRAM_BYTES_AFTER / 2;

  void SetUp() override
  {
    storage.reset(new u16[BEFORE + PIXELS + AFTER]());
    vram = storage.get() + BEFORE;
    context = qb_psx_gpu_create(vram);
    ASSERT_NE(context, nullptr);
    std::memset(environment, 0, sizeof(environment));
  }

  void TearDown() override { qb_psx_gpu_destroy(context); }

  u32 Parse(const std::vector<u32>& words)
  {
    return qb_psx_gpu_parse(context, words.data(), static_cast<u32>(words.size()), environment);
  }

  // Draws everything queued.
  void ParseAndFlush(const std::vector<u32>& words)
  {
    Parse(words);
    qb_psx_gpu_flush(context);
  }

  void SetDrawingArea(u32 x0, u32 y0, u32 x1, u32 y1)
  {
    Parse({0xE3000000 | x0 | (y0 << 10), 0xE4000000 | x1 | (y1 << 10)});
  }

  u16& Pixel(u32 x, u32 y) { return vram[y * 1024 + x]; }

  std::unique_ptr<u16[]> storage;
  u16* vram = nullptr;
  PsxGpuContext* context = nullptr;
  u32 environment[8];
};
