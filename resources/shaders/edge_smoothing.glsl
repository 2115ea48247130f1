/*
[configuration]

[OptionRangeFloat]
GUIName = Edge Threshold
OptionName = THRESHOLD
MinValue = 0.01
MaxValue = 0.5
StepAmount = 0.01
DefaultValue = 0.1

[OptionRangeFloat]
GUIName = Strength
OptionName = STRENGTH
MinValue = 0.0
MaxValue = 1.0
StepAmount = 0.05
DefaultValue = 0.75

[/configuration]
*/

// Finds edges by the brightness of the four neighbours and blends along them, not across them.
float2 ClampToPicture(float2 uv, float2 texel)
{
  return clamp(uv, u_src_rect.xy + texel * 0.5, u_src_rect.xy + u_src_size - texel * 0.5);
}

float4 Fetch(float2 uv, float2 texel)
{
  return SampleLocation(ClampToPicture(uv, texel));
}

// Bilinear between source pixel centres (the stage's sampler is nearest).
float4 Blend(float2 uv, float2 texel)
{
  float2 p = (uv - u_src_rect.xy) / texel - 0.5;
  float2 cell = floor(p);
  float2 f = p - cell;
  float2 base = u_src_rect.xy + (cell + 0.5) * texel;
  float4 top = mix(Fetch(base, texel), Fetch(base + float2(texel.x, 0.0), texel), f.x);
  float4 bottom = mix(Fetch(base + float2(0.0, texel.y), texel), Fetch(base + texel, texel), f.x);
  return mix(top, bottom, f.y);
}

float Luma(float4 c)
{
  return dot(c.rgb, float3(0.299, 0.587, 0.114));
}

void main()
{
  float2 texel = GetInvInternalPixelSize();
  float2 uv = GetCoordinates();
  float4 center = Sample();

  float n = Luma(Fetch(uv - float2(0.0, texel.y), texel));
  float s = Luma(Fetch(uv + float2(0.0, texel.y), texel));
  float w = Luma(Fetch(uv - float2(texel.x, 0.0), texel));
  float e = Luma(Fetch(uv + float2(texel.x, 0.0), texel));
  float c = Luma(center);
  float range = max(max(max(n, s), max(w, e)), c) - min(min(min(n, s), min(w, e)), c);
  float2 gradient = float2(e - w, s - n);
  if (range < GetOption(THRESHOLD) || dot(gradient, gradient) < 1e-8)
  {
    SetOutput(center);
    return;
  }

  float2 along = normalize(float2(-gradient.y, gradient.x)) * texel;
  float4 smoothed = (Blend(uv + along * 0.5, texel) + Blend(uv - along * 0.5, texel) + Blend(uv + along, texel) +
                     Blend(uv - along, texel)) *
                    0.25;
  SetOutput(mix(center, smoothed, GetOption(STRENGTH)));
}
