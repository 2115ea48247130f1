#include "common.fxh"
texture2D Tex;
storage2D Store { Texture = Tex; };
float4 MainPS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target { tex2Dstore(Store, int2(0, 0), 1.0); return 0; }
technique T { pass { VertexShader = FullscreenVS; PixelShader = MainPS; } }
