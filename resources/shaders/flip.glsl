/*
[configuration]

[OptionBool]
GUIName = Flip Horizontally
OptionName = FLIP_X
DefaultValue = true

[OptionBool]
GUIName = Flip Vertically
OptionName = FLIP_Y
DefaultValue = false

[/configuration]
*/

void main()
{
  float2 uv = GetCoordinates();
  float2 lo = u_src_rect.xy;
  float2 hi = u_src_rect.xy + u_src_size;
  if (OptionEnabled(FLIP_X))
    uv.x = lo.x + hi.x - uv.x;
  if (OptionEnabled(FLIP_Y))
    uv.y = lo.y + hi.y - uv.y;
  SetOutput(SampleLocation(uv));
}
