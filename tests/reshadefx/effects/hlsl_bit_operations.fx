// Complement and shifts on integers, a uniform-bounded loop and a switch: shader model 3 writes them as arithmetic.
uniform int Steps = 4;
void BitsVS(in uint id : SV_VertexID, out float4 position : SV_Position, out float2 uv : TEXCOORD)
{
	uv = float2(id == 2 ? 2.0 : 0.0, id == 1 ? 2.0 : 0.0);
	position = float4(uv * float2(2.0, -2.0) + float2(-1.0, 1.0), 0.0, 1.0);
}
float4 BitsPS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target
{
	int a = int(uv.x * 8.0);
	int b = ~a;
	int c = a << 2;
	int d = (a + 16) >> 1;
	float s = 0.0;
	for (int i = 0; i < Steps; i++)
		s += 0.125;
	switch (a)
	{
	case 1:
	case 2:
		s += 1.0;
		break;
	default:
		s -= 1.0;
		break;
	}
	return float4(b, c, d, s);
}
technique Bits { pass { VertexShader = BitsVS; PixelShader = BitsPS; } }
