texture2D Histogram { Width = 256; Height = 1; Format = R32U; };
texture2D Image { Width = 64; Height = 64; MipLevels = 2; };
storage2D<uint> HistogramStorage { Texture = Histogram; };
storage2D ImageStorage { Texture = Image; MipLOD = 1; };
sampler2D ImageSampler { Texture = Image; };
groupshared uint counts[64];
void ClearCS(uint3 id : SV_DispatchThreadID)
{
	tex2Dstore(HistogramStorage, id.xy, 0u);
}
void CountCS(uint3 id : SV_DispatchThreadID, uint3 local : SV_GroupThreadID)
{
	counts[local.x] = 0;
	barrier();
	float4 c = tex2Dfetch(ImageSampler, id.xy);
	uint bucket = uint(saturate(c.r) * 63.0);
	atomicAdd(counts[bucket], 1u);
	barrier();
	if (local.x == 0)
		tex2Dstore(ImageStorage, id.xy, c);
}
technique Compute
{
	pass Clear { ComputeShader = ClearCS<16, 1>; DispatchSizeX = 16; DispatchSizeY = 1; }
	pass Count { ComputeShader = CountCS<8, 8, 1>; DispatchSizeX = 8; DispatchSizeY = 8; DispatchSizeZ = 1; }
}
