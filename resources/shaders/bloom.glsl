/*
[configuration]

[OptionRangeFloat]
GUIName = Threshold
OptionName = THRESHOLD
MinValue = 0.0
MaxValue = 0.95
StepAmount = 0.05
DefaultValue = 0.7

[OptionRangeFloat]
GUIName = Intensity
OptionName = INTENSITY
MinValue = 0.0
MaxValue = 2.0
StepAmount = 0.05
DefaultValue = 0.6

[OptionRangeFloat]
GUIName = Radius
OptionName = RADIUS
MinValue = 0.5
MaxValue = 4.0
StepAmount = 0.25
DefaultValue = 1.5

[/configuration]
*/

// Adds a soft glow around the parts brighter than the threshold; darker pictures pass unchanged.
float3 BrightPart(float2 uv, float2 texel)
{
  // Stay inside the picture: the sampler's border is black.
  float2 lo = u_src_rect.xy + texel * 0.5;
  float2 hi = u_src_rect.xy + u_src_size - texel * 0.5;
  float3 rgb = SampleLocation(clamp(uv, lo, hi)).rgb;
  return max(rgb - GetOption(THRESHOLD), 0.0) / (1.0 - GetOption(THRESHOLD));
}

void main()
{
  float2 texel = GetInvInternalPixelSize();
  float2 spacing = texel * GetOption(RADIUS);
  float2 uv = GetCoordinates();
  float4 center = Sample();

  float3 glow = float3(0.0, 0.0, 0.0);
  float total = 0.0;
  for (int y = -2; y <= 2; y++)
  {
    for (int x = -2; x <= 2; x++)
    {
      float weight = exp(-0.5 * float(x * x + y * y));
      glow += BrightPart(uv + float2(float(x), float(y)) * spacing, texel) * weight;
      total += weight;
    }
  }

  SetOutput(float4(clamp(center.rgb + glow / total * GetOption(INTENSITY), 0.0, 1.0), center.a));
}
