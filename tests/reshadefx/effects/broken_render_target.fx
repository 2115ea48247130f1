#include "common.fxh"
texture3D Volume;
float4 MainPS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target { return 0; }
technique T { pass { VertexShader = FullscreenVS; PixelShader = MainPS; RenderTarget = Volume; } }
