#include "common.fxh"
texture2D Target { Width = 320; Height = 240; };
float4 MarkPS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target { return 1.0; }
technique Stencil < hidden = true; >
{
	pass
	{
		VertexShader = FullscreenVS; PixelShader = MarkPS; RenderTarget = Target;
		StencilEnable = true; StencilFunc = ALWAYS; StencilRef = 1; StencilPass = REPLACE;
		StencilFail = KEEP; StencilZFail = KEEP; StencilReadMask = 0xFF; StencilWriteMask = 0xFF;
		PrimitiveTopology = TRIANGLESTRIP; VertexCount = 4; GenerateMipMaps = false;
	}
}
