// Shared pieces of the built-in effects: the input picture and a full-screen triangle.
#pragma once

texture2D QBBackBufferTex : COLOR;
sampler2D QBBackBuffer { Texture = QBBackBufferTex; MinFilter = POINT; MagFilter = POINT; MipFilter = POINT; };

void QBFullscreenVS(uint id : SV_VertexID, out float4 position : SV_Position, out float2 uv : TEXCOORD)
{
	uv = float2((id << 1) & 2, id & 2);
	position = float4(uv * float2(2.0, -2.0) + float2(-1.0, 1.0), 0.0, 1.0);
}
