/*
[configuration]

[OptionRangeFloat]
GUIName = Strength
OptionName = STRENGTH
MinValue = 0.0
MaxValue = 2.0
StepAmount = 0.05
DefaultValue = 0.5

[/configuration]
*/

// Unsharp mask over the four direct neighbours of each source pixel.
void main()
{
  float2 texel = 1.0 / GetInternalSize() * GetViewportSize() / GetWindowSize();
  float2 uv = GetCoordinates();
  float4 center = Sample();
  float3 around = SampleLocation(uv + float2(texel.x, 0.0)).rgb + SampleLocation(uv - float2(texel.x, 0.0)).rgb +
                  SampleLocation(uv + float2(0.0, texel.y)).rgb + SampleLocation(uv - float2(0.0, texel.y)).rgb;
  float3 rgb = center.rgb + (center.rgb - around * 0.25) * GetOption(STRENGTH);
  SetOutput(float4(clamp(rgb, 0.0, 1.0), center.a));
}
