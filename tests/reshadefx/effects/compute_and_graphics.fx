// Compute and graphics passes in one effect: groupshared data must reach only the compute sections.
texture2D Colour { Width = 32; Height = 32; Format = RGBA8; };
texture2D Sums { Width = 4; Height = 4; Format = R32F; };
storage2D<float> SumsStorage { Texture = Sums; };
sampler2D ColourSampler { Texture = Colour; };
sampler2D<float> SumsSampler { Texture = Sums; };

struct Pair
{
	float a;
	uint b;
};
groupshared float partial[64];
groupshared Pair pairs[2];
groupshared uint total;

// Used by the compute pass, but compiled with every section.
float Reduce(uint index)
{
	return partial[index] + partial[index + 32];
}

void SumCS(uint3 id : SV_DispatchThreadID, uint3 local : SV_GroupThreadID, uint index : SV_GroupIndex)
{
	partial[index] = tex2Dfetch(ColourSampler, id.xy).r;
	if (index == 0)
	{
		total = 0;
		pairs[0].a = 0;
		pairs[0].b = 0;
	}
	barrier();
	if (index < 32)
		partial[index] = Reduce(index);
	barrier();
	if (index == 0)
	{
		atomicAdd(total, 1u);
		tex2Dstore(SumsStorage, id.xy / 8, partial[0] + pairs[0].a + float(total));
	}
}

void FullscreenVS(uint id : SV_VertexID, out float4 pos : SV_Position, out float2 uv : TEXCOORD0)
{
	uv = float2((id == 2) ? 2.0 : 0.0, (id == 1) ? 2.0 : 0.0);
	pos = float4(uv * float2(2.0, -2.0) + float2(-1.0, 1.0), 0.0, 1.0);
}

float4 ShowPS(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target
{
	return tex2D(ColourSampler, uv) * tex2D(SumsSampler, uv).x;
}

technique Mixed
{
	pass Sum { ComputeShader = SumCS<8, 8, 1>; DispatchSizeX = 4; DispatchSizeY = 4; }
	pass Show { VertexShader = FullscreenVS; PixelShader = ShowPS; }
}
