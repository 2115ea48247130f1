texture2D Tex { Format = R32F; };
sampler2D<int> Sampler { Texture = Tex; };
