// The showcase's title picture, made by the disc tool and checked by the host tests: an evening sky over hills with
// a low sun and a lake, smooth enough that the MDEC's subsampled colour loses little.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ShowcaseTitle
{

struct Pixel
{
  uint8_t r, g, b;
};

inline uint8_t Channel(double v)
{
  return static_cast<uint8_t>(std::clamp(std::lround(v), 0l, 255l));
}

inline Pixel At(int x, int y)
{
  const double fx = x / 320.0, fy = y / 240.0;
  const double horizon = 150.0;
  double r, g, b;
  if (y < horizon)
  {
    // Sky: deep blue above to orange at the horizon.
    const double t = y / horizon;
    r = 40 + 200 * t * t;
    g = 50 + 90 * t;
    b = 140 - 60 * t;
  }
  else
  {
    // Lake: the sky's colours, darker, with slow ripples.
    const double t = (y - horizon) / (240.0 - horizon);
    r = 150 - 90 * t + 10 * std::sin(y * 0.9 + fx * 6);
    g = 90 - 40 * t;
    b = 110 - 30 * t;
  }
  // The sun, with a soft glow.
  const double dx = x - 205.0, dy = y - 118.0;
  const double d = std::sqrt(dx * dx + dy * dy);
  const double glow = 120.0 * std::exp(-d * d / 2200.0);
  r += glow;
  g += glow * 0.75;
  b += glow * 0.3;
  // Hills in front of the sky and the sun.
  const double hill = 128.0 + 16.0 * std::sin(fx * 9.0 + 0.5) + 9.0 * std::sin(fx * 23.0);
  if (y < horizon && y > hill)
  {
    const double s = (y - hill) / (horizon - hill);
    r = 60 - 20 * s;
    g = 50 + 10 * s;
    b = 70 - 10 * s;
  }
  (void)fy;
  return Pixel{Channel(r), Channel(g), Channel(b)};
}

} // namespace ShowcaseTitle
