// mkplaceholder: draws the image the full-screen UI shows while a picture loads or when it cannot be read: a grey
// tile with the outline of a framed picture (a sun over two hills) on a transparent 128 x 128 RGBA picture, and
// writes it as a PNG. Used by the build for the built-in resources.
//
//   mkplaceholder OUTPUT.png

#include "png_writer.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
constexpr int SIZE = 128;
constexpr int MARGIN = 4;  // transparent pixels around the tile
constexpr int RADIUS = 12; // corner radius of the tile
constexpr int FRAME = 28;  // inset of the picture frame from the edge
constexpr int LINE = 4;    // thickness of the frame

constexpr std::uint32_t TILE = 0xFF403A3Au; // 0xAABBGGRR
constexpr std::uint32_t SYMBOL = 0xFF9A9090u;

bool InTile(int x, int y)
{
  const int lo = MARGIN + RADIUS, hi = SIZE - 1 - MARGIN - RADIUS;
  if (x < MARGIN || y < MARGIN || x >= SIZE - MARGIN || y >= SIZE - MARGIN)
    return false;
  const int cx = (x < lo) ? lo : (x > hi) ? hi : x;
  const int cy = (y < lo) ? lo : (y > hi) ? hi : y;
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= RADIUS * RADIUS;
}

bool InSymbol(int x, int y)
{
  const int lo = FRAME, hi = SIZE - 1 - FRAME;
  if (x < lo || y < lo || x > hi || y > hi)
    return false;
  // The frame.
  if (x < lo + LINE || y < lo + LINE || x > hi - LINE || y > hi - LINE)
    return true;
  // The sun, upper left.
  const int sx = lo + 22, sy = lo + 22;
  if ((x - sx) * (x - sx) + (y - sy) * (y - sy) <= 7 * 7)
    return true;
  // Two hills standing on the frame's bottom edge.
  const int bottom = hi - LINE;
  const auto hill = [&](int peak_x, int height) { return (bottom - y) <= height - std::abs(x - peak_x); };
  return hill(lo + 30, 26) || hill(lo + 50, 36);
}

std::vector<std::uint32_t> Draw()
{
  std::vector<std::uint32_t> picture(SIZE * SIZE, 0u);
  for (int y = 0; y < SIZE; y++)
  {
    for (int x = 0; x < SIZE; x++)
    {
      if (InSymbol(x, y))
        picture[y * SIZE + x] = SYMBOL;
      else if (InTile(x, y))
        picture[y * SIZE + x] = TILE;
    }
  }
  return picture;
}
} // namespace

int main(int argc, char* argv[])
{
  if (argc != 2)
  {
    std::fprintf(stderr, "usage: mkplaceholder OUTPUT.png\n");
    return EXIT_FAILURE;
  }
  const std::vector<std::uint32_t> picture = Draw();
  if (!ToolPNG::WriteRGBA(argv[1], SIZE, SIZE, picture.data()))
  {
    std::fprintf(stderr, "mkplaceholder: cannot write %s\n", argv[1]);
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
