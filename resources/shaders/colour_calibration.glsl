/*
[configuration]

[OptionRangeFloat]
GUIName = Gain (Red, Green, Blue)
OptionName = GAIN
MinValue = 0.0, 0.0, 0.0
MaxValue = 2.0, 2.0, 2.0
StepAmount = 0.01, 0.01, 0.01
DefaultValue = 1.0, 1.0, 1.0

[OptionRangeFloat]
GUIName = Offset (Red, Green, Blue)
OptionName = OFFSET
MinValue = -0.5, -0.5, -0.5
MaxValue = 0.5, 0.5, 0.5
StepAmount = 0.01, 0.01, 0.01
DefaultValue = 0.0, 0.0, 0.0

[OptionRangeFloat]
GUIName = Saturation
OptionName = SATURATION
MinValue = 0.0
MaxValue = 2.0
StepAmount = 0.05
DefaultValue = 1.0

[OptionRangeFloat]
GUIName = Hue Shift (Degrees)
OptionName = HUE
MinValue = -180.0
MaxValue = 180.0
StepAmount = 1.0
DefaultValue = 0.0

[OptionRangeFloat]
GUIName = Gamma
OptionName = GAMMA
MinValue = 0.2
MaxValue = 3.0
StepAmount = 0.05
DefaultValue = 1.0

[/configuration]
*/

// Per-channel gain and offset, then saturation, hue and gamma. The defaults leave the picture as it is.
void main()
{
  float4 color = Sample();
  float3 rgb = color.rgb * GetOption(GAIN) + GetOption(OFFSET);

  float luma = dot(rgb, float3(0.299, 0.587, 0.114));
  rgb = mix(float3(luma, luma, luma), rgb, GetOption(SATURATION));

  // Hue: rotation about the grey axis.
  float angle = radians(GetOption(HUE));
  float cs = cos(angle);
  float sn = sin(angle);
  float3 k = float3(0.57735027, 0.57735027, 0.57735027);
  rgb = rgb * cs + cross(k, rgb) * sn + k * dot(k, rgb) * (1.0 - cs);

  rgb = max(rgb, float3(0.0, 0.0, 0.0));
  if (GetOption(GAMMA) != 1.0)
    rgb = pow(rgb, float3(1.0, 1.0, 1.0) / GetOption(GAMMA));
  SetOutput(float4(clamp(rgb, 0.0, 1.0), color.a));
}
