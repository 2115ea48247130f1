/*
 * Streams a picture through libpng one converted row at a time, returning true only if both the
 * encoding and the final close succeed.
 */
#pragma once

// Writes RGBA pictures as PNG files, for the build's image tools.

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace ToolPNG
{
// Pixels are 0xAABBGGRR, rows from the top.
inline bool WriteRGBA(const char* path, int width, int height, const std::uint32_t* pixels)
{
  FILE* fp = std::fopen(path, "wb");
  if (!fp)
    return false;

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  // libpng reports errors by jumping back here with a nonzero value, which skips the block and
  // leaves ok false.
  if (png && info && setjmp(png_jmpbuf(png)) == 0)
  {
    png_init_io(png, fp);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<size_t>(width) * 4);
    for (int y = 0; y < height; y++)
    {
      for (int x = 0; x < width; x++)
      {
        // Shifting fixes the byte order on any host: 0xFF332211 becomes 11 22 33 FF, red first.
        for (int c = 0; c < 4; c++)
          row[x * 4 + c] = static_cast<png_byte>(pixels[y * width + x] >> (8 * c));
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  // Closing comes first so it happens even when ok is false; it also flushes buffered data, so a
  // late write error shows here.
  return (std::fclose(fp) == 0) && ok;
}
} // namespace ToolPNG
