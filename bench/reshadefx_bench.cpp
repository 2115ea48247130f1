#include "reshadefx/effect_lexer.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{

// An effect of the given number of lines in the shapes real effects use: uniforms with annotations, textures and
// samplers, functions with arithmetic, swizzles, literals of every kind, and comments.
std::string make_effect(int lines)
{
  std::string text;
  text.reserve(static_cast<size_t>(lines) * 48);
  for (int i = 0; i < lines; i += 8)
  {
    const std::string n = std::to_string(i);
    text += "uniform float Strength" + n + " < ui_min = 0.0; ui_max = 1.5e1; > = 0.5f;\n";
    text += "texture2D Tex" + n + " { Width = 1920; Height = 1080; Format = RGBA8; };\n";
    text += "sampler2D Samp" + n + " { Texture = Tex" + n + "; AddressU = CLAMP; };\n";
    text += "// Tone curve number " + n + ", applied per channel\n";
    text += "float3 Curve" + n + "(float3 c, int k)\n";
    text += "{ c = saturate(c * Strength" + n + " + 0x1Fu / 255.0) - .25; if (k >= 3 && k != 017) c.rgb *= 2.0L;\n";
    text += "  /* blend */ return lerp(c, tex2D(Samp" + n + ", c.xy).rgb, \"mix\" == \"mix\" ? 0.5 : 1.0); }\n";
    text += "\n";
  }
  return text;
}

} // namespace

// Lexing with the parser's options: throughput over a 5,000-line effect.
static void BM_EffectLexer(benchmark::State& state)
{
  const std::string effect = make_effect(5000);
  size_t tokens = 0;
  for (auto _ : state)
  {
    reshadefx::lexer lex(effect, true, true, true, false, false, true);
    for (reshadefx::token tok = lex.lex(); tok.id != reshadefx::tokenid::end_of_file; tok = lex.lex())
      tokens++;
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(effect.size()));
}
BENCHMARK(BM_EffectLexer)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
