/*
[configuration]

[OptionRangeFloat]
GUIName = Brightness
OptionName = BRIGHTNESS
MinValue = -1.0
MaxValue = 1.0
StepAmount = 0.05
DefaultValue = 0.0

[OptionRangeFloat]
GUIName = Contrast
OptionName = CONTRAST
MinValue = 0.0
MaxValue = 3.0
StepAmount = 0.05
DefaultValue = 1.0

[/configuration]
*/

void main()
{
  float4 color = Sample();
  float3 rgb = (color.rgb - 0.5) * GetOption(CONTRAST) + 0.5 + GetOption(BRIGHTNESS);
  SetOutput(float4(clamp(rgb, 0.0, 1.0), color.a));
}
