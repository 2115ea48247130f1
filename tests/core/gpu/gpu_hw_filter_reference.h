/*
 * Evaluate picks one filter from the enum value and hands it the tap function and the sample
 * position. Each filter reads texels around that position through the tap and returns a Result: a
 * colour plus a coverage telling how much of the sample is opaque. Bilinear, JINC2 and xBR end in
 * Unpremultiply, which turns the blended sum back into a plain colour and can snap the coverage.
 * Cubic does its own division with tighter limits, while MMPX and the nearest case return one
 * texel unblended. Nothing is kept between calls, so a result depends only on the arguments and on
 * what the tap returns.
 */
#pragma once

// A CPU evaluation of the batch texture filters, written from their rules, for comparing the shaders' output
// texel by texel. Colours are RGBA in [0, 1]; a tap function returns the emulated texel at a coordinate (already
// clamped to the primitive's UV rectangle and fetched as the shader's SampleFromVRAM does).

#include "core/system/settings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

namespace FilterReference
{

struct Vec2
{
  float x, y;
  Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
  Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
  Vec2 operator*(float s) const { return {x * s, y * s}; }
};

struct Vec4
{
  float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;

  Vec4 operator+(const Vec4& o) const { return {r + o.r, g + o.g, b + o.b, a + o.a}; }
  Vec4 operator-(const Vec4& o) const { return {r - o.r, g - o.g, b - o.b, a - o.a}; }
  Vec4 operator*(float s) const { return {r * s, g * s, b * s, a * s}; }
  // Exact comparison on all four channels. Coverage and the pattern rules of xBR and MMPX rest on
  // it, so a tap must give identical floats for identical texels. In MMPX, two texels that differ
  // only in alpha count as different.
  bool operator==(const Vec4& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
  bool operator!=(const Vec4& o) const { return !(*this == o); }
};

using Tap = std::function<Vec4(Vec2)>;

// The floats have no default value, so every filter has to set both ialpha and raw_ialpha before
// returning.
struct Result
{
  Vec4 texcol;
  // Opaque share of the sample from 0 to 1, or exactly 0 or 1 once the binary-alpha snap has run.
  float ialpha;
  // The coverage before the binary-alpha snap.
  float raw_ialpha;
};

inline float Frac(float v)
{
  // Uses floor rather than truncation, so negative input still lands in [0, 1): -0.25 gives 0.75.
  // Cubic needs this for samples in the first half texel, where its shifted position is negative.
  return v - std::floor(v);
}

inline float Sign(float v)
{
  return (v > 0.0f) ? 1.0f : ((v < 0.0f) ? -1.0f : 0.0f);
}

inline float Lerp(float a, float b, float t)
{
  return a + (b - a) * t;
}

inline Vec4 Lerp(const Vec4& a, const Vec4& b, float t)
{
  return a + (b - a) * t;
}

// A texel is transparent only if all four channels are zero. Black with a non-zero alpha is
// therefore fully covered.
inline float Coverage(const Vec4& c)
{
  return (c == Vec4{}) ? 0.0f : 1.0f;
}

inline float Length(Vec2 v)
{
  return std::sqrt(v.x * v.x + v.y * v.y);
}

inline float Dot(Vec2 a, Vec2 b)
{
  return a.x * b.x + a.y * b.y;
}

// Transparent texels add zero colour to a weighted sum, which darkens it in proportion to the
// missing coverage. Dividing by the coverage undoes that: half white and half transparent sums to
// 0.5 at coverage 0.5, giving 1.0 again. Alpha is not divided.
inline void Unpremultiply(Result& res, bool binalpha)
{
  // Saved first because the snap below overwrites ialpha, and callers still need to know how near
  // the threshold the sample was.
  res.raw_ialpha = res.ialpha;
  // Zero coverage would divide by zero; the colour is then left as it was summed.
  if (res.ialpha > 0.0f)
  {
    res.texcol.r /= res.ialpha;
    res.texcol.g /= res.ialpha;
    res.texcol.b /= res.ialpha;
  }
  // Must follow the division, which needs the fractional coverage. A value of exactly 0.5 snaps up
  // to 1.
  if (binalpha)
    res.ialpha = (res.ialpha >= 0.5f) ? 1.0f : 0.0f;
}

inline Result Bilinear(const Tap& tap, Vec2 coords, bool binalpha)
{
  // Signed offset from the centre of the texel being sampled, in [-0.5, 0.5). For x = 2.75 it is
  // 0.25, so the neighbour is the texel to the right with weight 0.25.
  const Vec2 t = {Frac(coords.x) - 0.5f, Frac(coords.y) - 0.5f};
  // At an exact centre the sign is 0, so the neighbour tap repeats the same texel and the blend
  // changes nothing.
  const Vec2 o = {Sign(t.x), Sign(t.y)};
  // Keeps neighbours from going below zero: x = 0.25 asks for -0.75 and gets 0, which is the same
  // first texel. The upper limit is left to the tap.
  const auto limited = [](Vec2 v) { return Vec2{std::max(v.x, 0.0f), std::max(v.y, 0.0f)}; };
  const Vec4 s00 = tap(coords);
  const Vec4 s10 = tap(limited(coords + Vec2{o.x, 0.0f}));
  const Vec4 s01 = tap(limited(coords + Vec2{0.0f, o.y}));
  const Vec4 s11 = tap(limited(coords + o));
  const Vec2 w = {std::abs(t.x), std::abs(t.y)};
  Result res;
  res.texcol = Lerp(Lerp(s00, s10, w.x), Lerp(s01, s11, w.x), w.y);
  res.ialpha = Lerp(Lerp(Coverage(s00), Coverage(s10), w.x), Lerp(Coverage(s01), Coverage(s11), w.x), w.y);
  Unpremultiply(res, binalpha);
  return res;
}

inline Result JINC2(const Tap& tap, Vec2 coords, bool binalpha)
{
  constexpr float wa = 1.382300768f, wb = 2.576105976f, strength = 0.8f;
  // The quotient is 0/0 at the texel centre, so its limit there, wa * wb, is returned instead.
  const auto resample = [](float x)
  { return (x == 0.0f) ? (wa * wb) : (std::sin(x * wa) * std::sin(x * wb) / (x * x)); };
  // Centre of the upper-left texel of the 2x2 block around the sample. For x = 2.75 it is 2.5, and
  // the loop then reads centres 1.5 to 4.5.
  const Vec2 tc = {std::floor(coords.x - 0.5f) + 0.5f, std::floor(coords.y - 0.5f) + 0.5f};
  // The minimum starts at 1 and the maximum at 0, so the first central texel replaces both.
  Vec4 colour_sum, centre_min{1.0f, 1.0f, 1.0f, 1.0f}, centre_max;
  float alpha_sum = 0.0f, weight_sum = 0.0f, alpha_min = 1.0f, alpha_max = 0.0f;
  for (int j = -1; j <= 2; j++)
  {
    for (int i = -1; i <= 2; i++)
    {
      const Vec2 at = tc + Vec2{static_cast<float>(i), static_cast<float>(j)};
      const float w = resample(Length(coords - at));
      const Vec4 c = tap(at);
      const float a = Coverage(c);
      colour_sum = colour_sum + c * w;
      alpha_sum += a * w;
      weight_sum += w;
      // Only the 2x2 texels enclosing the sample set the range; the outer ring adds weight but may
      // not widen the limits.
      if (i >= 0 && i <= 1 && j >= 0 && j <= 1)
      {
        centre_min = {std::min(centre_min.r, c.r), std::min(centre_min.g, c.g), std::min(centre_min.b, c.b),
                      std::min(centre_min.a, c.a)};
        centre_max = {std::max(centre_max.r, c.r), std::max(centre_max.g, c.g), std::max(centre_max.b, c.b),
                      std::max(centre_max.a, c.a)};
        alpha_min = std::min(alpha_min, a);
        alpha_max = std::max(alpha_max, a);
      }
    }
  }
  // The sixteen weights do not add up to 1 by themselves, so colour and coverage are both divided
  // by their sum.
  const Vec4 colour = colour_sum * (1.0f / weight_sum);
  const float alpha = alpha_sum / weight_sum;
  const Vec4 clamped = {
      std::clamp(colour.r, centre_min.r, centre_max.r), std::clamp(colour.g, centre_min.g, centre_max.g),
      std::clamp(colour.b, centre_min.b, centre_max.b), std::clamp(colour.a, centre_min.a, centre_max.a)};
  Result res;
  // Moves the colour 80% of the way to its clamped value, so some overshoot survives: 1.1 against
  // a maximum of 1.0 becomes 1.02.
  res.texcol = Lerp(colour, clamped, strength);
  // What ringing is left stays within the coverage and colour ranges.
  res.ialpha = std::clamp(Lerp(alpha, std::clamp(alpha, alpha_min, alpha_max), strength), 0.0f, 1.0f);
  Unpremultiply(res, binalpha);
  res.texcol.r = std::clamp(res.texcol.r, 0.0f, 1.0f);
  res.texcol.g = std::clamp(res.texcol.g, 0.0f, 1.0f);
  res.texcol.b = std::clamp(res.texcol.b, 0.0f, 1.0f);
  return res;
}

namespace XBR
{
constexpr int NONE = 0, NORMAL = 1, DOMINANT = 2;
constexpr float EQUAL_TOLERANCE = 30.0f / 255.0f, STEEP = 2.2f, DOMINANT_THRESHOLD = 3.6f;

// Splits the difference into a brightness part and two colour parts and returns their combined
// length. Alpha counts for half in the brightness, and xBR stores coverage there, so opaque black
// and a transparent texel are about 0.66 apart, far beyond EQUAL_TOLERANCE.
inline float Dist(const Vec4& x, const Vec4& y)
{
  const Vec4 d = x - y;
  const float Y = d.r * 0.2627f + d.g * 0.6780f + d.b * 0.0593f + d.a * 0.5f;
  const float Cb = 0.5f / (1.0f - 0.0593f) * (d.b - Y);
  const float Cr = 0.5f / (1.0f - 0.2627f) * (d.r - Y);
  return std::sqrt(Y * Y + Cb * Cb + Cr * Cr);
}

inline bool Near(const Vec4& x, const Vec4& y)
{
  return Dist(x, y) < EQUAL_TOLERANCE;
}

inline float LeftRatio(Vec2 pos, Vec2 origin, Vec2 direction)
{
  const Vec2 p = pos - origin;
  const Vec2 distv = p - direction * (Dot(p, direction) / Dot(direction, direction));
  // The perpendicular (-y, x) defines the positive side. For the bottom-right corner, direction
  // (1, -1) gives (1, 1), so points towards that corner are positive.
  const float side = Sign(Dot(p, Vec2{-direction.y, direction.x}));
  // Scaling by 8 keeps the ramp narrow: it ends about 0.09 texel to either side of the line.
  const float v = side * Length(distv * 8.0f);
  const float edge = std::sqrt(2.0f) / 2.0f;
  const float t = std::clamp((v + edge) / (2.0f * edge), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}
} // namespace XBR

inline Result xBR(const Tap& tap, Vec2 coords, bool binalpha)
{
  using namespace XBR;
  // The nine taps carry their coverage in alpha; their fetched alpha is kept aside.
  std::array<Vec4, 9> n;
  std::array<float, 9> fetched;
  for (int y = -1; y <= 1; y++)
  {
    for (int x = -1; x <= 1; x++)
    {
      Vec4 c = tap(coords + Vec2{static_cast<float>(x), static_cast<float>(y)});
      fetched[(y + 1) * 3 + (x + 1)] = c.a;
      // Distances and the final blend then treat opacity as a fourth colour channel, and the
      // blended value becomes the coverage.
      c.a = Coverage(c);
      n[(y + 1) * 3 + (x + 1)] = c;
    }
  }
  // Reaches beyond the 3x3 block for the edge sums. These texels are only compared, never blended,
  // so their fetched alpha is not kept.
  const auto T = [&](int x, int y)
  {
    Vec4 c = tap(coords + Vec2{static_cast<float>(x), static_cast<float>(y)});
    c.a = Coverage(c);
    return c;
  };
  // Names run row by row, A B C, D E F, G H I, with E the texel being sampled.
  const Vec4 &A = n[0], &B = n[1], &C = n[2], &D = n[3], &E = n[4], &F = n[5], &G = n[6], &H = n[7], &I = n[8];
  const float aB = fetched[1], aD = fetched[3], aE = fetched[4], aF = fetched[5], aH = fetched[7];

  // Corner decisions: br, bl, tr, tl.
  int br = NONE, bl = NONE, tr = NONE, tl = NONE;
  // If the 2x2 block at this corner is two equal rows or two equal columns, no diagonal passes
  // through it and the corner stays untouched.
  if (!((E == F && H == I) || (E == H && F == I)))
  {
    // s1 adds up colour changes parallel to the H-F diagonal and s2 those parallel to E-I. The
    // smaller sum shows which way the edge runs, so s1 < s2 means an edge cutting off the
    // bottom-right corner of E.
    const float s1 = Dist(G, E) + Dist(E, C) + Dist(T(0, 2), I) + Dist(I, T(2, 0)) + 4.0f * Dist(H, F);
    const float s2 = Dist(D, H) + Dist(H, T(1, 2)) + Dist(B, F) + Dist(F, T(2, 1)) + 4.0f * Dist(E, I);
    // A tie leaves the corner alone. With s1 = 0.5, s2 = 2.0 is DOMINANT because 1.8 < 2.0, while
    // s2 = 1.5 is only NORMAL.
    if (s1 < s2 && E != F && E != H)
      br = (DOMINANT_THRESHOLD * s1 < s2) ? DOMINANT : NORMAL;
  }
  // The roles swap here and for the top-right corner: s2 follows the D-H edge, so the test is s1 >
  // s2.
  if (!((D == E && G == H) || (D == G && E == H)))
  {
    const float s1 = Dist(T(-2, 1), D) + Dist(D, B) + Dist(T(-1, 2), H) + Dist(H, F) + 4.0f * Dist(G, E);
    const float s2 = Dist(T(-2, 0), G) + Dist(G, T(0, 2)) + Dist(A, E) + Dist(E, I) + 4.0f * Dist(D, H);
    if (s1 > s2 && E != D && E != H)
      bl = (DOMINANT_THRESHOLD * s2 < s1) ? DOMINANT : NORMAL;
  }
  if (!((B == C && E == F) || (B == E && C == F)))
  {
    const float s1 = Dist(D, B) + Dist(B, T(1, -2)) + Dist(H, F) + Dist(F, T(2, -1)) + 4.0f * Dist(E, C);
    const float s2 = Dist(A, E) + Dist(E, I) + Dist(T(0, -2), C) + Dist(C, T(2, 0)) + 4.0f * Dist(B, F);
    if (s1 > s2 && E != B && E != F)
      tr = (DOMINANT_THRESHOLD * s2 < s1) ? DOMINANT : NORMAL;
  }
  if (!((A == B && D == E) || (A == D && B == E)))
  {
    const float s1 = Dist(T(-2, 0), A) + Dist(A, T(0, -2)) + Dist(G, E) + Dist(E, C) + 4.0f * Dist(D, B);
    const float s2 = Dist(T(-2, -1), D) + Dist(D, H) + Dist(T(-1, -2), B) + Dist(B, F) + 4.0f * Dist(A, E);
    if (s1 < s2 && E != D && E != B)
      tl = (DOMINANT_THRESHOLD * s1 < s2) ? DOMINANT : NORMAL;
  }

  struct Corner
  {
    int decision;
    // Keeps the blend to the small default cut at origin, unless the decision is DOMINANT.
    bool vetoed;
    Vec2 origin, direction;
    bool shallow, steep;
    Vec2 line_origin_shallow, line_origin;
    Vec2 shallow_change, steep_change;
    // The two edge neighbours beside the corner; they point into n, so a Corner must not outlive
    // it.
    const Vec4 *first, *second;
    float first_alpha, second_alpha;
  };
  const float r = 1.0f / std::sqrt(2.0f);
  // The entries are quarter turns of one another, in position units relative to the texel centre
  // with y pointing down. For the bottom-right one, a vetoed line cuts off a small triangle, the
  // ordinary line joins the midpoints of the bottom and right sides, and shallow or steep tilts it
  // towards a neighbouring corner. All four decisions must be made first, because each veto reads
  // those of the adjacent corners.
  const Corner corners[] = {
      {br,
       (tr != NONE && !Near(E, G)) || (bl != NONE && !Near(E, C)) ||
           (Near(G, H) && Near(H, I) && Near(I, F) && Near(F, C) && !Near(E, I)),
       {0.0f, r},
       {1.0f, -1.0f},
       STEEP * Dist(F, G) <= Dist(H, C) && E != G && D != G,
       STEEP * Dist(H, C) <= Dist(F, G) && E != C && B != C,
       {0.0f, 0.25f},
       {0.0f, 0.5f},
       {1.0f, 0.0f},
       {0.0f, -1.0f},
       &H,
       &F,
       aH,
       aF},
      {bl,
       (br != NONE && !Near(E, A)) || (tl != NONE && !Near(E, I)) ||
           (Near(A, D) && Near(D, G) && Near(G, H) && Near(H, I) && !Near(E, G)),
       {-r, 0.0f},
       {1.0f, 1.0f},
       STEEP * Dist(H, A) <= Dist(D, I) && E != A && B != A,
       STEEP * Dist(D, I) <= Dist(H, A) && E != I && F != I,
       {-0.25f, 0.0f},
       {-0.5f, 0.0f},
       {0.0f, 1.0f},
       {1.0f, 0.0f},
       &H,
       &D,
       aH,
       aD},
      {tr,
       (tl != NONE && !Near(E, I)) || (br != NONE && !Near(E, A)) ||
           (Near(I, F) && Near(F, C) && Near(C, B) && Near(B, A) && !Near(E, C)),
       {r, 0.0f},
       {-1.0f, -1.0f},
       STEEP * Dist(B, I) <= Dist(F, A) && E != I && H != I,
       STEEP * Dist(F, A) <= Dist(B, I) && E != A && D != A,
       {0.25f, 0.0f},
       {0.5f, 0.0f},
       {0.0f, -1.0f},
       {-1.0f, 0.0f},
       &F,
       &B,
       aF,
       aB},
      {tl,
       (bl != NONE && !Near(E, C)) || (tr != NONE && !Near(E, G)) ||
           (Near(C, B) && Near(B, A) && Near(A, D) && Near(D, G) && !Near(E, A)),
       {0.0f, -r},
       {-1.0f, 1.0f},
       STEEP * Dist(D, C) <= Dist(B, G) && E != C && F != C,
       STEEP * Dist(B, G) <= Dist(D, C) && E != G && H != G,
       {0.0f, -0.25f},
       {0.0f, -0.5f},
       {-1.0f, 0.0f},
       {0.0f, 1.0f},
       &D,
       &B,
       aD,
       aB},
  };

  const Vec2 pos = {Frac(coords.x) - 0.5f, Frac(coords.y) - 0.5f};
  Vec4 res = E;
  // Follows the same blends as res, but with fetched alpha, because res.a is holding coverage.
  float resW = aE;
  for (const Corner& c : corners)
  {
    if (c.decision == NONE)
      continue;
    Vec2 origin = c.origin, direction = c.direction;
    if (c.decision == DOMINANT || !c.vetoed)
    {
      origin = c.shallow ? c.line_origin_shallow : c.line_origin;
      if (c.shallow)
        direction = direction + c.shallow_change;
      if (c.steep)
        direction = direction + c.steep_change;
    }
    // Blends in whichever neighbour is closer in colour to E; a tie takes the second.
    const bool second = (Dist(E, *c.second) <= Dist(E, *c.first));
    const float amount = LeftRatio(pos, origin, direction);
    // Corners are applied in turn, each over the result of the previous ones, so the array order
    // matters where their areas overlap.
    res = Lerp(res, second ? *c.second : *c.first, amount);
    resW = Lerp(resW, second ? c.second_alpha : c.first_alpha, amount);
  }

  Result out;
  out.ialpha = res.a;
  out.texcol = {res.r, res.g, res.b, resW};
  Unpremultiply(out, binalpha);
  return out;
}

inline Result MMPX(const Tap& tap, Vec2 coords)
{
  // Snapping to the texel centre gives all samples within one texel the same neighbourhood and
  // thus the same J, K, L and M.
  const Vec2 base = {std::floor(coords.x) + 0.5f, std::floor(coords.y) + 0.5f};
  const auto T = [&](int x, int y) { return tap(base + Vec2{static_cast<float>(x), static_cast<float>(y)}); };
  const Vec4 A = T(-1, -1), B = T(0, -1), C = T(1, -1), D = T(-1, 0), E = T(0, 0), F = T(1, 0), G = T(-1, 1),
             H = T(0, 1), I = T(1, 1), P = T(0, -2), Q = T(-2, 0), R = T(2, 0), S = T(0, 2);
  // Alpha is left out; the value only decides which of two colours is darker when a pattern could
  // be read either way.
  const auto l = [](const Vec4& c) { return c.r * 0.2126f + c.g * 0.7152f + c.b * 0.0722f; };
  const auto all = [](const Vec4& a, const Vec4& b, const Vec4& c, const Vec4& d)
  { return a == b && a == c && a == d; };
  const auto none = [](const Vec4& a, const Vec4& b, const Vec4& c, const Vec4& d)
  { return a != b && a != c && a != d; };
  const float El = l(E), Bl = l(B), Dl = l(D), Fl = l(F), Hl = l(H);

  // Output quadrants of the texel: J top-left, K top-right, L bottom-left, M bottom-right. They
  // stay E unless a rule below replaces them.
  Vec4 J = E, K = E, L = E, M = E;
  // Rounds a corner when its two side neighbours match each other but not the opposite sides. The
  // brightness and diagonal tests keep isolated details and line ends from being eaten away; the
  // next three rules mirror this one.
  if (D == B && D != H && D != F && (El >= Dl || E == A) && (E == A || E == C || E == G) &&
      (El < Dl || A != D || E != P || E != Q))
    J = D;
  if (B == F && B != D && B != H && (El >= Bl || E == C) && (E == A || E == C || E == I) &&
      (El < Bl || C != B || E != P || E != R))
    K = B;
  if (H == D && H != F && H != B && (El >= Hl || E == G) && (E == A || E == G || E == I) &&
      (El < Hl || G != H || E != S || E != Q))
    L = H;
  if (F == H && F != B && F != D && (El >= Fl || E == I) && (E == C || E == G || E == I) &&
      (El < Fl || I != H || E != R || E != S))
    M = F;

  if (E != F && all(E, C, I, D) && E == Q && F == B && F == H && F != T(3, 0))
    K = M = F;
  if (E != D && all(E, A, G, F) && E == R && D == B && D == H && D != T(-3, 0))
    J = L = D;
  if (E != H && all(E, G, I, B) && E == P && H == D && H == F && H != T(0, 3))
    L = M = H;
  if (E != B && all(E, A, C, H) && E == S && B == D && B == F && B != T(0, -3))
    J = K = B;

  if (Bl < El && all(E, G, H, I) && E == S && none(E, A, D, C) && E != F)
    J = K = B;
  if (Hl < El && all(E, A, B, C) && E == P && none(E, D, G, I) && E != F)
    L = M = H;
  if (Fl < El && all(E, A, D, G) && E == Q && none(E, B, C, I) && E != H)
    K = M = F;
  if (Dl < El && all(E, C, F, I) && E == R && none(E, B, A, G) && E != H)
    J = L = D;

  // Extends a diagonal to a flatter or steeper slope by copying one quadrant to its neighbour, so
  // it has to run after the rules above. When H, G, F and R match, M may already hold F, and L = M
  // then fills the whole lower half.
  if (H != B)
  {
    if (H != A && H != E && H != C)
    {
      if (all(H, G, F, R) && H != D && H != T(2, -1))
        L = M;
      if (all(H, I, D, Q) && H != F && H != T(-2, -1))
        M = L;
    }
    if (B != I && B != G && B != E)
    {
      if (all(B, A, F, R) && B != D && B != T(2, 1))
        J = K;
      if (all(B, C, D, Q) && B != F && B != T(-2, 1))
        K = J;
    }
  }
  if (F != D)
  {
    if (D != I && D != E && D != C)
    {
      if (all(D, A, H, S) && D != B && D != T(1, 2))
        J = L;
      if (all(D, G, B, P) && D != H && D != T(1, -2))
        L = J;
    }
    if (F != E && F != A && F != G)
    {
      if (all(F, C, H, S) && F != B && F != T(-1, 2))
        K = M;
      if (all(F, I, B, P) && F != H && F != T(-1, -2))
        M = K;
    }
  }

  const Vec2 sub = {Frac(coords.x), Frac(coords.y)};
  Result res;
  res.texcol = (sub.y < 0.5f) ? ((sub.x < 0.5f) ? J : K) : ((sub.x < 0.5f) ? L : M);
  // The output is an unblended texel, so coverage is exactly 0 or 1 and needs neither division nor
  // snap.
  res.ialpha = res.raw_ialpha = Coverage(res.texcol);
  return res;
}

inline Result Cubic(const Tap& tap, Vec2 coords)
{
  // Catmull-Rom weights for the texels at -1, 0, 1 and 2; they add up to 1. At t = 0 they are 0,
  // 1, 0, 0, and at t = 0.5 they are -0.0625, 0.5625, 0.5625, -0.0625.
  const auto weights = [](float t)
  {
    return std::array<float, 4>{t * (-0.5f + t * (1.0f - 0.5f * t)), 1.0f + t * t * (-2.5f + 1.5f * t),
                                t * (0.5f + t * (2.0f - 1.5f * t)), t * t * (-0.5f + 0.5f * t)};
  };
  const Vec2 pos = coords - Vec2{0.5f, 0.5f};
  const Vec2 base = {std::floor(pos.x) + 0.5f, std::floor(pos.y) + 0.5f};
  const std::array<float, 4> wx = weights(Frac(pos.x)), wy = weights(Frac(pos.y));
  Result res;
  res.ialpha = 0.0f;
  std::array<float, 3> lo = {1.0f, 1.0f, 1.0f}, hi = {0.0f, 0.0f, 0.0f};
  for (int y = 0; y < 4; y++)
  {
    for (int x = 0; x < 4; x++)
    {
      const Vec4 s = tap(base + Vec2{static_cast<float>(x - 1), static_cast<float>(y - 1)});
      const float a = Coverage(s);
      const float w = wx[x] * wy[y];
      res.texcol = res.texcol + s * w;
      res.ialpha += a * w;
      // Transparent texels are skipped because their zero colour would pull the lower limit down
      // to black.
      if (x >= 1 && x <= 2 && y >= 1 && y <= 2 && a > 0.0f)
      {
        const float rgb[3] = {s.r, s.g, s.b};
        for (int i = 0; i < 3; i++)
        {
          lo[i] = std::min(lo[i], rgb[i]);
          hi[i] = std::max(hi[i], rgb[i]);
        }
      }
    }
  }
  // Negative weights can push coverage outside [0, 1], so it is limited before it is used as a
  // divisor.
  res.ialpha = std::clamp(res.ialpha, 0.0f, 1.0f);
  res.raw_ialpha = res.ialpha;
  if (res.ialpha > 0.0f)
  {
    float* rgb[3] = {&res.texcol.r, &res.texcol.g, &res.texcol.b};
    // If none of the central four texels is covered, lo stays 1 and hi stays 0. std::clamp
    // requires an ordered range, so the upper limit is raised to lo.
    for (int i = 0; i < 3; i++)
      *rgb[i] = std::clamp(*rgb[i] / res.ialpha, lo[i], std::max(lo[i], hi[i]));
  }
  res.texcol.a = std::clamp(res.texcol.a, 0.0f, 1.0f);
  return res;
}

// The filter's output at a coordinate in texel units of the primitive.
inline Result Evaluate(GPUTextureFilter filter, const Tap& tap, Vec2 coords)
{
  switch (filter)
  {
  case GPUTextureFilter::Bilinear:
  case GPUTextureFilter::BilinearBinAlpha:
    return Bilinear(tap, coords, filter == GPUTextureFilter::BilinearBinAlpha);
  case GPUTextureFilter::JINC2:
  case GPUTextureFilter::JINC2BinAlpha:
    return JINC2(tap, coords, filter == GPUTextureFilter::JINC2BinAlpha);
  case GPUTextureFilter::xBR:
  case GPUTextureFilter::xBRBinAlpha:
    return xBR(tap, coords, filter == GPUTextureFilter::xBRBinAlpha);
  case GPUTextureFilter::MMPX:
    return MMPX(tap, coords);
  case GPUTextureFilter::Cubic:
    return Cubic(tap, coords);
  // Nearest sampling, and any value without its own case: one tap, with coverage 0 or 1.
  default:
  {
    Result res;
    res.texcol = tap(coords);
    res.ialpha = res.raw_ialpha = Coverage(res.texcol);
    return res;
  }
  }
}

} // namespace FilterReference
