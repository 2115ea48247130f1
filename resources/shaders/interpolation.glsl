/*
[configuration]

[OptionRangeFloat]
GUIName = Sharpness
OptionName = SHARPNESS
MinValue = 0.0
MaxValue = 1.0
StepAmount = 0.05
DefaultValue = 0.67

[/configuration]
*/

// Cubic interpolation between source pixels. Sharpness 0 is the smooth cubic B-spline, 1 the sharper
// Catmull-Rom curve; values between move along the usual two-parameter family of cubic filters.
float CubicWeight(float x, float b, float c)
{
  x = abs(x);
  if (x < 1.0)
    return ((12.0 - 9.0 * b - 6.0 * c) * x * x * x + (-18.0 + 12.0 * b + 6.0 * c) * x * x + (6.0 - 2.0 * b)) / 6.0;
  if (x < 2.0)
    return ((-b - 6.0 * c) * x * x * x + (6.0 * b + 30.0 * c) * x * x + (-12.0 * b - 48.0 * c) * x +
            (8.0 * b + 24.0 * c)) /
           6.0;
  return 0.0;
}

void main()
{
  float2 texel = GetInvInternalPixelSize();
  float2 lo = u_src_rect.xy + texel * 0.5;
  float2 hi = u_src_rect.xy + u_src_size - texel * 0.5;
  float b = 1.0 - GetOption(SHARPNESS);
  float c = 0.5 * GetOption(SHARPNESS);

  float2 p = (GetCoordinates() - u_src_rect.xy) / texel - 0.5;
  float2 cell = floor(p);
  float2 f = p - cell;

  float4 sum = float4(0.0, 0.0, 0.0, 0.0);
  float total = 0.0;
  for (int y = -1; y <= 2; y++)
  {
    float wy = CubicWeight(float(y) - f.y, b, c);
    for (int x = -1; x <= 2; x++)
    {
      float weight = CubicWeight(float(x) - f.x, b, c) * wy;
      float2 uv = u_src_rect.xy + (cell + float2(float(x), float(y)) + 0.5) * texel;
      sum += SampleLocation(clamp(uv, lo, hi)) * weight;
      total += weight;
    }
  }

  SetOutput(clamp(sum / total, 0.0, 1.0));
}
