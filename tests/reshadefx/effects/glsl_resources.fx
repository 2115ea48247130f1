// Textures, samplers and storages of int, uint and float elements; functions with out, inout and sampler parameters.
#include "common.fxh"
texture2D IntTex { Width = 8; Height = 8; Format = R32I; };
texture2D UintTex { Width = 8; Height = 8; Format = R32U; };
texture2D FloatTex { Width = 8; Height = 8; Format = RGBA16F; };
sampler2D<int> IntSampler { Texture = IntTex; };
sampler2D<uint> UintSampler { Texture = UintTex; };
sampler2D FloatSampler { Texture = FloatTex; MinFilter = POINT; MagFilter = POINT; };
storage2D<int> IntStorage { Texture = IntTex; };
storage2D<uint> UintStorage { Texture = UintTex; };
storage2D FloatStorage { Texture = FloatTex; };

void Split(float4 c, out float3 rgb, inout float a)
{
	rgb = c.rgb;
	a *= c.a;
}
float4 Sample(sampler2D s, float2 uv)
{
	return tex2D(s, uv);
}
float4 ResourcesPS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target
{
	float3 rgb;
	float a = 1.0;
	Split(uv.x > 0.5 ? Sample(BackBufferSampler, uv) : Sample(FloatSampler, uv), rgb, a);
	int i = tex2Dfetch(IntSampler, int2(pos.xy));
	uint u = tex2Dfetch(UintSampler, int2(pos.xy), 0);
	int2 size = tex2Dsize(FloatSampler);
	float4 lod = tex2Dlod(FloatSampler, float4(uv, 0, 1));
	float4 offset = tex2D(FloatSampler, uv, int2(1, 0));
	float4 gathered = tex2DgatherR(FloatSampler, uv) + tex2DgatherG(FloatSampler, uv, int2(0, 1)) +
	                  tex2DgatherA(FloatSampler, uv, int2(0, 0), int2(1, 0), int2(0, 1), int2(1, 1));
	return float4(rgb, a) + lod + offset + gathered + float(i) + float(u) + float(size.x);
}
void StoreCS(uint3 id : SV_DispatchThreadID)
{
	tex2Dstore(IntStorage, id.xy, int(id.x));
	tex2Dstore(UintStorage, id.xy, tex2Dfetch(UintStorage, id.xy) + 1u);
	tex2Dstore(FloatStorage, id.xy, float4(tex2Dsize(FloatStorage), 0, 1));
}
technique Resources
{
	pass { VertexShader = FullscreenVS; PixelShader = ResourcesPS; }
	pass { ComputeShader = StoreCS<8, 8>; DispatchSizeX = 1; DispatchSizeY = 1; }
}
