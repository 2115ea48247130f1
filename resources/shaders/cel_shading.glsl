/*
[configuration]

[OptionRangeInteger]
GUIName = Colour Levels
OptionName = LEVELS
MinValue = 2
MaxValue = 16
StepAmount = 1
DefaultValue = 4

[OptionBool]
GUIName = Outlines
OptionName = OUTLINES
DefaultValue = true

[OptionRangeFloat]
GUIName = Outline Threshold
OptionName = OUTLINE_THRESHOLD
MinValue = 0.05
MaxValue = 1.0
StepAmount = 0.05
DefaultValue = 0.35
DependentOption = OUTLINES

[/configuration]
*/

// Flat colour bands with black outlines where the brightness changes sharply.
float Luma(float2 uv, float2 texel)
{
  float2 lo = u_src_rect.xy + texel * 0.5;
  float2 hi = u_src_rect.xy + u_src_size - texel * 0.5;
  return dot(SampleLocation(clamp(uv, lo, hi)).rgb, float3(0.299, 0.587, 0.114));
}

void main()
{
  float2 texel = GetInvInternalPixelSize();
  float2 uv = GetCoordinates();
  float4 center = Sample();

  if (OptionEnabled(OUTLINES))
  {
    float gx = Luma(uv + float2(texel.x, 0.0), texel) - Luma(uv - float2(texel.x, 0.0), texel);
    float gy = Luma(uv + float2(0.0, texel.y), texel) - Luma(uv - float2(0.0, texel.y), texel);
    if (length(float2(gx, gy)) > GetOption(OUTLINE_THRESHOLD))
    {
      SetOutput(float4(0.0, 0.0, 0.0, center.a));
      return;
    }
  }

  float steps = float(max(GetOption(LEVELS), 2) - 1);
  SetOutput(float4(floor(center.rgb * steps + 0.5) / steps, center.a));
}
