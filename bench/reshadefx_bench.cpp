#include "reshadefx/effect_codegen_glsl.h"
#include "reshadefx/effect_codegen_hlsl.h"
#include "reshadefx/effect_lexer.h"
#include "reshadefx/effect_parser.h"
#include "reshadefx/effect_preprocessor.h"

#include "support/effect_recording_codegen.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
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

// Preprocessing of the same effect with 20 include files and 200 macro uses, the include files served from memory.
static void BM_EffectPreprocessor(benchmark::State& state)
{
  std::map<std::string, std::string> files;
  std::string main_text;
  for (int i = 0; i < 20; i++)
  {
    const std::string n = std::to_string(i);
    files["shaders/inc" + n + ".fxh"] = "#pragma once\n#define SCALE" + n + " (1.0 / " + n + ".5)\n#define MIX" + n +
                                        "(a, b) lerp(a, b, SCALE" + n +
                                        ")\n#ifndef QUALITY\n#define QUALITY 2\n#endif\n";
    main_text += "#include \"inc" + n + ".fxh\"\n";
  }
  const std::string effect = make_effect(5000);
  size_t line_start = 0;
  for (int line = 0; line_start < effect.size(); line++)
  {
    const size_t line_end = effect.find('\n', line_start) + 1;
    main_text.append(effect, line_start, line_end - line_start);
    line_start = line_end;
    if (line % 25 == 24)
      main_text += "float3 m" + std::to_string(line) + " = MIX" + std::to_string(line % 20) + "(c.rgb, 1.0.xxx);\n";
  }

  for (auto _ : state)
  {
    reshadefx::preprocessor pp;
    pp.set_include_callbacks([&files](const std::string& path) { return files.count(path) != 0; },
                             [&files](const std::string& path, std::string& data)
                             {
                               const auto it = files.find(path);
                               if (it == files.end())
                                 return false;
                               data = it->second;
                               return true;
                             });
    pp.add_include_path("shaders");
    if (!pp.append_string(main_text, "main.fx"))
      state.SkipWithError(pp.errors().c_str());
    benchmark::DoNotOptimize(pp.output().data());
  }
}
BENCHMARK(BM_EffectPreprocessor)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

namespace
{

// A 5,000-line effect whose function bodies hold many locals in nested blocks and loops, with 200 intrinsic calls
// in all, then a technique that uses the functions.
std::string make_parser_effect()
{
  std::string text = "texture2D Tex { Width = 64; Height = 64; };\nsampler2D Samp { Texture = Tex; };\n";
  int lines = 2;
  int intrinsics = 0;
  int function = 0;
  while (lines < 4990)
  {
    const std::string f = std::to_string(function++);
    text += "float4 Body" + f + "(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target\n{\n";
    text += "  float4 sum = 0;\n";
    lines += 3;
    for (int block = 0; block < 4 && lines < 4985; block++)
    {
      const std::string b = std::to_string(block);
      text += "  for (int i" + b + " = 0; i" + b + " < 4; i" + b + "++)\n  {\n";
      text += "    float a" + b + " = uv.x * i" + b + ";\n    float2 c" + b + " = uv * a" + b + ";\n";
      text += "    if (a" + b + " > 0.5)\n    {\n      float3 d" + b + " = float3(c" + b + ", a" + b + ");\n";
      text += "      sum.rgb += d" + b + " * 0.25;\n";
      if (intrinsics < 200)
      {
        text += "      sum += tex2D(Samp, c" + b + ");\n";
        intrinsics++;
      }
      else
      {
        text += "      sum.a += c" + b + ".y;\n";
      }
      text += "    }\n  }\n";
      lines += 11;
    }
    text += "  return sum;\n}\n";
    lines += 2;
  }
  text += "void QuadVS(uint id : SV_VertexID, out float4 pos : SV_Position, out float2 uv : TEXCOORD)\n"
          "{ uv = float2(id & 1, id >> 1); pos = float4(uv, 0, 1); }\n"
          "technique T { pass { VertexShader = QuadVS; PixelShader = Body0; } }\n";
  return text;
}

} // namespace

// Preprocessing and parsing into the recording generator of the tests.
static void BM_EffectParseRecording(benchmark::State& state)
{
  const std::string effect = make_parser_effect();
  for (auto _ : state)
  {
    reshadefx::preprocessor pp;
    pp.append_string(effect, "bench.fx");
    reshadefx_test::recording_codegen gen;
    reshadefx::parser p;
    const bool ok = p.parse(pp.output(), &gen);
    if (!ok)
      state.SkipWithError(p.errors().c_str());
    benchmark::DoNotOptimize(gen.calls.size());
  }
}
BENCHMARK(BM_EffectParseRecording)->Unit(benchmark::kMillisecond);

namespace
{

// Parses the effect into the generator and takes its code, as the post-processing chain does.
template<typename MakeGenerator>
void generate(benchmark::State& state, const std::string& effect, MakeGenerator make_generator)
{
  for (auto _ : state)
  {
    reshadefx::preprocessor pp;
    pp.append_string(effect, "bench.fx");
    std::unique_ptr<reshadefx::codegen> gen = make_generator();
    reshadefx::parser p;
    if (!p.parse(pp.output(), gen.get()))
    {
      state.SkipWithError(p.errors().c_str());
      break;
    }
    reshadefx::module m;
    gen->write_result(m);
    benchmark::DoNotOptimize(m.code.data());
  }
}

void generate_glsl(benchmark::State& state, const std::string& effect)
{
  generate(state, effect, [] { return reshadefx::create_codegen_glsl(false, true, false, false, false, true); });
}

const char* const QUAD_VS =
    "void QuadVS(uint id : SV_VertexID, out float4 pos : SV_Position, out float2 uv : TEXCOORD)\n"
    "{ uv = float2(id & 1, id >> 1); pos = float4(uv, 0, 1); }\n";

// An effect of 2,000 uniforms and 500 functions, each function reading four of the uniforms.
std::string make_uniforms_and_functions_effect()
{
  std::string effect;
  for (int i = 0; i < 2000; i++)
    effect += "uniform float4 U" + std::to_string(i) + " < ui_min = 0.0; > = float4(1, 2, 3, 4);\n";
  for (int i = 0; i < 500; i++)
  {
    const std::string n = std::to_string(i);
    effect += "float4 F" + n + "(float4 v)\n{\n  float4 r = v * U" + std::to_string(i * 4) + " + U" +
              std::to_string(i * 4 + 1) + ";\n  if (r.x > U" + std::to_string(i * 4 + 2) +
              ".x) r = -r;\n  return r * U" + std::to_string(i * 4 + 3) + ";\n}\n";
  }
  effect += QUAD_VS;
  effect += "float4 MainPS(float4 pos : SV_Position) : SV_Target { return F499(F0(pos)); }\n"
            "technique T { pass { VertexShader = QuadVS; PixelShader = MainPS; } }\n";
  return effect;
}

} // namespace

// The uniforms-and-functions effect through the GLSL generator.
static void BM_GlslUniformsAndFunctions(benchmark::State& state)
{
  generate_glsl(state, make_uniforms_and_functions_effect());
}
BENCHMARK(BM_GlslUniformsAndFunctions)->Unit(benchmark::kMillisecond);

// One function of 5,000 sequential if-statements: each statement copies the text before it into its merge block.
static void BM_GlslSequentialIfs(benchmark::State& state)
{
  std::string effect = QUAD_VS;
  effect += "float4 MainPS(float4 pos : SV_Position) : SV_Target\n{\n  float x = pos.x;\n";
  for (int i = 0; i < 5000; i++)
    effect += "  if (x > " + std::to_string(i) + ".0) x -= 0.5;\n";
  effect += "  return x;\n}\ntechnique T { pass { VertexShader = QuadVS; PixelShader = MainPS; } }\n";
  generate_glsl(state, effect);
}
BENCHMARK(BM_GlslSequentialIfs)->Unit(benchmark::kMillisecond);

// A 10-deep nest of for loops, each level with a continue, so every level copies its inner text.
static void BM_GlslLoopNest(benchmark::State& state)
{
  std::string effect = QUAD_VS;
  effect += "float4 MainPS(float4 pos : SV_Position) : SV_Target\n{\n  float x = pos.x;\n";
  for (int i = 0; i < 10; i++)
  {
    const std::string n = std::to_string(i);
    effect += "  for (int i" + n + " = 0; i" + n + " < 2; i" + n + "++) {\n  if (x > 100.0) continue;\n  x += 1.0;\n";
  }
  for (int i = 0; i < 10; i++)
    effect += "  }\n";
  effect += "  return x;\n}\ntechnique T { pass { VertexShader = QuadVS; PixelShader = MainPS; } }\n";
  generate_glsl(state, effect);
}
BENCHMARK(BM_GlslLoopNest)->Unit(benchmark::kMillisecond);

// The effect of BM_GlslUniformsAndFunctions through the HLSL generator at shader model 5.0, as the host asks for it
// without a device.
static void BM_HlslUniformsAndFunctions(benchmark::State& state)
{
  generate(state, make_uniforms_and_functions_effect(),
           [] { return reshadefx::create_codegen_hlsl(50, false, false); });
}
BENCHMARK(BM_HlslUniformsAndFunctions)->Unit(benchmark::kMillisecond);
