// Operators on scalars and vectors, the float remainder, matrix elements and a discard.
#include "common.fxh"
float4 OperatorsPS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target
{
	float3 a = float3(uv, 0.5);
	float3 b = a.zyx;
	bool3 less = a < b;
	bool3 both = less && (a >= 0.25);
	bool3 either = less || !both;
	float3 picked = either ? a : b;
	float rem = uv.x % 0.3;
	float3 vrem = a % b;
	int ir = int(pos.x) % 3;
	uint bits = (uint(pos.y) << 2) ^ 5u | 1u & ~0u;
	float3x4 m = float3x4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12);
	m._m23 = uv.y;
	m[1].w = uv.x;
	float e = m._m23 + m[2].w + m._m01;
	int2x2 im = int2x2(1, 2, 3, 4);
	im._m10 = int(pos.x);
	float4x4 id4 = float4x4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
	float4 moved = mul(float4(a, 1), id4) + mul(id4, float4(b, 1)) + mul(2.0, float4(a, 0));
	float2x2 p = mul(float2x2(1, 2, 3, 4), float2x2(uv.x, 0, 0, uv.y));
	if (any(picked > 2.0) || all(!less))
		discard;
	return moved + float4(picked, rem + vrem.x + ir + bits + e + im._m10 + p._m11 + rcp(uv.x + 1.0));
}
technique Operators { pass { VertexShader = FullscreenVS; PixelShader = OperatorsPS; } }
