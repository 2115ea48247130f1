float4 MainVS(uint id : SV_VertexID) { return 0; }
float4 MainPS() : SV_Target { return 0; }
technique T { pass { VertexShader = MainVS; PixelShader = MainPS; } }
