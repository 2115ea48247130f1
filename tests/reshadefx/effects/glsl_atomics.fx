// A compute pass with atomics on a storage and on a groupshared counter.
texture2D CounterTex { Width = 1; Height = 1; Format = R32U; };
storage2D<uint> Counter { Texture = CounterTex; };
groupshared uint local_count;
void CountCS(uint3 id : SV_DispatchThreadID, uint index : SV_GroupIndex)
{
	if (index == 0)
		local_count = 0;
	barrier();
	atomicAdd(local_count, 1u);
	uint previous = atomicAdd(Counter, int2(0, 0), 1u);
	atomicMax(Counter, int2(0, 0), 0u);
	atomicCompareExchange(local_count, 1000u, 1000u);
}
technique Atomics { pass { ComputeShader = CountCS<8, 8>; DispatchSizeX = 8; DispatchSizeY = 8; } }
