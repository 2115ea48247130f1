/*
[configuration]

[OptionRangeFloat]
GUIName = Line Darkness
OptionName = DARKNESS
MinValue = 0.0
MaxValue = 1.0
StepAmount = 0.05
DefaultValue = 0.5

[/configuration]
*/

// Darkens the lower half of every source line.
void main()
{
  float4 color = Sample();
  float line = fract((GetCoordinates().y - u_src_rect.y) / u_src_size.y * GetNativeSize().y);
  float shade = (line >= 0.5) ? (1.0 - GetOption(DARKNESS)) : 1.0;
  SetOutput(float4(color.rgb * shade, color.a));
}
