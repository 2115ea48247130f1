// The achievement sounds in the built-in resource table: short, audible 16-bit PCM WAV files.

#include "core/system/host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace
{
// Assembles the value from single bytes, lowest first, so the result depends on neither the host's
// byte order nor the offset's alignment. The caller must make sure that offset + 3 is inside the
// vector.
u32 ReadLE32(const std::vector<u8>& data, size_t offset)
{
  return static_cast<u32>(data[offset]) | (static_cast<u32>(data[offset + 1]) << 8) |
         (static_cast<u32>(data[offset + 2]) << 16) | (static_cast<u32>(data[offset + 3]) << 24);
}

u16 ReadLE16(const std::vector<u8>& data, size_t offset)
{
  return static_cast<u16>(data[offset] | (data[offset + 1] << 8));
}

TEST(LibretroSoundsTest, TheAchievementSoundsAreShortPCMTonesInTheTable)
{
  for (const char* name :
       {"sounds/achievements/unlock.wav", "sounds/achievements/lbsubmit.wav", "sounds/achievements/message.wav"})
  {
    SCOPED_TRACE(name);
    EXPECT_TRUE(Host::ResourceFileExists(name, true));
    const std::optional<std::vector<u8>> data = Host::ReadResourceFile(name, true);
    ASSERT_TRUE(data.has_value());
    // Stops the test before the reads at fixed offsets below; being greater than the 44-byte
    // header also means there is some sample data.
    ASSERT_GT(data->size(), 44u);
    EXPECT_EQ(std::memcmp(data->data(), "RIFF", 4), 0);
    EXPECT_EQ(ReadLE32(*data, 4), data->size() - 8);
    EXPECT_EQ(std::memcmp(data->data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(ReadLE32(*data, 16), 16u);
    EXPECT_EQ(ReadLE16(*data, 20), 1u); // PCM
    EXPECT_EQ(ReadLE16(*data, 22), 1u); // mono
    EXPECT_EQ(ReadLE32(*data, 24), 44100u);
    // Bytes per second: 44100 samples of 2 bytes each give 88200.
    EXPECT_EQ(ReadLE32(*data, 28), 88200u);
    EXPECT_EQ(ReadLE16(*data, 32), 2u);
    EXPECT_EQ(ReadLE16(*data, 34), 16u);
    EXPECT_EQ(std::memcmp(data->data() + 36, "data", 4), 0);
    const u32 data_size = ReadLE32(*data, 40);
    EXPECT_EQ(data_size, data->size() - 44);

    // Under half a second, audible, and starting from silence so that it does not click.
    const size_t samples = data_size / 2;
    // The bounds are 2205 and 22050 samples, that is 50 ms and 500 ms at 44100 Hz.
    EXPECT_GT(samples, 44100u / 20);
    EXPECT_LT(samples, 44100u / 2);
    int peak = 0;
    // The cast to s16 restores the sign (0xFFFF becomes -1), and widening to int before abs lets
    // -32768 become 32768.
    for (size_t i = 0; i < samples; i++)
      peak = std::max(peak, std::abs(static_cast<int>(static_cast<s16>(ReadLE16(*data, 44 + i * 2)))));
    EXPECT_GT(peak, 8000);
    EXPECT_EQ(static_cast<s16>(ReadLE16(*data, 44)), 0);
  }
}
} // namespace
