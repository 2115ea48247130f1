/*
 * Holds the sector checksum and parity code against a second implementation in the disc generator.
 * The EDC is compared as a number and then as the four bytes it leaves in a sector. The parity is
 * compared byte for byte and also through the generator's own validity check, which must in turn
 * notice a damaged sector.
 */
#include "util/cd_image/cd_ecc.h"

#include "support/disc_generator.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace
{

namespace DG = DiscGenerator;

TEST(CDEcc, EDCMatchesTheBitwiseCRC)
{
  for (const size_t size : {size_t(1), size_t(2056), size_t(2064), size_t(2332)})
  {
    const DG::Bytes data = DG::Pattern(static_cast<uint32_t>(size), size);
    EXPECT_EQ(CDEcc::ComputeEDC(data.data(), data.size()), DG::EDC(data.data(), data.size())) << size;
  }
  // Initial value 0 and no final inversion: no bytes give 0, zero bytes give 0.
  const std::array<u8, 16> zeros = {};
  EXPECT_EQ(CDEcc::ComputeEDC(zeros.data(), 0), 0u);
  EXPECT_EQ(CDEcc::ComputeEDC(zeros.data(), zeros.size()), 0u);
}

TEST(CDEcc, EDCIsStoredLittleEndian)
{
  DG::Bytes sector = DG::Pattern(7, 2352);
  // Covers 2056 bytes from offset 16, so the checksum goes to 16 + 2056 = 2072, right behind them.
  CDEcc::WriteEDC(sector.data(), 16, 2056);
  const u32 edc = DG::EDC(&sector[16], 2056);
  EXPECT_EQ(sector[2072], edc & 0xFF);
  EXPECT_EQ(sector[2073], (edc >> 8) & 0xFF);
  EXPECT_EQ(sector[2074], (edc >> 16) & 0xFF);
  EXPECT_EQ(sector[2075], edc >> 24);
}

TEST(CDEcc, ParityMatchesTheGeneratorAndHasZeroSyndromes)
{
  for (uint32_t seed = 0; seed < 8; seed++)
  {
    DG::Bytes sector = DG::Pattern(seed, 2352);
    // Seed 0 stands for the all-zero sector, so the comparison with the pattern further down has
    // to leave it out.
    if (seed == 0)
      std::memset(sector.data(), 0, sector.size());
    DG::Bytes expected = sector;
    DG::PutECC(expected.data());

    CDEcc::GenerateECC(sector.data());
    EXPECT_EQ(sector, expected) << seed;
    EXPECT_TRUE(DG::ECCValid(sector.data())) << seed;

    // Only the parity bytes change: everything before byte 2076 stays.
    const DG::Bytes original = DG::Pattern(seed, 2352);
    if (seed != 0)
    {
      EXPECT_TRUE(std::equal(sector.begin(), sector.begin() + 2076, original.begin()));
    }
  }
}

TEST(CDEcc, AFlippedByteBreaksTheSyndromes)
{
  DG::Bytes sector = DG::Pattern(3, 2352);
  CDEcc::GenerateECC(sector.data());
  sector[100] ^= 0x01;
  EXPECT_FALSE(DG::ECCValid(sector.data()));
}

} // namespace
