#include "common.fxh"
uniform int Mode < ui_type = "combo"; ui_items = "Off\0Half\0Full\0"; > = 1;
float Pick(int mode)
{
	float result = 0.0;
	switch (mode)
	{
	case 0:
		result = 0.0;
		break;
	case 1:
	case 2:
		result = 0.5 * mode;
		break;
	default:
		return 1.0;
	}
	return result;
}
float4 LoopsPS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target
{
	float4 sum = 0;
	[unroll] for (int i = 0; i < 4; i++)
	{
		if (i == 2)
			continue;
		sum += tex2D(BackBufferSampler, uv + float2(i, 0) * 0.001);
	}
	int n = 0;
	[loop] while (n < 3) { n++; }
	do { n--; } while (n > 0);
	for (;;) { break; }
	[branch] if (sum.a < 0.0) discard;
	else { sum *= Pick(Mode); }
	{ float local = 1.0; sum.rgb += local * 0.0; }
	;
	return sum / 3.0;
}
technique Statements { pass { VertexShader = FullscreenVS; PixelShader = LoopsPS; } }
