// Colour grading through a 16x16x16 lookup table stored as 16 slices side by side.
#include "qb_common.fxh"

uniform float Amount < ui_type = "slider"; ui_label = "Amount"; ui_min = 0.0; ui_max = 1.0; > = 1.0;

texture2D QBLutTex < source = "qb_lut.png"; > { Width = 256; Height = 16; Format = RGBA8; };
sampler2D QBLut { Texture = QBLutTex; MinFilter = POINT; MagFilter = POINT; MipFilter = POINT; };

float4 LutPS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target
{
	float4 color = tex2D(QBBackBuffer, uv);
	float3 cell = floor(saturate(color.rgb) * 15.0 + 0.5);
	float2 lut_uv = float2((cell.b * 16.0 + cell.r + 0.5) / 256.0, (cell.g + 0.5) / 16.0);
	float3 graded = tex2D(QBLut, lut_uv).rgb;
	return float4(lerp(color.rgb, graded, Amount), color.a);
}

technique QBLut
{
	pass { VertexShader = QBFullscreenVS; PixelShader = LutPS; }
}
