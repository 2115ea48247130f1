#include "common.fxh"
texture2D HalfTex { Width = 960; Height = 540; Format = RGBA16F; };
texture2D MaskTex { Width = 960; Height = 540; Format = R8; };
sampler2D HalfSampler { Texture = HalfTex; MagFilter = POINT; AddressU = WRAP; };
float4 DownPS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target
{
	return tex2D(BackBufferSampler, uv);
}
void SplitPS(float4 pos : SV_Position, float2 uv : TEXCOORD, out float4 color : SV_Target0, out float mask : SV_Target1)
{
	color = tex2D(HalfSampler, uv);
	mask = dot(color.rgb, float3(0.299, 0.587, 0.114));
}
float4 CombinePS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target
{
	return lerp(tex2D(BackBufferSampler, uv), tex2D(HalfSampler, uv), 0.5);
}
technique MultiPass < ui_label = "Several passes"; >
{
	pass Down { VertexShader = FullscreenVS; PixelShader = DownPS; RenderTarget = HalfTex; }
	pass Split { VertexShader = FullscreenVS; PixelShader = SplitPS; RenderTarget0 = HalfTex; RenderTarget1 = MaskTex; ClearRenderTargets = true; }
	pass Combine
	{
		VertexShader = FullscreenVS; PixelShader = CombinePS;
		BlendEnable = true; SrcBlend = SRCALPHA; DestBlend = INVSRCALPHA; BlendOp = ADD;
		ColorWriteMask = 0x7; SRGBWriteEnable = true;
	}
}
