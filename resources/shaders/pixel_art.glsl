/*
[configuration]

[OptionRangeFloat]
GUIName = Edge Softness
OptionName = SOFTNESS
MinValue = 0.0
MaxValue = 2.0
StepAmount = 0.1
DefaultValue = 1.0

[/configuration]
*/

// Scales pixel art without blurring it: every source pixel stays a solid block and only the seams between
// blocks are blended, over about "softness" output pixels, so uneven scale factors do not give uneven pixels.
void main()
{
  float2 texel = GetInvInternalPixelSize();
  float2 lo = u_src_rect.xy + texel * 0.5;
  float2 hi = u_src_rect.xy + u_src_size - texel * 0.5;
  float2 scale = max(GetInternalPixelSize(), float2(1.0, 1.0));

  float2 p = (GetCoordinates() - u_src_rect.xy) / texel - 0.5;
  float2 cell = floor(p);
  float2 f = clamp((p - cell - 0.5) * scale / max(GetOption(SOFTNESS), 0.01) + 0.5, 0.0, 1.0);

  float2 base = u_src_rect.xy + (cell + 0.5) * texel;
  float4 top = mix(SampleLocation(clamp(base, lo, hi)), SampleLocation(clamp(base + float2(texel.x, 0.0), lo, hi)), f.x);
  float4 bottom =
      mix(SampleLocation(clamp(base + float2(0.0, texel.y), lo, hi)), SampleLocation(clamp(base + texel, lo, hi)), f.x);
  SetOutput(mix(top, bottom, f.y));
}
