/*
 * Checks an MD5 class in two ways: known texts against fixed digests, and the same message fed in
 * pieces of many sizes against the one-call result. An object takes Update() any number of times,
 * then Final() writes the digest, and Reset() returns it to the starting state. The helpers turn
 * text into bytes and digests into hex for comparison.
 */
#include "common/md5_digest.h"

#include "common/string_util.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace
{

// Returns a view without copying, so the text must live as long as the span is used.
std::span<const u8> AsBytes(std::string_view text)
{
  return std::span<const u8>(reinterpret_cast<const u8*>(text.data()), text.size());
}

std::string Hex(const std::array<u8, MD5Digest::DIGEST_SIZE>& digest)
{
  return StringUtil::EncodeHex(digest.data(), static_cast<int>(digest.size()));
}

} // namespace

TEST(MD5Digest, RFC1321TestSuite)
{
  const std::pair<const char*, const char*> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, expected] : vectors)
    EXPECT_EQ(Hex(MD5Digest::HashData(AsBytes(text))), expected) << '"' << text << '"';

  // Reset followed directly by Final gives the empty digest too.
  MD5Digest md5;
  // These bytes must leave no trace after Reset(), neither in the running state nor in the length
  // that goes into the padding.
  md5.Update(AsBytes("something"));
  md5.Reset();
  std::array<u8, MD5Digest::DIGEST_SIZE> digest;
  md5.Final(digest);
  EXPECT_EQ(Hex(digest), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(MD5Digest, IncrementalEqualsOneShot)
{
  // Lengths around the one- and two-final-block boundaries, and several blocks.
  std::vector<u8> data(300);
  // The bytes run 7, 38, 69 and so on. As 31 is odd, the pattern repeats only after 256 bytes, so
  // blocks of 64 that are swapped or hashed twice change the digest.
  for (std::size_t i = 0; i < data.size(); i++)
    data[i] = static_cast<u8>(i * 31 + 7);

  // Padding takes one marker byte and eight length bytes: 55 + 1 + 8 fills exactly one block of
  // 64, while 56 spills into a second.
  for (const std::size_t length : {0, 1, 55, 56, 57, 63, 64, 65, 127, 128, 129, 300})
  {
    const std::span<const u8> message = std::span<const u8>(data).first(length);
    // The expected value comes from the class itself, so this loop proves only that the ways of
    // feeding it agree; the fixed digests prove the values.
    const std::array<u8, MD5Digest::DIGEST_SIZE> expected = MD5Digest::HashData(message);

    for (const std::size_t piece : {1, 55, 56, 63, 64, 65})
    {
      MD5Digest md5;
      // With length 0 the loop makes no Update() call at all. The last piece may be short: 300
      // bytes in pieces of 64 end with 44.
      for (std::size_t pos = 0; pos < length; pos += piece)
        md5.Update(message.subspan(pos, std::min(piece, length - pos)));
      std::array<u8, MD5Digest::DIGEST_SIZE> digest;
      md5.Final(digest);
      EXPECT_EQ(digest, expected) << "length " << length << " in pieces of " << piece;
    }

    MD5Digest md5;
    md5.Update(message.data(), static_cast<u32>(message.size()));
    std::array<u8, MD5Digest::DIGEST_SIZE> digest;
    md5.Final(digest);
    EXPECT_EQ(digest, expected) << "length " << length;
  }

  // Known digests either side of the padding boundary (55 and 56 bytes of 'a').
  EXPECT_EQ(Hex(MD5Digest::HashData(AsBytes(std::string(55, 'a')))), "ef1772b6dff9a122358552954ad0df65");
  EXPECT_EQ(Hex(MD5Digest::HashData(AsBytes(std::string(56, 'a')))), "3b0c8ac703f828b04c6c197006d17218");
}
