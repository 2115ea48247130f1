/*
[configuration]

[OptionRangeFloat]
GUIName = Gamma
OptionName = GAMMA
MinValue = 0.1
MaxValue = 4.0
StepAmount = 0.05
DefaultValue = 1.0

[/configuration]
*/

void main()
{
  float4 color = Sample();
  SetOutput(float4(pow(max(color.rgb, float3(0.0, 0.0, 0.0)), float3(1.0, 1.0, 1.0) / GetOption(GAMMA)), color.a));
}
