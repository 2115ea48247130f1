/*
[configuration]

[OptionRangeFloat]
GUIName = Curvature
OptionName = CURVATURE
MinValue = 0.0
MaxValue = 0.5
StepAmount = 0.01
DefaultValue = 0.1

[OptionRangeFloat]
GUIName = Scanline Strength
OptionName = SCANLINE_STRENGTH
MinValue = 0.0
MaxValue = 1.0
StepAmount = 0.05
DefaultValue = 0.35

[OptionRangeFloat]
GUIName = Mask Strength
OptionName = MASK_STRENGTH
MinValue = 0.0
MaxValue = 1.0
StepAmount = 0.05
DefaultValue = 0.2

[OptionRangeFloat]
GUIName = Vignette
OptionName = VIGNETTE
MinValue = 0.0
MaxValue = 1.0
StepAmount = 0.05
DefaultValue = 0.3

[/configuration]
*/

// A simple tube: barrel curvature, smooth scanlines, an aperture-grille mask and darker corners.
void main()
{
  float2 lo = u_src_rect.xy;
  float2 size = u_src_size;
  float2 p = (GetCoordinates() - lo) / size * 2.0 - 1.0;
  p *= 1.0 + GetOption(CURVATURE) * dot(p, p) * float2(0.25, 0.35);
  if (abs(p.x) > 1.0 || abs(p.y) > 1.0)
  {
    SetOutput(float4(0.0, 0.0, 0.0, 1.0));
    return;
  }

  float2 uv = lo + (p * 0.5 + 0.5) * size;
  float3 rgb = SampleLocation(uv).rgb;

  float line = (p.y * 0.5 + 0.5) * GetNativeSize().y;
  float scan = 0.5 + 0.5 * cos(6.2831853 * line);
  rgb *= mix(1.0, scan, GetOption(SCANLINE_STRENGTH));

  int column = int(GetFragCoord().x) % 3;
  float3 mask = float3(column == 0 ? 1.0 : 0.0, column == 1 ? 1.0 : 0.0, column == 2 ? 1.0 : 0.0);
  rgb *= mix(float3(1.0, 1.0, 1.0), mask * 1.5 + 0.25, GetOption(MASK_STRENGTH));

  float vignette = 1.0 - GetOption(VIGNETTE) * dot(p, p) * 0.25;
  SetOutput(float4(clamp(rgb * vignette, 0.0, 1.0), 1.0));
}
