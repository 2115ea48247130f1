#include "common.fxh"
static const float Weights[5] = { 0.227, 0.194, 0.121, 0.054, 0.016 };
static const int Offsets[] = { 0, 1, 2, 3, 4, };
static float2 Scale = float2(1.0, 1.0);
float4 BlurPS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target
{
	float4 sum = tex2D(BackBufferSampler, uv) * Weights[0];
	for (int i = 1; i < 5; i++)
	{
		float2 offset = float2(Offsets[i], 0) * Scale * 0.001;
		sum += tex2D(BackBufferSampler, uv + offset) * Weights[i];
		sum += tex2D(BackBufferSampler, uv - offset) * Weights[i];
	}
	float local[3] = { 1.0, 2.0, 3.0 };
	local[1] = sum.x;
	return sum + local[2] * 0.0;
}
technique Arrays { pass { VertexShader = FullscreenVS; PixelShader = BlurPS; } }
