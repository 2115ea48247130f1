float4 MainPS(float4 pos : SV_Position) : SV_Target { return pos.xyrg; }
