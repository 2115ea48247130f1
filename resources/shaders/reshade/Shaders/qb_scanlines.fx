// Darkens every other group of rows of the output.
#include "qb_common.fxh"

uniform float Strength < ui_type = "slider"; ui_label = "Strength"; ui_min = 0.0; ui_max = 1.0; > = 0.5;
uniform int Spacing < ui_type = "slider"; ui_label = "Line height"; ui_min = 1; ui_max = 8; > = 1;

float4 ScanlinesPS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target
{
	float4 color = tex2D(QBBackBuffer, uv);
	int row = int(pos.y) / max(Spacing, 1);
	if (row % 2 == 1)
		color.rgb *= 1.0 - Strength;
	return color;
}

technique QBScanlines
{
	pass { VertexShader = QBFullscreenVS; PixelShader = ScanlinesPS; }
}
