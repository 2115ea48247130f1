// A separable box blur: horizontal into a render target, then vertical to the output.
#include "qb_common.fxh"

uniform int Radius < ui_type = "slider"; ui_label = "Radius"; ui_category = "Blur"; ui_min = 0; ui_max = 8; > = 2;
uniform float Mix < ui_type = "slider"; ui_label = "Strength"; ui_category = "Blur"; ui_min = 0.0; ui_max = 1.0; > = 1.0;

texture2D QBBlurTex { Width = BUFFER_WIDTH; Height = BUFFER_HEIGHT; Format = RGBA8; };
sampler2D QBBlur { Texture = QBBlurTex; MinFilter = POINT; MagFilter = POINT; MipFilter = POINT; };

float4 Blur(sampler2D s, float2 uv, float2 step)
{
	float4 sum = 0.0;
	for (int i = -Radius; i <= Radius; i++)
		sum += tex2D(s, uv + step * i);
	return sum / (Radius * 2 + 1);
}

float4 HorizontalPS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target
{
	return Blur(QBBackBuffer, uv, float2(BUFFER_RCP_WIDTH, 0.0));
}

float4 VerticalPS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target
{
	float4 blurred = Blur(QBBlur, uv, float2(0.0, BUFFER_RCP_HEIGHT));
	return lerp(tex2D(QBBackBuffer, uv), blurred, Mix);
}

technique QBBlur
{
	pass Horizontal { VertexShader = QBFullscreenVS; PixelShader = HorizontalPS; RenderTarget = QBBlurTex; }
	pass Vertical { VertexShader = QBFullscreenVS; PixelShader = VerticalPS; }
}
