// Switches with shared labels, default as a case, a negative case and a switch without default.
#include "common.fxh"
uniform int Selector = -1;
float Pick(int selector)
{
	float result = 0.0;
	switch (selector)
	{
	case -1:
		result = 3.0;
		break;
	case 1:
	case 2:
		result = 1.0;
		break;
	case 3:
	default:
		result = 2.0;
		break;
	}
	switch (selector + 1)
	{
	case 0:
		result += 1.0;
		break;
	case 5:
		return 0.0;
	}
	return result;
}
float4 SwitchPS(float4 pos : SV_Position) : SV_Target
{
	[forcecase] switch (int(pos.x) % 3)
	{
	case 0:
		return Pick(Selector);
	default:
		break;
	}
	return 0.0;
}
technique Switch { pass { VertexShader = FullscreenVS; PixelShader = SwitchPS; } }
