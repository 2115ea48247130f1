// mkuiimages: draws the full-screen UI's own images into a resources folder: the product icon, the fallback covers
// of discs, executables, PSF files and playlists, the compatibility stars for ratings 0 to 5, the region flags, the
// tiles of the start-game and exit windows and the picture of an empty save slot. Plain shapes on transparent RGBA
// pictures, written as PNGs. Used by the build for the built-in resources.
//
//   mkuiimages OUTPUT_FOLDER
//
// It writes images/quellbrook.png, no-save.png and fullscreenui/<name>.png below the folder, which must hold the
// images and fullscreenui subfolders.

#include "png_writer.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace
{
using Pixel = std::uint32_t; // 0xAABBGGRR

constexpr Pixel TRANSPARENT = 0x00000000u;
constexpr Pixel WHITE = 0xFFFFFFFFu;
constexpr Pixel LIGHT = 0xFFD8D0D0u;
constexpr Pixel DARK = 0xFF403A3Au;
constexpr Pixel ACCENT = 0xFFD08A2Cu;
constexpr Pixel GOLD = 0xFF2AC8F5u;
constexpr Pixel EMPTY_STAR = 0xFF605858u;

struct Picture
{
  int width;
  int height;
  std::vector<Pixel> pixels;

  Picture(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h, TRANSPARENT) {}

  // Paints every pixel whose centre lies in the shape.
  void Fill(const std::function<bool(float x, float y)>& inside, Pixel colour)
  {
    for (int y = 0; y < height; y++)
    {
      for (int x = 0; x < width; x++)
      {
        if (inside(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f))
          pixels[static_cast<size_t>(y) * width + x] = colour;
      }
    }
  }
};

auto Circle(float cx, float cy, float r)
{
  return [=](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
}

auto Rect(float x0, float y0, float x1, float y1)
{
  return [=](float x, float y) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
}

auto RoundedRect(float x0, float y0, float x1, float y1, float r)
{
  return [=](float x, float y)
  {
    if (x < x0 || y < y0 || x >= x1 || y >= y1)
      return false;
    const float cx = std::fmin(std::fmax(x, x0 + r), x1 - r);
    const float cy = std::fmin(std::fmax(y, y0 + r), y1 - r);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
  };
}

// A band between two radii.
auto Ring(float cx, float cy, float r0, float r1)
{
  return [=](float x, float y)
  {
    const float d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
    return d >= r0 * r0 && d <= r1 * r1;
  };
}

// A segment from (x0, y0) to (x1, y1), half_width to each side, with round ends.
auto Segment(float x0, float y0, float x1, float y1, float half_width)
{
  return [=](float x, float y)
  {
    const float dx = x1 - x0, dy = y1 - y0;
    const float t = std::fmin(std::fmax(((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy), 0.0f), 1.0f);
    const float px = x0 + t * dx - x, py = y0 + t * dy - y;
    return px * px + py * py <= half_width * half_width;
  };
}

// A polygon, tested with the even-odd rule.
auto Polygon(std::vector<std::pair<float, float>> corners)
{
  return [corners](float x, float y)
  {
    bool inside = false;
    for (size_t i = 0, j = corners.size() - 1; i < corners.size(); j = i++)
    {
      const auto [xi, yi] = corners[i];
      const auto [xj, yj] = corners[j];
      if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi)
        inside = !inside;
    }
    return inside;
  };
}

// A five-pointed star centred at (cx, cy), tested with the even-odd rule on its ten corners.
auto Star(float cx, float cy, float outer)
{
  std::vector<std::pair<float, float>> corners;
  for (int i = 0; i < 10; i++)
  {
    const float angle = -1.5707963f + static_cast<float>(i) * 0.62831853f;
    const float radius = (i % 2 == 0) ? outer : outer * 0.45f;
    corners.emplace_back(cx + radius * std::cos(angle), cy + radius * std::sin(angle));
  }
  return [corners](float x, float y)
  {
    bool inside = false;
    for (size_t i = 0, j = corners.size() - 1; i < corners.size(); j = i++)
    {
      const auto [xi, yi] = corners[i];
      const auto [xj, yj] = corners[j];
      if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi)
        inside = !inside;
    }
    return inside;
  };
}

// A disc: the product icon and the disc fallback share it.
Picture Disc(int size, Pixel body)
{
  Picture p(size, size);
  const float c = static_cast<float>(size) * 0.5f;
  p.Fill(Circle(c, c, c - 2.0f), body);
  p.Fill(Circle(c, c, c * 0.55f), LIGHT);
  p.Fill(Circle(c, c, c * 0.5f), body);
  p.Fill(Circle(c, c, c * 0.18f), TRANSPARENT);
  return p;
}

Picture ProductIcon()
{
  Picture p = Disc(256, ACCENT);
  // A play sign over the hub's ring.
  p.Fill(
      [](float x, float y)
      {
        const float dx = x - 150.0f;
        return dx >= -40.0f && dx <= 40.0f && std::fabs(y - 128.0f) <= (40.0f - dx) * 0.6f;
      },
      WHITE);
  return p;
}

Picture Executable()
{
  // A window with a title bar and a prompt.
  Picture p(256, 256);
  p.Fill(RoundedRect(16, 40, 240, 216, 16), DARK);
  p.Fill(Rect(16, 56, 240, 72), ACCENT);
  p.Fill(
      [](float x, float y)
      {
        const float dy = std::fabs(y - 130.0f);
        return x >= 48.0f && x <= 100.0f && std::fabs((x - 48.0f) - (30.0f - dy) * 1.0f) < 8.0f && dy < 30.0f;
      },
      LIGHT);
  p.Fill(Rect(112, 160, 176, 172), LIGHT);
  return p;
}

Picture Music()
{
  // A note: two heads on stems joined by a beam.
  Picture p(256, 256);
  p.Fill(Circle(84, 190, 30), ACCENT);
  p.Fill(Circle(188, 170, 30), ACCENT);
  p.Fill(Rect(100, 60, 114, 190), ACCENT);
  p.Fill(Rect(204, 40, 218, 170), ACCENT);
  p.Fill([](float x, float y)
         { return x >= 100.0f && x <= 218.0f && std::fabs(y - (70.0f - (x - 100.0f) * 0.17f)) < 14.0f; },
         ACCENT);
  return p;
}

Picture Playlist()
{
  // A card of listed lines.
  Picture p(256, 256);
  p.Fill(RoundedRect(40, 24, 216, 232, 14), LIGHT);
  for (int i = 0; i < 5; i++)
  {
    const float y = 60.0f + static_cast<float>(i) * 34.0f;
    p.Fill(Circle(74, y + 6.0f, 8), ACCENT);
    p.Fill(Rect(94, y, 190, y + 12.0f), DARK);
  }
  return p;
}

// Five stars of which the first rating ones are gold.
Picture Stars(int rating)
{
  Picture p(320, 64);
  for (int i = 0; i < 5; i++)
    p.Fill(Star(32.0f + static_cast<float>(i) * 64.0f, 34.0f, 28.0f), (i < rating) ? GOLD : EMPTY_STAR);
  return p;
}

// Region flags, 46 x 32: plain bands and signs of our own, one look per region.
Picture Flag(int region)
{
  Picture p(46, 32);
  switch (region)
  {
  case 0: // NTSC-J: a red disc on white
    p.Fill(Rect(0, 0, 46, 32), WHITE);
    p.Fill(Circle(23, 16, 9), 0xFF2D1EC8u);
    break;
  case 1: // NTSC-U: blue over red and white stripes
    for (int i = 0; i < 8; i++)
      p.Fill(Rect(0, i * 4.0f, 46, i * 4.0f + 4.0f), (i % 2 == 0) ? 0xFF3020B0u : WHITE);
    p.Fill(Rect(0, 0, 20, 16), 0xFF6A3C1Au);
    break;
  case 2: // PAL: a ring of gold dots on blue
    p.Fill(Rect(0, 0, 46, 32), 0xFF993300u);
    for (int i = 0; i < 12; i++)
    {
      const float angle = static_cast<float>(i) * 0.5235988f;
      p.Fill(Circle(23.0f + 10.0f * std::cos(angle), 16.0f + 10.0f * std::sin(angle), 1.8f), 0xFF00CCFFu);
    }
    break;
  case 3: // Other: grey with a question bar
    p.Fill(Rect(0, 0, 46, 32), 0xFF808080u);
    p.Fill(Rect(20, 6, 26, 20), WHITE);
    p.Fill(Rect(20, 23, 26, 27), WHITE);
    break;
  default: // Non-PS1: dark with a cross
    p.Fill(Rect(0, 0, 46, 32), DARK);
    p.Fill([](float x, float y) { return std::fabs((x - 23.0f) - (y - 16.0f)) < 2.5f && std::fabs(y - 16.0f) < 11.0f; },
           LIGHT);
    p.Fill([](float x, float y) { return std::fabs((x - 23.0f) + (y - 16.0f)) < 2.5f && std::fabs(y - 16.0f) < 11.0f; },
           LIGHT);
    break;
  }
  return p;
}

// The start-game and exit tiles, 256 x 256.

Picture StartFile()
{
  // An open folder with a disc coming out of it.
  Picture p(256, 256);
  p.Fill(RoundedRect(24, 56, 112, 96, 10), DARK);
  p.Fill(RoundedRect(24, 76, 232, 220, 12), DARK);
  p.Fill(Ring(150, 112, 18, 64), LIGHT);
  p.Fill(Ring(150, 112, 24, 30), ACCENT);
  p.Fill(Polygon({{16, 132}, {240, 132}, {220, 228}, {36, 228}}), ACCENT);
  return p;
}

Picture DriveCDROM()
{
  // A drive with its tray out and a disc on the tray.
  Picture p(256, 256);
  p.Fill(Ring(128, 70, 14, 58), ACCENT);
  p.Fill(Polygon({{56, 124}, {200, 124}, {224, 100}, {32, 100}}), LIGHT);
  p.Fill(RoundedRect(16, 120, 240, 220, 14), DARK);
  p.Fill(Rect(40, 150, 216, 160), LIGHT);
  p.Fill(Circle(208, 196, 8), ACCENT);
  return p;
}

Picture StartBIOS()
{
  // A chip with its pins and a power sign on it.
  Picture p(256, 256);
  for (int i = 0; i < 6; i++)
  {
    const float at = 58.0f + static_cast<float>(i) * 26.0f;
    p.Fill(Rect(at, 20, at + 12, 48), LIGHT);
    p.Fill(Rect(at, 208, at + 12, 236), LIGHT);
    p.Fill(Rect(20, at, 48, at + 12), LIGHT);
    p.Fill(Rect(208, at, 236, at + 12), LIGHT);
  }
  p.Fill(RoundedRect(44, 44, 212, 212, 16), DARK);
  p.Fill(
      [](float x, float y)
      {
        const bool ring = Ring(128, 132, 34, 48)(x, y);
        const bool gap = std::fabs(x - 128.0f) < 16.0f && y < 120.0f;
        return ring && !gap;
      },
      ACCENT);
  p.Fill(Segment(128, 76, 128, 124, 7), ACCENT);
  return p;
}

Picture Netplay()
{
  // A globe with two players on its rim, joined across it.
  Picture p(256, 256);
  p.Fill(Ring(128, 128, 86, 100), LIGHT);
  p.Fill(Rect(124, 28, 132, 228), LIGHT);
  p.Fill(Rect(28, 124, 228, 132), LIGHT);
  p.Fill(
      [](float x, float y)
      {
        const float dx = (x - 128.0f) / 46.0f, dy = (y - 128.0f) / 100.0f;
        const float d = dx * dx + dy * dy;
        return d >= 0.8f && d <= 1.0f;
      },
      LIGHT);
  p.Fill(Segment(56, 70, 200, 186, 8), ACCENT);
  p.Fill(Circle(56, 70, 26), ACCENT);
  p.Fill(Circle(200, 186, 26), ACCENT);
  p.Fill(Circle(56, 70, 12), DARK);
  p.Fill(Circle(200, 186, 12), DARK);
  return p;
}

Picture Back()
{
  // An arrow pointing left in a ring.
  Picture p(256, 256);
  p.Fill(Ring(128, 128, 96, 112), LIGHT);
  p.Fill(Segment(80, 128, 180, 128, 14), ACCENT);
  p.Fill(Segment(80, 128, 124, 84, 14), ACCENT);
  p.Fill(Segment(80, 128, 124, 172, 14), ACCENT);
  return p;
}

Picture Exit()
{
  // A door left open, with an arrow leaving through it.
  Picture p(256, 256);
  p.Fill(Rect(40, 28, 150, 228), DARK);
  p.Fill(Rect(56, 44, 134, 228), TRANSPARENT);
  p.Fill(Polygon({{56, 44}, {120, 64}, {120, 236}, {56, 228}}), LIGHT);
  p.Fill(Circle(108, 142, 6), DARK);
  p.Fill(Segment(150, 128, 220, 128, 12), ACCENT);
  p.Fill(Segment(220, 128, 190, 98, 12), ACCENT);
  p.Fill(Segment(220, 128, 190, 158, 12), ACCENT);
  return p;
}

Picture DesktopMode()
{
  // A monitor on its stand showing a window.
  Picture p(256, 256);
  p.Fill(RoundedRect(16, 32, 240, 184, 12), DARK);
  p.Fill(Rect(30, 46, 226, 170), LIGHT);
  p.Fill(Rect(56, 66, 176, 146), DARK);
  p.Fill(Rect(56, 66, 176, 80), ACCENT);
  p.Fill(Rect(112, 184, 144, 212), DARK);
  p.Fill(RoundedRect(72, 208, 184, 224, 6), DARK);
  return p;
}

// An empty save slot, 256 x 192 like a screenshot: a memory card crossed out.
Picture NoSave()
{
  Picture p(256, 192);
  p.Fill(RoundedRect(0, 0, 256, 192, 12), DARK);
  p.Fill(Polygon({{92, 28}, {164, 28}, {180, 44}, {180, 164}, {76, 164}, {76, 28}}), LIGHT);
  p.Fill(Rect(92, 60, 164, 110), DARK);
  for (int i = 0; i < 4; i++)
  {
    const float at = 88.0f + static_cast<float>(i) * 22.0f;
    p.Fill(Rect(at, 140, at + 12, 164), DARK);
  }
  p.Fill(Segment(60, 172, 196, 20, 9), ACCENT);
  return p;
}

bool Write(const std::string& path, const Picture& p)
{
  if (ToolPNG::WriteRGBA(path.c_str(), p.width, p.height, p.pixels.data()))
    return true;
  std::fprintf(stderr, "mkuiimages: cannot write %s\n", path.c_str());
  return false;
}
} // namespace

int main(int argc, char* argv[])
{
  if (argc != 2)
  {
    std::fprintf(stderr, "usage: mkuiimages OUTPUT_FOLDER\n");
    return EXIT_FAILURE;
  }

  const std::string root = argv[1];
  const std::string ui = root + "/fullscreenui/";
  // The flags are named as the settings name the disc regions.
  static constexpr const char* region_names[] = {"NTSC-J", "NTSC-U", "PAL", "Other", "Non-PS1"};

  bool ok = Write(root + "/images/quellbrook.png", ProductIcon());
  ok = Write(ui + "media-cdrom.png", Disc(256, DARK)) && ok;
  ok = Write(ui + "applications-system.png", Executable()) && ok;
  ok = Write(ui + "multimedia-player.png", Music()) && ok;
  ok = Write(ui + "address-book-new.png", Playlist()) && ok;
  for (int i = 0; i <= 5; i++)
    ok = Write(ui + "star-" + std::to_string(i) + ".png", Stars(i)) && ok;
  for (int i = 0; i < 5; i++)
    ok = Write(ui + region_names[i] + ".png", Flag(i)) && ok;
  ok = Write(ui + "start-file.png", StartFile()) && ok;
  ok = Write(ui + "drive-cdrom.png", DriveCDROM()) && ok;
  ok = Write(ui + "start-bios.png", StartBIOS()) && ok;
  ok = Write(ui + "netplay.png", Netplay()) && ok;
  ok = Write(ui + "back-icon.png", Back()) && ok;
  ok = Write(ui + "exit.png", Exit()) && ok;
  ok = Write(ui + "desktop-mode.png", DesktopMode()) && ok;
  // The save-state list and the save-state selector both show it, under their own names.
  ok = Write(ui + "no-save.png", NoSave()) && ok;
  ok = Write(root + "/no-save.png", NoSave()) && ok;
  return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
