#pragma once

#include "common/types.h"

#include <array>
#include <span>

/// MD5 message digest (RFC 1321), incremental or in one call. Owns no memory.
class MD5Digest
{
public:
  static constexpr u32 DIGEST_SIZE = 16;

  MD5Digest();

  void Reset();
  void Update(const void* data, u32 len);
  void Update(std::span<const u8> data);

  /// Writes the digest. Does not reset: call Reset() before hashing something else.
  void Final(std::span<u8, DIGEST_SIZE> digest);

  static std::array<u8, DIGEST_SIZE> HashData(std::span<const u8> data);

private:
  void Transform(const u8* block);

  u32 m_state[4];
  u32 m_bits[2]; // message length in bits, low word first
  u8 m_block[64];
};
