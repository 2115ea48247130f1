// Loops of every form with break and continue, nested, with attributes and with constant conditions.
#include "common.fxh"
uniform int Count = 4;
float4 LoopsPS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target
{
	float sum = 0.0;
	for (int i = 0; i < 10; i++)
	{
		if (i == Count)
			break;
		if (i == 1)
			continue;
		[loop] for (int j = 0; j < 3; j++)
		{
			if (j == i)
				continue;
			sum += 1.0;
		}
	}
	int k = 0;
	[unroll] while (k < 4)
	{
		k++;
		if (k == 2)
			continue;
		sum += 0.5;
	}
	int n = 0;
	do
	{
		n++;
		if (n == 2)
			continue;
		sum += 0.25;
	} while (n < 5);
	do { sum += 1.0; } while (false);
	do { sum += 1.0; if (sum > 20.0) break; } while (true);
	bool again = true;
	do { again = sum < 30.0; sum += 1.0; } while (again);
	for (;;) { sum -= 1.0; if (sum < 10.0) break; }
	while (true) { break; }
	return sum / 100.0;
}
technique Loops { pass { VertexShader = FullscreenVS; PixelShader = LoopsPS; } }
