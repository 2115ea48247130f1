/*
 * Fills, compares and prints the input record that the queues store. Both init functions zero all
 * the bits before copying, so bytes beyond the given input read as zero, and neither sets
 * checksum. log builds one line from its prefix and desc and hands it to the trace.
 */
#include "ggpo-x/game_input.h"

#include "ggpo-x/platform.h"

#include <cstdio>
#include <cstring>

void GameInput::init(int iframe, const u8* ibits, int isize)
{
  GGPO_ASSERT(isize);
  GGPO_ASSERT(isize <= GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS);
  frame = iframe;
  size = isize;
  std::memset(bits, 0, sizeof(bits));
  if (ibits && isize > 0 && isize <= static_cast<int>(sizeof(bits)))
    std::memcpy(bits, ibits, static_cast<size_t>(isize));
}

// offset counts players, not bytes: with isize 4 and offset 2 the input lands in bytes 8 to 11,
// while size is set to 4.
void GameInput::init(int iframe, const u8* ibits, int isize, int offset)
{
  GGPO_ASSERT(isize);
  GGPO_ASSERT(isize <= GAMEINPUT_MAX_BYTES);
  frame = iframe;
  size = isize;
  std::memset(bits, 0, sizeof(bits));
  // Reported above, but a bad size must not write past the record.
  if (ibits && isize > 0 && offset >= 0 && (isize * offset + isize) <= static_cast<int>(sizeof(bits)))
    std::memcpy(bits + isize * offset, ibits, static_cast<size_t>(isize));
}

void GameInput::desc(char* buf, size_t buf_size, bool show_frame) const
{
  GGPO_ASSERT(size);
  if (buf_size == 0)
    return;

  size_t remaining = buf_size;
  int written = show_frame ? std::snprintf(buf, remaining, "(frame:%d size:%d ", frame, size)
                           : std::snprintf(buf, remaining, "(size:%d ", size);
  // snprintf returns the length it wanted, so a result of remaining or more means the text was
  // cut; it is still terminated.
  if (written < 0 || static_cast<size_t>(written) >= remaining)
    return;
  buf += written;
  remaining -= static_cast<size_t>(written);

  for (int i = 0; i < size * 8; i++)
  {
    if (!(bits[i / 8] & (1 << (i % 8))))
      continue;
    written = std::snprintf(buf, remaining, "%2d ", i);
    if (written < 0 || static_cast<size_t>(written) >= remaining)
      return;
    buf += written;
    remaining -= static_cast<size_t>(written);
  }
  std::snprintf(buf, remaining, ")");
}

void GameInput::log(const char* prefix, bool show_frame) const
{
  char buf[1024];
  const size_t c = std::strlen(prefix);
  std::snprintf(buf, sizeof(buf), "%s", prefix);
  if (c < sizeof(buf) - 1)
    desc(buf + c, sizeof(buf) - c, show_frame);
  Log("%s\n", buf);
}

// bitsonly leaves out the frame number, as the prediction check needs; the sizes must still match,
// and checksum is not compared.
bool GameInput::equal(const GameInput& other, bool bitsonly) const
{
  GGPO_ASSERT(size && other.size);
  if ((!bitsonly && frame != other.frame) || size != other.size)
    return false;
  return size > 0 && size <= static_cast<int>(sizeof(bits)) && std::memcmp(bits, other.bits, size) == 0;
}
