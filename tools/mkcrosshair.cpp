// mkcrosshair: draws the light-gun crosshair image, a white cross with a black outline and an open centre on a
// transparent 32 x 32 RGBA picture, and writes it as a PNG. Used by the build for the built-in resources.
//
//   mkcrosshair OUTPUT.png

#include "png_writer.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
constexpr int SIZE = 32;
constexpr int CENTRE = SIZE / 2;
constexpr int HALF_THICKNESS = 1; // arms are 2 pixels wide
constexpr int GAP = 3;            // open pixels around the centre
constexpr int OUTLINE = 1;

using Picture = std::array<std::array<std::uint32_t, SIZE>, SIZE>; // 0xAABBGGRR, rows from the top

bool InArm(int x, int y, int grow)
{
  const int dx = x - CENTRE, dy = y - CENTRE;
  const auto horizontal = [grow](int along, int across)
  {
    const int distance = (along < 0) ? -along - 1 : along;
    return across >= -HALF_THICKNESS - grow && across < HALF_THICKNESS + grow && distance >= GAP - grow &&
           distance < CENTRE - 1 + grow;
  };
  return horizontal(dx, dy) || horizontal(dy, dx);
}

Picture Draw()
{
  Picture picture{};
  for (int y = 0; y < SIZE; y++)
  {
    for (int x = 0; x < SIZE; x++)
    {
      if (InArm(x, y, 0))
        picture[y][x] = 0xFFFFFFFFu;
      else if (InArm(x, y, OUTLINE))
        picture[y][x] = 0xFF000000u;
    }
  }
  return picture;
}

} // namespace

int main(int argc, char* argv[])
{
  if (argc != 2)
  {
    std::fprintf(stderr, "usage: mkcrosshair OUTPUT.png\n");
    return EXIT_FAILURE;
  }
  const Picture picture = Draw();
  if (!ToolPNG::WriteRGBA(argv[1], SIZE, SIZE, picture[0].data()))
  {
    std::fprintf(stderr, "mkcrosshair: cannot write %s\n", argv[1]);
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
