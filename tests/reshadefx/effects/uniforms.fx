#include "common.fxh"
uniform float Strength < ui_type = "slider"; ui_min = 0.0; ui_max = 1.0; ui_step = 0.01; ui_label = "Strength"; ui_tooltip = "How strong"; ui_category = "Main"; > = 0.5;
uniform int Steps < ui_type = "drag"; ui_min = 1; ui_max = 16; > = 4;
uniform bool Enabled < ui_label = "Enabled"; > = true;
uniform float3 Tint < ui_type = "color"; > = float3(1.0, 0.9, 0.8);
uniform int Choice < ui_type = "combo"; ui_items = "A\0B\0"; > = 0;
uniform float Hidden < hidden = true; > = 2.0;
uniform float Timer < source = "timer"; >;
uniform float FrameTime < source = "frametime"; >;
uniform uint FrameCount < source = "framecount"; >;
uniform float2 PingPong < source = "pingpong"; min = 0.0; max = 1.0; step = float2(1.0, 2.0); smoothing = 0.0; >;
uniform float2 Mouse < source = "mousepoint"; >;
uniform bool Button < source = "mousebutton"; >;
uniform bool Overlay < source = "overlay_active"; >;
uniform bool HasDepth < source = "has_depth"; >;
uniform int RandomValue < source = "random"; min = 0; max = 10; >;
uniform float BufferWidth < source = "bufferwidth"; >;
uniform int BufferHeight < source = "bufferheight"; >;
uniform float InternalWidth < source = "internalwidth"; >;
uniform int InternalHeight < source = "internalheight"; >;
uniform float NativeWidth < source = "nativewidth"; >;
uniform int NativeHeight < source = "nativeheight"; >;
uniform float Upscale < source = "upscale_multiplier"; >;
uniform float ViewportX < source = "viewportx"; >;
uniform float ViewportY < source = "viewporty"; >;
uniform float ViewportWidth < source = "viewportwidth"; >;
uniform float ViewportHeight < source = "viewportheight"; >;
uniform float2 ViewportSize < source = "viewportsize"; >;
uniform float2 ViewportOffset < source = "viewportoffset"; >;
float4 UniformsPS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target
{
	float4 c = tex2D(BackBufferSampler, uv);
	if (Enabled)
		c.rgb = lerp(c.rgb, c.rgb * Tint, Strength);
	return c + (Timer + FrameTime + FrameCount + PingPong.x + Mouse.y + RandomValue + BufferWidth + Upscale) * 0.0;
}
technique Uniforms { pass { VertexShader = FullscreenVS; PixelShader = UniformsPS; } }
