texture2D Albedo { Width = 256; Height = 256; Format = RGBA8; MipLevels = 3; };
texture2D Normals { Width = 256; Height = 256; Format = RGB10A2; };
texture2D Depth { Width = 256; Height = 256; Format = R16F; };
sampler2D AlbedoSampler { Texture = Albedo; MinFilter = LINEAR; MipFilter = LINEAR; SRGBTexture = true; };
void QuadVS(uint id : SV_VertexID, out float4 pos : SV_Position, out float2 uv : TEXCOORD0)
{
	uv = float2(id & 1, id >> 1);
	pos = float4(uv * 2.0 - 1.0, 0.0, 1.0);
}
void GBufferPS(float4 pos : SV_Position, float2 uv : TEXCOORD0, out float4 albedo : SV_Target0, out float4 normal : SV_Target1, out float depth : SV_Target2)
{
	albedo = float4(uv, 0.0, 1.0);
	normal = float4(0.5, 0.5, 1.0, 1.0);
	depth = pos.z;
}
float4 ShowPS(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target { return tex2D(AlbedoSampler, uv); }
technique RenderTargets
{
	pass GBuffer
	{
		VertexShader = QuadVS; PixelShader = GBufferPS;
		RenderTarget0 = Albedo; RenderTarget1 = Normals; RenderTarget2 = Depth;
		BlendEnable1 = true; SrcBlend1 = ONE; DestBlend1 = ONE; BlendOpAlpha1 = MAX;
		RenderTargetWriteMask2 = 1;
	}
	pass Show { VertexShader = QuadVS; PixelShader = ShowPS; PrimitiveTopology = TRIANGLESTRIP; VertexCount = 4; }
}
