// A loop condition that spans lines, compiled with line markers.
#include "common.fxh"
uniform float Limit = 0.5;
float4 MarkersPS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target
{
	float x = uv.x;
	int steps = 0;
	while (x < Limit &&
	       steps < 8)
	{
		x += 0.1;
		steps++;
		if (steps == 3)
			continue;
	}
	return x;
}
technique Markers { pass { VertexShader = FullscreenVS; PixelShader = MarkersPS; } }
