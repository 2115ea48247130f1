void MainCS(uint3 id : SV_DispatchThreadID) { }
technique T { pass { ComputeShader = MainCS<8, 8>; } }
