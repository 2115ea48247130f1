#pragma once
#define TEXCOORD_PASS(name) name : TEXCOORD
texture2D BackBuffer : COLOR;
sampler2D BackBufferSampler { Texture = BackBuffer; };
void FullscreenVS(in uint id : SV_VertexID, out float4 position : SV_Position, out float2 TEXCOORD_PASS(uv))
{
	uv.x = (id == 2) ? 2.0 : 0.0;
	uv.y = (id == 1) ? 2.0 : 0.0;
	position = float4(uv * float2(2.0, -2.0) + float2(-1.0, 1.0), 0.0, 1.0);
}
