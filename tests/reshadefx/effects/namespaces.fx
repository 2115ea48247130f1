#include "common.fxh"
namespace Color
{
	static const float3 Weights = float3(0.2126, 0.7152, 0.0722);
	float Luma(float3 c) { return dot(c, Weights); }
	namespace Inner
	{
		float Twice(float x) { return x * 2.0; }
	}
	float Bright(float3 c) { return Inner::Twice(Luma(c)); }
}
float4 GreyPS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target
{
	float3 c = tex2D(BackBufferSampler, uv).rgb;
	return float4(::Color::Luma(c).xxx, Color::Bright(c));
}
technique Namespaces { pass { VertexShader = FullscreenVS; PixelShader = GreyPS; } }
