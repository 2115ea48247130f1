#include "common.fxh"
float4 MathPS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target
{
	float4 c = tex2Dlod(BackBufferSampler, float4(uv, 0, 0));
	float s, co;
	sincos(uv.x, s, co);
	float3 n = normalize(cross(c.rgb, float3(0, 0, 1)));
	float l = length(n) + distance(uv, float2(0.5, 0.5));
	float m = max(min(c.r, c.g), abs(c.b - 0.5));
	float p = pow(saturate(c.a), 2.2) + exp2(-l) + log2(1.0 + m);
	float2 sz = tex2Dsize(BackBufferSampler, 0);
	int4 fetched = int4(tex2Dfetch(BackBufferSampler, int2(uv * sz)) * 255.0);
	float3x3 rot = float3x3(co, -s, 0, s, co, 0, 0, 0, 1);
	float3 r = mul(rot, c.rgb);
	return float4(r * p, frac(s) + step(0.5, co) + smoothstep(0.0, 1.0, m) + clamp(fetched.x, 0, 1) + ddx(uv.x) + ddy(uv.y));
}
technique Intrinsics { pass { VertexShader = FullscreenVS; PixelShader = MathPS; } }
