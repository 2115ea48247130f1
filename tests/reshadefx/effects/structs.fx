#include "common.fxh"
struct VSOut
{
	float4 position : SV_Position;
	float2 uv : TEXCOORD0;
	nointerpolation int index : TEXCOORD1;
};
struct Light { float3 color; float intensity; };
VSOut MainVS(uint id : SV_VertexID)
{
	VSOut o;
	FullscreenVS(id, o.position, o.uv);
	o.index = int(id);
	return o;
}
float3 Shade(Light l) { return l.color * l.intensity; }
float4 MainPS(VSOut i) : SV_Target
{
	Light l;
	l.color = tex2D(BackBufferSampler, i.uv).rgb;
	l.intensity = i.index > 0 ? 0.5 : 1.0;
	return float4(Shade(l), 1.0);
}
technique Structs { pass { VertexShader = MainVS; PixelShader = MainPS; } }
