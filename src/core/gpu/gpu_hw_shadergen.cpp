/*
 * Builds, as text, the shaders that draw batches into emulated VRAM, fill, copy, write and read it
 * back, and extract the picture for display. A generator appends header, macros, shared helpers,
 * bindings, entry point and body to one string stream, so the order of calls is the order of
 * declaration in the shader. The batch key and m_config reach the shader as macros and constants,
 * and preprocessor branches in the bodies select the code. The batch vertex and fragment shaders
 * must come from the same key and configuration, because both pick their interpolants by the same
 * tests.
 */
#include "core/gpu/gpu_hw_shadergen.h"

#include "common/assert.h"

namespace
{

// The 4x4 ordered dither of the console, in row order.
constexpr s32 s_dither_matrix[16] = {-4, 0, -3, 1, 2, -2, 3, -1, -3, 1, -4, 0, 3, -1, 2, -2};

// One corner of the xBR filter, named by the pixels of the 3x3 neighbourhood (A B C / D E F / G H I) and the taps
// beyond it, as the corner's code reads them.
struct XBRCorner
{
  // Only goes into a comment line of the generated shader, so it can change without changing what
  // is drawn.
  const char* name;
  // Must be unique per corner: the decision code writes this component once and the blend code of
  // other corners reads it back.
  char result;              // its component of blendResult
  const char* flat;         // the eight pixels of the flat-area test: (0 = 1 and 2 = 3) or (4 = 5 and 6 = 7)
  // Offsets in texels from E. The shader variable is named from the offset by XBRTapName, so the
  // edge strings must use that spelling: {-2, 1} is read as Tm21 and {1, -2} as T1m2.
  s8 taps[4][2];            // the outer taps it reads
  const char* edges[2][10]; // the two weighted edge sums: four pairs, then the pair weighted four times
  bool second_dominant;     // the second sum's gradient is the one that dominates
  const char* differs;      // E must differ from both for a blend
  const char* chain;        // the five pixels around the corner; chain[2] is the corner's own diagonal
  char neighbours[2];       // the corners whose blends stop a line blend, beside chain[0] and chain[4]
  const char* line_guard;   // the pixels that must differ from chain[0] (shallow) and chain[4] (steep)
  // Point on the dividing line, measured in texels from the texel centre. It is used when no line
  // blend is made; a line blend replaces it with one of line_origin.
  const char* origin;
  const char* direction;
  const char* line_origin[2]; // shallow, other
  // The left half of a statement, variable and operator. WriteXBRCornerBlend completes it with a
  // conditional 1.0 or 0.0, so the text must end in a compound assignment operator.
  const char* shallow_step;
  const char* steep_step;
  const char* blend_pair; // the pixels blended in, the closer first
};

// The entries are one rule turned to four directions: top-left has the origin and direction of
// bottom-right negated. Blends are applied in table order, each mixing over the result of those
// before it, so reordering the entries changes the picture where two corners overlap.
constexpr XBRCorner s_xbr_corners[4] = {
    {"bottom-right",
     'x',
     "EFHIEHFI",
     {{0, 2}, {2, 0}, {1, 2}, {2, 1}},
     {{"G", "E", "E", "C", "T02", "I", "I", "T20", "H", "F"}, {"D", "H", "H", "T12", "B", "F", "F", "T21", "E", "I"}},
     false,
     "FH",
     "GHIFC",
     {'z', 'y'},
     "DB",
     "float2(0.0, 1.0 / sqrt(2.0))",
     "float2(1.0, -1.0)",
     {"float2(0.0, 0.25)", "float2(0.0, 0.5)"},
     "direction.x +=",
     "direction.y -=",
     "FH"},
    {"bottom-left",
     'y',
     "DEGHDGEH",
     {{-2, 1}, {-1, 2}, {-2, 0}, {0, 2}},
     {{"Tm21", "D", "D", "B", "Tm12", "H", "H", "F", "G", "E"},
      {"Tm20", "G", "G", "T02", "A", "E", "E", "I", "D", "H"}},
     true,
     "DH",
     "ADGHI",
     {'x', 'w'},
     "BF",
     "float2(-1.0 / sqrt(2.0), 0.0)",
     "float2(1.0, 1.0)",
     {"float2(-0.25, 0.0)", "float2(-0.5, 0.0)"},
     "direction.y +=",
     "direction.x +=",
     "DH"},
    {"top-right",
     'z',
     "BCEFBECF",
     {{1, -2}, {2, -1}, {0, -2}, {2, 0}},
     {{"D", "B", "B", "T1m2", "H", "F", "F", "T2m1", "E", "C"},
      {"A", "E", "E", "I", "T0m2", "C", "C", "T20", "B", "F"}},
     true,
     "BF",
     "IFCBA",
     {'w', 'x'},
     "HD",
     "float2(1.0 / sqrt(2.0), 0.0)",
     "float2(-1.0, -1.0)",
     {"float2(0.25, 0.0)", "float2(0.5, 0.0)"},
     "direction.y -=",
     "direction.x -=",
     "BF"},
    {"top-left",
     'w',
     "ABDEADBE",
     {{-2, 0}, {0, -2}, {-2, -1}, {-1, -2}},
     {{"Tm20", "A", "A", "T0m2", "G", "E", "E", "C", "D", "B"},
      {"Tm2m1", "D", "D", "H", "Tm1m2", "B", "B", "F", "A", "E"}},
     false,
     "DB",
     "CBADG",
     {'y', 'z'},
     "FH",
     "float2(0.0, -1.0 / sqrt(2.0))",
     "float2(-1.0, 1.0)",
     {"float2(0.0, -0.25)", "float2(0.0, -0.5)"},
     "direction.x -=",
     "direction.y +=",
     "BD"},
};

// Makes a valid identifier from a tap offset. A minus sign cannot stand in a name, so it becomes
// the letter m: (-2, -1) gives Tm2m1 and (0, 2) gives T02.
std::string XBRTapName(s32 x, s32 y)
{
  const auto part = [](s32 v) { return (v < 0) ? fmt::format("m{}", -v) : fmt::format("{}", v); };
  return "T" + part(x) + part(y);
}

// Names a sum after its pair of weight four, so the bottom-right corner gets dist_H_F and
// dist_E_I. Declaration and comparison both go through here and therefore cannot drift apart.
std::string XBREdgeName(const char* const (&edge)[10])
{
  return fmt::format("dist_{}_{}", edge[8], edge[9]);
}

// Which blend the corner takes: none where its 2x2 is flat, else by the weighted edges on either diagonal.
void WriteXBRCornerDecision(std::stringstream& ss, const XBRCorner& c)
{
  // The doubled braces in the format strings below come out as single ones. The block opened by
  // the first statement stays open until the last one closes it, so an early return in between
  // would leave the shader unbalanced.
  const char* f = c.flat;
  ss << "\n  // " << c.name << "\n";
  // For bottom-right this reads: E equals F and H equals I, or E equals H and F equals I. In such
  // a flat area the component is not written at all and keeps the BLEND_NONE it was initialised
  // with before the first corner.
  ss << fmt::format("  if (!((XBR_EQ({}, {}) && XBR_EQ({}, {})) || (XBR_EQ({}, {}) && XBR_EQ({}, {}))))\n  {{\n", f[0],
                    f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
  // The taps are declared inside the block of the flat-area test. That lets two corners both
  // declare T02 without a clash, and the fetches are not needed where the area is flat.
  for (const s8(&tap)[2] : c.taps)
  {
    ss << fmt::format("    float4 {} = XBRTapC(texpage, coords + float2({:.1f}, {:.1f}), uv_limits);\n",
                      XBRTapName(tap[0], tap[1]), static_cast<float>(tap[0]), static_cast<float>(tap[1]));
  }
  // Four parallel pairs count once and the middle pair four times, so a sum has a total weight of
  // eight. A small sum means the colours change little along that diagonal, which marks the
  // direction an edge runs in.
  for (const auto& e : c.edges)
  {
    ss << fmt::format("    float {} = DistYCbCr({}, {}) + DistYCbCr({}, {}) + DistYCbCr({}, {}) + DistYCbCr({}, {}) + "
                      "(4.0 * DistYCbCr({}, {}));\n",
                      XBREdgeName(e), e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7], e[8], e[9]);
  }
  const std::string first = XBREdgeName(c.edges[0]);
  const std::string second = XBREdgeName(c.edges[1]);
  // The sum on the left is that of the edge cutting off the corner. With the threshold of 3.6, a
  // sum of 0.1 is dominant against 0.4, since 0.36 is less, but not against 0.3.
  ss << fmt::format("    bool dominantGradient = (DOMINANT_DIRECTION_THRESHOLD * {}) < {};\n",
                    c.second_dominant ? second : first, c.second_dominant ? first : second);
  // The smaller sum has to be the one whose heavy pair is the two direct neighbours in differs.
  // For bottom-right that is dist_H_F below dist_E_I; for corners with second_dominant it is the
  // second sum, hence the turned comparison. If E already equals one of the neighbours there is no
  // edge between them to smooth.
  ss << fmt::format("    blendResult.{} = (({} {} {}) && XBR_NEQ(E, {}) && XBR_NEQ(E, {})) ?\n", c.result, first,
                    c.second_dominant ? '>' : '<', second, c.differs[0], c.differs[1]);
  ss << "                      (dominantGradient ? BLEND_DOMINANT : BLEND_NORMAL) : BLEND_NONE;\n  }\n";
}

// The corner's blend: along a line (shallow or steep where one is found) towards the closer of its two pixels.
void WriteXBRCornerBlend(std::stringstream& ss, const XBRCorner& c)
{
  // For bottom-right the chain is G H I F C, running around the corner from one end to the other.
  // The shallow distance then joins F and G, the steep one H and C.
  const char* p = c.chain;
  const std::string shallow = fmt::format("dist_{}_{}", p[3], p[0]);
  const std::string steep = fmt::format("dist_{}_{}", p[1], p[4]);
  ss << "\n  // " << c.name << "\n";
  ss << fmt::format("  if (blendResult.{} != BLEND_NONE)\n  {{\n", c.result);
  ss << fmt::format("    float {} = DistYCbCr({}, {});\n", shallow, p[3], p[0]);
  ss << fmt::format("    float {} = DistYCbCr({}, {});\n", steep, p[1], p[4]);
  // A dominant gradient always permits the line blend. Otherwise it is refused when a neighbouring
  // corner also blends and E differs from the chain's end on that side, or when the five chain
  // pixels are all alike while E differs from the diagonal one. This reads the results of other
  // corners, so the four decisions must be complete before any blend is written.
  ss << fmt::format("    bool doLineBlend = (blendResult.{} == BLEND_DOMINANT ||\n", c.result);
  ss << fmt::format("                        !((blendResult.{} != BLEND_NONE && !IsPixEqual(E, {})) ||\n",
                    c.neighbours[0], p[0]);
  ss << fmt::format("                          (blendResult.{} != BLEND_NONE && !IsPixEqual(E, {})) ||\n",
                    c.neighbours[1], p[4]);
  ss << fmt::format("                          (IsPixEqual({}, {}) && IsPixEqual({}, {}) && IsPixEqual({}, {}) && "
                    "IsPixEqual({}, {}) &&\n",
                    p[0], p[1], p[1], p[2], p[2], p[3], p[3], p[4]);
  ss << fmt::format("                           !IsPixEqual(E, {}))));\n", p[2]);
  // With the bottom-right values the line is x + y = 0.707, which lies 0.5 from the texel centre.
  // The centre therefore keeps the colour of E and only the tip of the corner is replaced.
  ss << fmt::format("    float2 origin = {};\n", c.origin);
  ss << fmt::format("    float2 direction = {};\n", c.direction);
  ss << "    if (doLineBlend)\n    {\n";
  // The line counts as shallow when 2.2 times the shallow distance still does not exceed the steep
  // one, and the chain's first pixel differs from both E and the guard pixel. The steep test
  // mirrors this with the distances swapped and the last chain pixel.
  ss << fmt::format("      bool haveShallowLine = (STEEP_DIRECTION_THRESHOLD * {} <= {}) && XBR_NEQ(E, {}) && "
                    "XBR_NEQ({}, {});\n",
                    shallow, steep, p[0], c.line_guard[0], p[0]);
  ss << fmt::format("      bool haveSteepLine = (STEEP_DIRECTION_THRESHOLD * {} <= {}) && XBR_NEQ(E, {}) && "
                    "XBR_NEQ({}, {});\n",
                    steep, shallow, p[4], c.line_guard[1], p[4]);
  // For bottom-right, neither line gives origin (0, 0.5) and direction (1, -1), a cut through the
  // midpoints of two texel sides. Shallow alone gives (0, 0.25) and (2, -1), steep alone (0, 0.5)
  // and (1, -2). When both hold the direction is (2, -2), the same diagonal moved closer to the
  // centre by the shallow origin.
  ss << fmt::format("      origin = haveShallowLine ? {} : {};\n", c.line_origin[0], c.line_origin[1]);
  ss << fmt::format("      {} haveShallowLine ? 1.0 : 0.0;\n", c.shallow_step);
  ss << fmt::format("      {} haveSteepLine ? 1.0 : 0.0;\n", c.steep_step);
  ss << "    }\n";
  const char* b = c.blend_pair;
  // On equal distances the first pixel of the pair is taken, so the choice is deterministic.
  ss << fmt::format("    bool second = (DistYCbCr(E, {}) <= DistYCbCr(E, {}));\n", b[0], b[1]);
  ss << fmt::format("    float4 blendPix = second ? {} : {};\n", b[0], b[1]);
  // The fetched alpha is blended separately from the colour, because the alpha component of the
  // pixel variables has been overwritten with coverage. The pair may therefore name only pixels
  // fetched by XBRTap, which have such a companion variable.
  ss << fmt::format("    float blendW = second ? a{} : a{};\n", b[0], b[1]);
  // The amount runs from 0 on the centre's side of the line to 1 beyond it. For the plain
  // bottom-right line the texel's corner (0.5, 0.5) lies 0.207 past it; scaled by 8 this is 1.66,
  // above the upper limit of 0.707, so the corner takes the blended pixel fully.
  ss << R"(    float amount = get_left_ratio(pos, origin, direction, scale);
    res = lerp(res, blendPix, amount);
    resW = lerp(resW, blendW, amount);
  }
)";
}

} // namespace

// The shading language follows from the render API alone. The two blend capabilities are taken
// from the configuration as given and are not checked against the device here.
GPU_HW_ShaderGen::GPU_HW_ShaderGen(const Config& config)
    : ShaderGen(config.render_api, GetShaderLanguageForAPI(config.render_api), config.supports_dual_source_blend,
                config.supports_framebuffer_fetch),
      m_config(config)
{
}

GPU_HW_ShaderGen::~GPU_HW_ShaderGen() = default;

// Has to come after WriteHeader and before any text that uses the resolution constants or the
// colour conversions. The constants are baked into the source, so a change of scale or sample
// count needs newly generated shaders.
void GPU_HW_ShaderGen::WriteCommonFunctions(std::stringstream& ss)
{
  DefineMacro(ss, "MULTISAMPLING", UsingMSAA());

  ss << "CONSTANT uint RESOLUTION_SCALE = " << m_config.resolution_scale << "u;\n";
  // This is the size of the upscaled target: 4096 by 2048 at scale 4. Code that works in native
  // pixels has to divide it by RESOLUTION_SCALE or use 1024 and 512 directly.
  ss << "CONSTANT uint2 VRAM_SIZE = uint2(1024u, 512u) * RESOLUTION_SCALE;\n";
  ss << "CONSTANT uint MULTISAMPLES = " << m_config.multisamples << "u;\n";
  // Written out as words because a C++ bool streamed as it is would print 1 or 0.
  ss << "CONSTANT bool PER_SAMPLE_SHADING = " << (m_config.per_sample_shading ? "true" : "false") << ";\n";
  ss << R"(
// 15-bit rendering stores a 5-bit channel c as any 8-bit value from c * 8 to c * 8 + 7, so that blending in the 8-bit
// target truncates as the console does, and reads it back by dropping the low three bits. True colour rounds its
// 8-bit channels to the nearest 5-bit value.
uint RGBA8ToRGBA5551(float4 v)
{
)";
  // The branch is taken while the text is built, not by a shader macro, so the helper also works
  // in shaders that do not define TRUE_COLOR. A stored channel of 200 becomes 24 in true colour
  // (200 / 255 * 31 = 24.3) and 25 in 15-bit mode (200 >> 3).
  if (m_config.true_color)
    ss << "  uint3 c = uint3(roundEven(v.rgb * 31.0));\n";
  else
    ss << "  uint3 c = uint3(roundEven(v.rgb * 255.0)) >> 3;\n";
  // Any alpha above zero sets bit 15, so an averaged alpha counts as set as soon as one
  // contributing sample had it. Going the other way, channel 16 widens to 132 and 31 to 255; both
  // conversions above bring these back to 16 and 31, so a round trip keeps the value.
  ss << R"(  uint a = (v.a != 0.0) ? 1u : 0u;
  return (c.r) | (c.g << 5) | (c.b << 10) | (a << 15);
}

// Widened as the display does it, (c << 3) | (c >> 2).
float4 RGBA5551ToRGBA8(uint v)
{
  uint3 c = uint3(v & 31u, (v >> 5) & 31u, (v >> 10) & 31u);
  uint a = ((v >> 15) & 1u);
  return float4(float3((c << 3) | (c >> 2)) / 255.0, float(a));
}

)";
}

// Shared by the two batch shaders, so that both see one layout. The order and types of the members
// fix their offsets in the buffer, and whatever fills it has to follow them.
void GPU_HW_ShaderGen::WriteBatchUniformBuffer(std::stringstream& ss)
{
  DeclareUniformBuffer(ss,
                       {"uint2 u_texture_window_and", "uint2 u_texture_window_or", "float u_src_alpha_factor",
                        "float u_dst_alpha_factor", "uint u_interlaced_displayed_field",
                        "bool u_set_mask_while_drawing"},
                       false);
}

// Rejects pixels in the gap between the two parts of a rectangle that wraps around the VRAM edge.
// With start 1000 and end 24, x = 500 is discarded while 1010 and 10 are kept. If start lies below
// end no coordinate meets both conditions, so the test does nothing. Coordinates and bounds must
// be in the same units, and the end must already be wrapped.
void GPU_HW_ShaderGen::WriteWrapTest(std::stringstream& ss, const char* coords, const char* start, const char* end)
{
  ss << "  if ((" << coords << ".x < " << start << ".x && " << coords << ".x >= " << end << ".x) || (" << coords
     << ".y < " << start << ".y && " << coords << ".y >= " << end << ".y))\n";
  ss << "    discard;\n";
}

// Turns console coordinates into clip space and unpacks the texture attributes for the fragment
// stage. The declared attributes vary with the key and the configuration, so the vertex layout
// bound with this shader must make the same distinctions.
std::string GPU_HW_ShaderGen::GenerateBatchVertexShader(const GPUBatchKey& key)
{
  const bool textured = key.IsTextured();
  const bool palette = key.IsPalette();
  const bool sprite = key.IsSprite();
  // Sprites and polygons have separate settings. GenerateBatchFragmentShader repeats this choice
  // and the next one, and the two must stay alike: the limits add an interpolant, and forced
  // rounding changes both the limits computed here and the texel lookup there.
  const bool uv_limits = sprite ? m_config.sprite_uv_limits : m_config.uv_limits;
  const bool force_round_texcoords = (!sprite && m_config.force_round_texcoords);
  const bool pgxp_depth = m_config.pgxp_depth;
  const bool exact_interpolation = m_config.exact_interpolation;

  std::stringstream ss;
  WriteHeader(ss);
  DefineMacro(ss, "EXACT_INTERPOLATION", exact_interpolation);
  DefineMacro(ss, "TEXTURED", textured);
  DefineMacro(ss, "PALETTE", palette);
  DefineMacro(ss, "UV_LIMITS", uv_limits);
  DefineMacro(ss, "FORCE_ROUND_TEXCOORDS", force_round_texcoords);
  DefineMacro(ss, "PGXP_DEPTH", pgxp_depth);
  DefineMacro(ss, "WIDE_VIEWPORT", m_config.wide_viewport);
  WriteCommonFunctions(ss);
  WriteBatchUniformBuffer(ss);

  const bool msaa = UsingMSAA();
  const bool ssaa = UsingPerSampleShading();
  // This branch declares no v_uv_limits, yet the body writes it whenever UV_LIMITS is on. A
  // configuration that turns on exact interpolation must therefore leave the limits off for
  // polygons and sprites.
  if (exact_interpolation)
  {
    // Native resolution without a filter never limits texture coordinates.
    const char* texpage = palette ? "uint4 v_texpage" : "uint2 v_texpage";
    if (textured)
    {
      // The three plane vectors carry two words per channel: red and green in the first, blue and
      // u in the second, v in the first half of the third. They are packed bits, so they must
      // reach the fragment stage without interpolation.
      DeclareVertexEntryPoint(ss,
                              {"float4 a_pos", "float4 a_col0", "uint a_texcoord", "uint a_texpage", "uint4 a_plane0",
                               "uint4 a_plane1", "uint4 a_plane2"},
                              1, 1,
                              {{"nointerpolation", texpage},
                               {"nointerpolation", "uint4 v_plane0"},
                               {"nointerpolation", "uint4 v_plane1"},
                               {"nointerpolation", "uint4 v_plane2"}},
                              false, "", msaa, ssaa, m_config.disable_color_perspective);
    }
    else
    {
      // Takes the same three vectors although only red, green and blue are read from them without
      // a texture.
      DeclareVertexEntryPoint(
          ss, {"float4 a_pos", "float4 a_col0", "uint4 a_plane0", "uint4 a_plane1", "uint4 a_plane2"}, 1, 0,
          {{"nointerpolation", "uint4 v_plane0"},
           {"nointerpolation", "uint4 v_plane1"},
           {"nointerpolation", "uint4 v_plane2"}},
          false, "", msaa, ssaa, m_config.disable_color_perspective);
    }
  }
  else if (textured)
  {
    // With a palette the last two components hold the palette's position; direct colour needs only
    // the page origin.
    const char* texpage = palette ? "uint4 v_texpage" : "uint2 v_texpage";
    if (uv_limits)
    {
      // The limits are the same rectangle for the whole primitive, so they are passed flat like
      // the page.
      DeclareVertexEntryPoint(
          ss, {"float4 a_pos", "float4 a_col0", "uint a_texcoord", "uint a_texpage", "float4 a_uv_limits"}, 1, 1,
          {{"nointerpolation", texpage}, {"nointerpolation", "float4 v_uv_limits"}}, false, "", msaa, ssaa,
          m_config.disable_color_perspective);
    }
    else
    {
      DeclareVertexEntryPoint(ss, {"float4 a_pos", "float4 a_col0", "uint a_texcoord", "uint a_texpage"}, 1, 1,
                              {{"nointerpolation", texpage}}, false, "", msaa, ssaa,
                              m_config.disable_color_perspective);
    }
  }
  else
  {
    DeclareVertexEntryPoint(ss, {"float4 a_pos", "float4 a_col0"}, 1, 0, {}, false, "", msaa, ssaa,
                            m_config.disable_color_perspective);
  }

  // The normal viewport maps x from 0..1024 and y from 0..512 to -1..1. Position is multiplied by
  // w so that the later division restores it while other outputs are interpolated with
  // perspective. The coordinate word holds u in its low half and v in the high half; page bits 0
  // to 3 count 64 pixels and bit 4 counts 256, so 1Fh gives (960, 256). Direct-colour coordinates
  // are scaled to upscaled texels and the limits with them: at scale 4 an upper limit of 15
  // becomes 15 * 4 + 3 = 63.
  ss << R"(
{
  // At scale 1 the pixel centre is offset here; upscaled, the back end offsets the texture coordinates instead.
  float vertex_offset = (RESOLUTION_SCALE == 1u) ? 0.5 : 0.0;
#if WIDE_VIEWPORT
  // Divisions by powers of two: the device's viewport transform gives back exactly the position given.
  float pos_x = (a_pos.x + vertex_offset) / 4096.0;
  float pos_y = (a_pos.y + vertex_offset) / -4096.0;
#else
  float pos_x = ((a_pos.x + vertex_offset) / 512.0) - 1.0;
  float pos_y = ((a_pos.y + vertex_offset) / -256.0) + 1.0;
#endif
#if PGXP_DEPTH
  float pos_z = a_pos.w;
  float pos_w = a_pos.w;
#else
  float pos_z = a_pos.z;
  float pos_w = a_pos.w;
#endif

#if API_OPENGL || API_OPENGL_ES
  pos_z = (pos_z * 2.0) - 1.0;
#endif
#if API_OPENGL || API_OPENGL_ES || API_VULKAN
  pos_y = -pos_y;
#endif

  v_pos = float4(pos_x * pos_w, pos_y * pos_w, pos_z * pos_w, pos_w);
  v_col0 = a_col0;
#if EXACT_INTERPOLATION
  v_plane0 = a_plane0;
  v_plane1 = a_plane1;
  v_plane2 = a_plane2;
#endif

#if TEXTURED
  v_tex0 = float2(float(a_texcoord & 0xFFFFu), float(a_texcoord >> 16));
#if !PALETTE
  v_tex0 *= float(RESOLUTION_SCALE);
#endif

  v_texpage.x = (a_texpage & 15u) * 64u;
  v_texpage.y = ((a_texpage >> 4) & 1u) * 256u;
#if PALETTE
  v_texpage.z = ((a_texpage >> 16) & 63u) * 16u;
  v_texpage.w = ((a_texpage >> 22) & 511u);
#endif

#if UV_LIMITS
  v_uv_limits = a_uv_limits * 255.0;
#if FORCE_ROUND_TEXCOORDS && PALETTE
  v_uv_limits.zw += 0.5;
#elif !PALETTE
  // Cover every upscaled sub-texel of the limit texels.
  v_uv_limits *= float(RESOLUTION_SCALE);
  v_uv_limits.zw += float(RESOLUTION_SCALE - 1u);
#endif
#endif
#endif
}
)";

  return ss.str();
}

// Every tap goes through the emulated fetch, clamped to the primitive's texel rectangle; a transparent texel has
// no coverage.
static constexpr const char* s_filter_tap_functions = R"(
float4 FilterTap(TEXPAGE_VALUE texpage, float2 coords, float4 uv_limits)
{
  return SampleFromVRAM(texpage, clamp(coords, uv_limits.xy, uv_limits.zw));
}

float FilterCoverage(float4 tap)
{
  return VECTOR_EQ(tap, TRANSPARENT_PIXEL_COLOR) ? 0.0 : 1.0;
}
)";

// Like the other filter writers, this emits FilteredSampleFromVRAM with one fixed signature,
// returning a colour and a coverage. It depends on SampleFromVRAM, TEXPAGE_VALUE and
// TRANSPARENT_PIXEL_COLOR being written earlier, and only one filter may be written per shader.
void GPU_HW_ShaderGen::WriteBilinearFilter(std::stringstream& ss, bool bin_alpha)
{
  DefineMacro(ss, "BINALPHA", bin_alpha);
  ss << s_filter_tap_functions;
  // At 10.75 the distance from the centre 10.5 is 0.25, so the tap at 11.75 gets weight 0.25; at
  // 10.25 it is the tap at 9.25. Exactly on a centre the sign is zero and the taps coincide. If a
  // quarter of the weight falls on transparent taps, the sum is 0.75 of the colour, and dividing
  // by the coverage 0.75 restores it. With a coverage of zero the division is skipped.
  ss << R"(
void FilteredSampleFromVRAM(TEXPAGE_VALUE texpage, float2 coords, float4 uv_limits, out float4 texcol,
                            out float ialpha)
{
  // The nearest texel and its neighbours towards the sample position.
  float2 t = frac(coords) - float2(0.5, 0.5);
  float2 o = sign(t);
  float4 s00 = FilterTap(texpage, coords, uv_limits);
  float4 s10 = FilterTap(texpage, max(coords + float2(o.x, 0.0), float2(0.0, 0.0)), uv_limits);
  float4 s01 = FilterTap(texpage, max(coords + float2(0.0, o.y), float2(0.0, 0.0)), uv_limits);
  float4 s11 = FilterTap(texpage, max(coords + o, float2(0.0, 0.0)), uv_limits);
  float2 w = abs(t);

  texcol = lerp(lerp(s00, s10, w.x), lerp(s01, s11, w.x), w.y);
  ialpha = lerp(lerp(FilterCoverage(s00), FilterCoverage(s10), w.x),
                lerp(FilterCoverage(s01), FilterCoverage(s11), w.x), w.y);

  // Transparent taps are black, so the mix is premultiplied by the coverage.
  if (ialpha > 0.0)
    texcol.rgb /= ialpha;

#if BINALPHA
  ialpha = (ialpha >= 0.5) ? 1.0 : 0.0;
#endif
}
)";
}

// Weights sixteen taps by their round distance from the sample position instead of by separate x
// and y weights. The weights do not add up to one, which is why their sum is collected and divided
// out at the end.
void GPU_HW_ShaderGen::WriteJINC2Filter(std::stringstream& ss, bool bin_alpha)
{
  DefineMacro(ss, "BINALPHA", bin_alpha);
  ss << s_filter_tap_functions;
  // The two factors are the window and sinc constants times pi. At distance zero the quotient
  // would be 0 / 0, so its limit, the product of the factors, is returned. Outer weights can be
  // negative and push the sum outside the range of its inputs: a value of 1.1 over a centre
  // maximum of 1.0 is pulled back by 0.8 of the excess to 1.02, and the final clamps remove the
  // rest. Coverage gets the same treatment as colour, so that the two still match when one is
  // divided by the other.
  ss << R"(
CONSTANT float JINC2_WINDOW_SINC = 0.44;
CONSTANT float JINC2_SINC = 0.82;
CONSTANT float JINC2_AR_STRENGTH = 0.8;
CONSTANT float JINC2_WA = 1.382300768;
CONSTANT float JINC2_WB = 2.576105976;

float JINC2Resample1(float x)
{
  return (x == 0.0) ? (JINC2_WA * JINC2_WB) : (sin(x * JINC2_WA) * sin(x * JINC2_WB) / (x * x));
}

float4 JINC2Resampler(float4 x)
{
  return float4(JINC2Resample1(x.x), JINC2Resample1(x.y), JINC2Resample1(x.z), JINC2Resample1(x.w));
}

void FilteredSampleFromVRAM(TEXPAGE_VALUE texpage, float2 coords, float4 uv_limits, out float4 texcol,
                            out float ialpha)
{
  float2 tc = floor(coords - float2(0.5, 0.5)) + float2(0.5, 0.5);

  float4 color_sum = float4(0.0, 0.0, 0.0, 0.0);
  float alpha_sum = 0.0;
  float weight_sum = 0.0;
  float4 centre_min = float4(1.0, 1.0, 1.0, 1.0);
  float4 centre_max = float4(0.0, 0.0, 0.0, 0.0);
  float alpha_min = 1.0;
  float alpha_max = 0.0;
  for (int j = -1; j <= 2; j++)
  {
    float fj = float(j);
    float4 weights = JINC2Resampler(float4(distance(coords, tc + float2(-1.0, fj)), distance(coords, tc + float2(0.0, fj)),
                                           distance(coords, tc + float2(1.0, fj)), distance(coords, tc + float2(2.0, fj))));
    for (int i = -1; i <= 2; i++)
    {
      float4 c = FilterTap(texpage, tc + float2(float(i), fj), uv_limits);
      float a = FilterCoverage(c);
      float w = weights[i + 1];
      color_sum += c * w;
      alpha_sum += a * w;
      weight_sum += w;
      if (i >= 0 && i <= 1 && j >= 0 && j <= 1)
      {
        centre_min = min(centre_min, c);
        centre_max = max(centre_max, c);
        alpha_min = min(alpha_min, a);
        alpha_max = max(alpha_max, a);
      }
    }
  }

  float4 color = color_sum / weight_sum;
  float alpha = alpha_sum / weight_sum;

  // Anti-ringing: most of the way back into the range of the four centre taps.
  color = lerp(color, clamp(color, centre_min, centre_max), JINC2_AR_STRENGTH);
  alpha = lerp(alpha, clamp(alpha, alpha_min, alpha_max), JINC2_AR_STRENGTH);

  // The fifth of the ringing that is left can leave the range: coverage stays a share, and colours below zero have
  // no integer colour.
  texcol = color;
  ialpha = clamp(alpha, 0.0, 1.0);
  if (ialpha > 0.0)
    texcol.rgb /= ialpha;
  texcol.rgb = clamp(texcol.rgb, float3(0.0, 0.0, 0.0), float3(1.0, 1.0, 1.0));

#if BINALPHA
  ialpha = (ialpha >= 0.5) ? 1.0 : 0.0;
#endif
}
)";
}

// Finds edges in the 3x3 area around the texel and redraws its corners along them. The text is
// assembled in a fixed order: helpers, the nine shared taps, four corner decisions, the starting
// colour, four corner blends and the output. The corner code refers to the variables declared here
// by name.
void GPU_HW_ShaderGen::WriteXBRFilter(std::stringstream& ss, bool bin_alpha)
{
  DefineMacro(ss, "BINALPHA", bin_alpha);
  ss << s_filter_tap_functions;
  // The equality tolerance equals 30 / 255. The weights give alpha, which holds coverage here, a
  // share of 0.5 in the brightness difference, so a transparent texel is told apart from an opaque
  // black one. In get_left_ratio the scale of 8 narrows the soft transition to about 0.09 texels
  // on either side of the line. Fetched alpha is kept in separate variables because it later
  // decides semi-transparency, which coverage must not influence.
  ss << R"(
CONSTANT int BLEND_NONE = 0;
CONSTANT int BLEND_NORMAL = 1;
CONSTANT int BLEND_DOMINANT = 2;
CONSTANT float LUMINANCE_WEIGHT = 1.0;
CONSTANT float EQUAL_COLOR_TOLERANCE = 0.1176470588235294;
CONSTANT float STEEP_DIRECTION_THRESHOLD = 2.2;
CONSTANT float DOMINANT_DIRECTION_THRESHOLD = 3.6;
CONSTANT float4 XBR_WEIGHTS = float4(0.2627, 0.6780, 0.0593, 0.5);

float DistYCbCr(float4 pixA, float4 pixB)
{
  float4 diff = pixA - pixB;
  float Y = dot(diff, XBR_WEIGHTS);
  float Cb = 0.5 / (1.0 - 0.0593) * (diff.b - Y);
  float Cr = 0.5 / (1.0 - 0.2627) * (diff.r - Y);
  return sqrt((LUMINANCE_WEIGHT * Y) * (LUMINANCE_WEIGHT * Y) + Cb * Cb + Cr * Cr);
}

bool IsPixEqual(float4 pixA, float4 pixB)
{
  return (DistYCbCr(pixA, pixB) < EQUAL_COLOR_TOLERANCE);
}

float get_left_ratio(float2 center, float2 origin, float2 direction, float2 scale)
{
  float2 P0 = center - origin;
  float2 proj = direction * (dot(P0, direction) / dot(direction, direction));
  float2 distv = P0 - proj;
  float2 orth = float2(-direction.y, direction.x);
  float side = sign(dot(P0, orth));
  float v = side * length(distv * scale);
  return smoothstep(-sqrt(2.0) / 2.0, sqrt(2.0) / 2.0, v);
}

#define XBR_EQ(a, b) VECTOR_EQ(a, b)
#define XBR_NEQ(a, b) VECTOR_NEQ(a, b)

// A tap whose alpha holds its coverage; the fetched alpha is kept beside it.
float4 XBRTap(TEXPAGE_VALUE texpage, float2 coords, float4 uv_limits, out float fetched_alpha)
{
  float4 c = FilterTap(texpage, coords, uv_limits);
  fetched_alpha = c.a;
  c.a = FilterCoverage(c);
  return c;
}

float4 XBRTapC(TEXPAGE_VALUE texpage, float2 coords, float4 uv_limits)
{
  float4 c = FilterTap(texpage, coords, uv_limits);
  c.a = FilterCoverage(c);
  return c;
}

void FilteredSampleFromVRAM(TEXPAGE_VALUE texpage, float2 coords, float4 uv_limits, out float4 texcol,
                            out float ialpha)
{
  float2 pos = frac(coords) - float2(0.5, 0.5);
  float2 scale = float2(8.0, 8.0);

  float aA, aB, aC, aD, aE, aF, aG, aH, aI;
  float4 A = XBRTap(texpage, coords + float2(-1.0, -1.0), uv_limits, aA);
  float4 B = XBRTap(texpage, coords + float2(0.0, -1.0), uv_limits, aB);
  float4 C = XBRTap(texpage, coords + float2(1.0, -1.0), uv_limits, aC);
  float4 D = XBRTap(texpage, coords + float2(-1.0, 0.0), uv_limits, aD);
  float4 E = XBRTap(texpage, coords, uv_limits, aE);
  float4 F = XBRTap(texpage, coords + float2(1.0, 0.0), uv_limits, aF);
  float4 G = XBRTap(texpage, coords + float2(-1.0, 1.0), uv_limits, aG);
  float4 H = XBRTap(texpage, coords + float2(0.0, 1.0), uv_limits, aH);
  float4 I = XBRTap(texpage, coords + float2(1.0, 1.0), uv_limits, aI);

  // Corner decisions: x = bottom-right, y = bottom-left, z = top-right, w = top-left.
  int4 blendResult = int4(BLEND_NONE, BLEND_NONE, BLEND_NONE, BLEND_NONE);
)";
  // A separate loop, because the blend of one corner tests the decisions of two others.
  for (const XBRCorner& corner : s_xbr_corners)
    WriteXBRCornerDecision(ss, corner);
  // The running result starts as the untouched centre texel, so a texel without any corner blend
  // is passed through as it was fetched.
  ss << R"(
  float4 res = E;
  float resW = aE;
)";
  for (const XBRCorner& corner : s_xbr_corners)
    WriteXBRCornerBlend(ss, corner);
  // The colour has been mixed with black wherever a transparent pixel took part, so it is divided
  // by the mixed coverage. The returned alpha is the mixed fetched alpha, which the batch shader
  // compares with 0.5.
  ss << R"(
  ialpha = res.a;
  texcol = float4(res.rgb, resW);
  if (ialpha > 0.0)
    texcol.rgb /= ialpha;

#if BINALPHA
  ialpha = (ialpha >= 0.5) ? 1.0 : 0.0;
#endif
}
)";
}

// Takes no choice about binary alpha: the result is one of the fetched texels and not a mixture,
// so its coverage is either 0 or 1 already.
void GPU_HW_ShaderGen::WriteMMPXFilter(std::stringstream& ss)
{
  ss << s_filter_tap_functions;
  // Splits the texel into quarters, J and K above, L and M below, all starting as E. The rule
  // groups run in sequence and later ones overwrite earlier ones; the slope rules even copy a
  // quarter that a previous rule may have changed, so their order is part of the result.
  // Comparisons are exact, apart from the luma tests that decide which of two colours forms the
  // line. A position of (0.7, 0.2) within the texel returns K.
  ss << R"(
float MMPXLuma(float4 c)
{
  return dot(c.rgb, float3(0.2126, 0.7152, 0.0722));
}

bool MMPXAll3(float4 a, float4 b, float4 c, float4 d)
{
  return VECTOR_EQ(a, b) && VECTOR_EQ(a, c) && VECTOR_EQ(a, d);
}

bool MMPXNone3(float4 a, float4 b, float4 c, float4 d)
{
  return VECTOR_NEQ(a, b) && VECTOR_NEQ(a, c) && VECTOR_NEQ(a, d);
}

void FilteredSampleFromVRAM(TEXPAGE_VALUE texpage, float2 coords, float4 uv_limits, out float4 texcol,
                            out float ialpha)
{
  float2 base = floor(coords) + float2(0.5, 0.5);
  float2 sub = frac(coords);

  float4 A = FilterTap(texpage, base + float2(-1.0, -1.0), uv_limits);
  float4 B = FilterTap(texpage, base + float2(0.0, -1.0), uv_limits);
  float4 C = FilterTap(texpage, base + float2(1.0, -1.0), uv_limits);
  float4 D = FilterTap(texpage, base + float2(-1.0, 0.0), uv_limits);
  float4 E = FilterTap(texpage, base, uv_limits);
  float4 F = FilterTap(texpage, base + float2(1.0, 0.0), uv_limits);
  float4 G = FilterTap(texpage, base + float2(-1.0, 1.0), uv_limits);
  float4 H = FilterTap(texpage, base + float2(0.0, 1.0), uv_limits);
  float4 I = FilterTap(texpage, base + float2(1.0, 1.0), uv_limits);
  float4 P = FilterTap(texpage, base + float2(0.0, -2.0), uv_limits);
  float4 Q = FilterTap(texpage, base + float2(-2.0, 0.0), uv_limits);
  float4 R = FilterTap(texpage, base + float2(2.0, 0.0), uv_limits);
  float4 S = FilterTap(texpage, base + float2(0.0, 2.0), uv_limits);

  float El = MMPXLuma(E);
  float Bl = MMPXLuma(B);
  float Dl = MMPXLuma(D);
  float Fl = MMPXLuma(F);
  float Hl = MMPXLuma(H);

  float4 J = E;
  float4 K = E;
  float4 L = E;
  float4 M = E;

  if (VECTOR_EQ(D, B) && VECTOR_NEQ(D, H) && VECTOR_NEQ(D, F) && (El >= Dl || VECTOR_EQ(E, A)) &&
      (VECTOR_EQ(E, A) || VECTOR_EQ(E, C) || VECTOR_EQ(E, G)) &&
      (El < Dl || VECTOR_NEQ(A, D) || VECTOR_NEQ(E, P) || VECTOR_NEQ(E, Q)))
    J = D;
  if (VECTOR_EQ(B, F) && VECTOR_NEQ(B, D) && VECTOR_NEQ(B, H) && (El >= Bl || VECTOR_EQ(E, C)) &&
      (VECTOR_EQ(E, A) || VECTOR_EQ(E, C) || VECTOR_EQ(E, I)) &&
      (El < Bl || VECTOR_NEQ(C, B) || VECTOR_NEQ(E, P) || VECTOR_NEQ(E, R)))
    K = B;
  if (VECTOR_EQ(H, D) && VECTOR_NEQ(H, F) && VECTOR_NEQ(H, B) && (El >= Hl || VECTOR_EQ(E, G)) &&
      (VECTOR_EQ(E, A) || VECTOR_EQ(E, G) || VECTOR_EQ(E, I)) &&
      (El < Hl || VECTOR_NEQ(G, H) || VECTOR_NEQ(E, S) || VECTOR_NEQ(E, Q)))
    L = H;
  if (VECTOR_EQ(F, H) && VECTOR_NEQ(F, B) && VECTOR_NEQ(F, D) && (El >= Fl || VECTOR_EQ(E, I)) &&
      (VECTOR_EQ(E, C) || VECTOR_EQ(E, G) || VECTOR_EQ(E, I)) &&
      (El < Fl || VECTOR_NEQ(I, H) || VECTOR_NEQ(E, R) || VECTOR_NEQ(E, S)))
    M = F;

  // Long edges.
  if (VECTOR_NEQ(E, F) && MMPXAll3(E, C, I, D) && VECTOR_EQ(E, Q) && VECTOR_EQ(F, B) && VECTOR_EQ(F, H) &&
      VECTOR_NEQ(F, FilterTap(texpage, base + float2(3.0, 0.0), uv_limits)))
  {
    K = F;
    M = F;
  }
  if (VECTOR_NEQ(E, D) && MMPXAll3(E, A, G, F) && VECTOR_EQ(E, R) && VECTOR_EQ(D, B) && VECTOR_EQ(D, H) &&
      VECTOR_NEQ(D, FilterTap(texpage, base + float2(-3.0, 0.0), uv_limits)))
  {
    J = D;
    L = D;
  }
  if (VECTOR_NEQ(E, H) && MMPXAll3(E, G, I, B) && VECTOR_EQ(E, P) && VECTOR_EQ(H, D) && VECTOR_EQ(H, F) &&
      VECTOR_NEQ(H, FilterTap(texpage, base + float2(0.0, 3.0), uv_limits)))
  {
    L = H;
    M = H;
  }
  if (VECTOR_NEQ(E, B) && MMPXAll3(E, A, C, H) && VECTOR_EQ(E, S) && VECTOR_EQ(B, D) && VECTOR_EQ(B, F) &&
      VECTOR_NEQ(B, FilterTap(texpage, base + float2(0.0, -3.0), uv_limits)))
  {
    J = B;
    K = B;
  }

  // Darker lines through the centre.
  if (Bl < El && MMPXAll3(E, G, H, I) && VECTOR_EQ(E, S) && MMPXNone3(E, A, D, C) && VECTOR_NEQ(E, F))
  {
    J = B;
    K = B;
  }
  if (Hl < El && MMPXAll3(E, A, B, C) && VECTOR_EQ(E, P) && MMPXNone3(E, D, G, I) && VECTOR_NEQ(E, F))
  {
    L = H;
    M = H;
  }
  if (Fl < El && MMPXAll3(E, A, D, G) && VECTOR_EQ(E, Q) && MMPXNone3(E, B, C, I) && VECTOR_NEQ(E, H))
  {
    K = F;
    M = F;
  }
  if (Dl < El && MMPXAll3(E, C, F, I) && VECTOR_EQ(E, R) && MMPXNone3(E, B, A, G) && VECTOR_NEQ(E, H))
  {
    J = D;
    L = D;
  }

  // Slopes.
  if (VECTOR_NEQ(H, B))
  {
    if (VECTOR_NEQ(H, A) && VECTOR_NEQ(H, E) && VECTOR_NEQ(H, C))
    {
      if (MMPXAll3(H, G, F, R) && VECTOR_NEQ(H, D) &&
          VECTOR_NEQ(H, FilterTap(texpage, base + float2(2.0, -1.0), uv_limits)))
        L = M;
      if (MMPXAll3(H, I, D, Q) && VECTOR_NEQ(H, F) &&
          VECTOR_NEQ(H, FilterTap(texpage, base + float2(-2.0, -1.0), uv_limits)))
        M = L;
    }
    if (VECTOR_NEQ(B, I) && VECTOR_NEQ(B, G) && VECTOR_NEQ(B, E))
    {
      if (MMPXAll3(B, A, F, R) && VECTOR_NEQ(B, D) &&
          VECTOR_NEQ(B, FilterTap(texpage, base + float2(2.0, 1.0), uv_limits)))
        J = K;
      if (MMPXAll3(B, C, D, Q) && VECTOR_NEQ(B, F) &&
          VECTOR_NEQ(B, FilterTap(texpage, base + float2(-2.0, 1.0), uv_limits)))
        K = J;
    }
  }
  if (VECTOR_NEQ(F, D))
  {
    if (VECTOR_NEQ(D, I) && VECTOR_NEQ(D, E) && VECTOR_NEQ(D, C))
    {
      if (MMPXAll3(D, A, H, S) && VECTOR_NEQ(D, B) &&
          VECTOR_NEQ(D, FilterTap(texpage, base + float2(1.0, 2.0), uv_limits)))
        J = L;
      if (MMPXAll3(D, G, B, P) && VECTOR_NEQ(D, H) &&
          VECTOR_NEQ(D, FilterTap(texpage, base + float2(1.0, -2.0), uv_limits)))
        L = J;
    }
    if (VECTOR_NEQ(F, E) && VECTOR_NEQ(F, A) && VECTOR_NEQ(F, G))
    {
      if (MMPXAll3(F, C, H, S) && VECTOR_NEQ(F, B) &&
          VECTOR_NEQ(F, FilterTap(texpage, base + float2(-1.0, 2.0), uv_limits)))
        K = M;
      if (MMPXAll3(F, I, B, P) && VECTOR_NEQ(F, H) &&
          VECTOR_NEQ(F, FilterTap(texpage, base + float2(-1.0, -2.0), uv_limits)))
        M = K;
    }
  }

  // One source texel per quarter of the texel.
  texcol = (sub.y < 0.5) ? ((sub.x < 0.5) ? J : K) : ((sub.x < 0.5) ? L : M);
  ialpha = FilterCoverage(texcol);
}
)";
}

// Mixes sixteen taps with separate weights for x and y. There is no variant for binary alpha, so
// coverage between the discard threshold and 1 reaches the blend.
void GPU_HW_ShaderGen::WriteCubicFilter(std::stringstream& ss)
{
  ss << s_filter_tap_functions;
  // The four weights add up to one for any t, so no normalising is needed: t = 0 gives 0, 1, 0, 0
  // and t = 0.5 gives -0.0625, 0.5625, 0.5625, -0.0625. Only covered centre taps enter the colour
  // range, otherwise the black of transparent texels would darken it. If none is covered, the
  // minimum stays 1 and the maximum 0, and the inner max keeps the clamp's bounds in order.
  ss << R"(
float4 CubicWeights(float t)
{
  return float4(t * (-0.5 + t * (1.0 - 0.5 * t)), 1.0 + t * t * (-2.5 + 1.5 * t), t * (0.5 + t * (2.0 - 1.5 * t)),
                t * t * (-0.5 + 0.5 * t));
}

void FilteredSampleFromVRAM(TEXPAGE_VALUE texpage, float2 coords, float4 uv_limits, out float4 texcol,
                            out float ialpha)
{
  float2 pos = coords - float2(0.5, 0.5);
  float2 base = floor(pos) + float2(0.5, 0.5);
  float2 t = frac(pos);
  float4 wx = CubicWeights(t.x);
  float4 wy = CubicWeights(t.y);

  texcol = float4(0.0, 0.0, 0.0, 0.0);
  ialpha = 0.0;
  float3 centre_min = float3(1.0, 1.0, 1.0);
  float3 centre_max = float3(0.0, 0.0, 0.0);
  for (int y = 0; y < 4; y++)
  {
    for (int x = 0; x < 4; x++)
    {
      float4 s = FilterTap(texpage, base + float2(float(x - 1), float(y - 1)), uv_limits);
      float a = FilterCoverage(s);
      float w = wx[x] * wy[y];
      texcol += s * w;
      ialpha += a * w;
      if (x >= 1 && x <= 2 && y >= 1 && y <= 2 && a > 0.0)
      {
        centre_min = min(centre_min, s.rgb);
        centre_max = max(centre_max, s.rgb);
      }
    }
  }

  // Catmull-Rom overshoots at edges: keep the colour inside what the covered centre taps span.
  ialpha = clamp(ialpha, 0.0, 1.0);
  if (ialpha > 0.0)
    texcol.rgb = clamp(texcol.rgb / ialpha, centre_min, max(centre_min, centre_max));
  texcol.a = clamp(texcol.a, 0.0, 1.0);
}
)";
}

// A new filter needs a case here. The batch shader calls FilteredSampleFromVRAM for anything but
// Nearest, so a value that falls to the default would leave that function undefined and the shader
// would not compile.
void GPU_HW_ShaderGen::WriteBatchTextureFilter(std::stringstream& ss, GPUTextureFilter texture_filter)
{
  switch (texture_filter)
  {
  // The paired names share one writer and differ only in whether coverage is cut to 0 or 1 at the
  // end.
  case GPUTextureFilter::Bilinear:
  case GPUTextureFilter::BilinearBinAlpha:
    WriteBilinearFilter(ss, texture_filter == GPUTextureFilter::BilinearBinAlpha);
    break;

  case GPUTextureFilter::JINC2:
  case GPUTextureFilter::JINC2BinAlpha:
    WriteJINC2Filter(ss, texture_filter == GPUTextureFilter::JINC2BinAlpha);
    break;

  case GPUTextureFilter::xBR:
  case GPUTextureFilter::xBRBinAlpha:
    WriteXBRFilter(ss, texture_filter == GPUTextureFilter::xBRBinAlpha);
    break;

  case GPUTextureFilter::MMPX:
    WriteMMPXFilter(ss);
    break;

  case GPUTextureFilter::Cubic:
    WriteCubicFilter(ss);
    break;

  default:
    break;
  }
}

// Builds the pixel side of a batch: fetch and filter the texel, multiply by the vertex colour,
// dither, then either blend in the shader or prepare factors for the pipeline's blending. Much of
// the key ends up in macros, so two keys that differ in one of these fields need separate shaders.
std::string GPU_HW_ShaderGen::GenerateBatchFragmentShader(const GPUBatchKey& key)
{
  using BatchRenderMode = GPUBatchRenderMode;
  using BatchTextureMode = GPUBatchTextureMode;

  const BatchRenderMode render_mode = key.render_mode;
  const BatchTextureMode texture_mode = key.GetSampledTextureMode();
  const bool textured = key.IsTextured();
  const bool palette = key.IsPalette();
  const bool sprite = key.IsSprite();
  // When a filter is chosen, the matching UV limit setting has to be on as well, because the body
  // hands v_uv_limits to the filter without testing UV_LIMITS.
  const GPUTextureFilter texture_filtering = sprite ? m_config.sprite_texture_filter : m_config.texture_filter;
  const bool uv_limits = sprite ? m_config.sprite_uv_limits : m_config.uv_limits;
  const bool force_round_texcoords = (!sprite && m_config.force_round_texcoords);
  const bool shader_blending = (render_mode == BatchRenderMode::ShaderBlend);
  // Raster-ordered access is only used for blending in the shader. With any other render mode the
  // setting has no effect on the colour output.
  const bool use_rov = (shader_blending && m_config.use_rov);
  const bool use_rov_depth = m_config.use_rov_depth;
  const bool exact_interpolation = m_config.exact_interpolation;
  // A second source is wanted where the background factor differs from pixel to pixel: in passes
  // that mix semi-transparent and opaque texels, and under a filter whose coverage is partial.
  // Blending in the shader reads the background itself and needs no factor.
  const bool use_dual_source =
      (m_supports_dual_source_blend && !use_rov && !shader_blending &&
       (render_mode == BatchRenderMode::TransparentSinglePass || render_mode == BatchRenderMode::TransparentPass ||
        texture_filtering != GPUTextureFilter::Nearest));

  std::stringstream ss;
  WriteHeader(ss, use_rov);
  DefineMacro(ss, "TRANSPARENCY", render_mode != BatchRenderMode::NoTransparency);
  // The two-pass modes draw the same geometry twice. One pass discards semi-transparent texels,
  // the other discards opaque ones, so that each pass can use a fixed blend state and a textured
  // pixel is written by just one of them.
  DefineMacro(ss, "TRANSPARENCY_ONLY_OPAQUE", render_mode == BatchRenderMode::OpaquePass);
  DefineMacro(ss, "TRANSPARENCY_ONLY_TRANSPARENT", render_mode == BatchRenderMode::TransparentPass);
  // Modes 0 to 3 select a blend formula in the shader-blending branch; another number makes that
  // branch return the foreground unchanged.
  DefineMacro(ss, "TRANSPARENCY_MODE", static_cast<s32>(key.transparency));
  DefineMacro(ss, "SHADER_BLENDING", shader_blending);
  // The body looks at this only when it blends in the shader. In the other render modes this
  // shader does not test the mask bit, and the pipeline state has to.
  DefineMacro(ss, "CHECK_MASK_BIT", key.check_mask);
  DefineMacro(ss, "TEXTURED", textured);
  DefineMacro(ss, "PALETTE", palette);
  DefineMacro(ss, "PALETTE_4_BIT", texture_mode == BatchTextureMode::Palette4Bit);
  DefineMacro(ss, "PALETTE_8_BIT", texture_mode == BatchTextureMode::Palette8Bit);
  DefineMacro(ss, "DITHERING", key.dithering);
  DefineMacro(ss, "DITHERING_SCALED", m_config.scaled_dithering);
  DefineMacro(ss, "DEBANDING", m_config.true_color && m_config.debanding);
  DefineMacro(ss, "INTERLACING", key.interlacing);
  DefineMacro(ss, "TRUE_COLOR", m_config.true_color);
  DefineMacro(ss, "TEXTURE_FILTERING", texture_filtering != GPUTextureFilter::Nearest);
  DefineMacro(ss, "UV_LIMITS", uv_limits);
  DefineMacro(ss, "USE_ROV", use_rov);
  DefineMacro(ss, "USE_ROV_DEPTH", use_rov_depth);
  // Under raster-ordered access this test reads rov_depth, which is declared only with
  // use_rov_depth. A key with a depth test in that mode therefore needs the setting.
  DefineMacro(ss, "ROV_DEPTH_TEST", key.depth_test);
  DefineMacro(ss, "USE_DUAL_SOURCE", use_dual_source);
  DefineMacro(ss, "WRITE_MASK_AS_DEPTH", m_config.write_mask_as_depth);
  DefineMacro(ss, "FORCE_ROUND_TEXCOORDS", force_round_texcoords);
  DefineMacro(ss, "UPSCALED", m_config.resolution_scale > 1);
  DefineMacro(ss, "EXACT_INTERPOLATION", exact_interpolation);

  WriteCommonFunctions(ss);
  WriteBatchUniformBuffer(ss);
  // samp0 is read as VRAM, both for texels and for palette indices; samp1 holds the palette as a
  // single row of colours.
  DeclareTexture(ss, "samp0", 0);
  if (palette)
    DeclareTexture(ss, "samp1", 1);
  if (use_rov)
  {
    DeclareImage(ss, "rov_color", 0);
    if (use_rov_depth)
    {
      // In SPIR-V the images sit one descriptor set later when there is a uniform buffer. Binding
      // 1 places this image next to rov_color at binding 0, and coherent access is needed because
      // overlapping pixels read what earlier ones stored.
      if (m_glsl)
      {
        // A single-channel float image: the depth copy is R32F.
        if (m_spirv)
          ss << "layout(set = " << (m_has_uniform_buffer ? 2 : 1) << ", binding = 1, r32f) ";
        else
          ss << "layout(binding = 1, r32f) ";
        ss << "uniform restrict coherent image2D rov_depth;\n";
      }
      else
      {
        DeclareImage(ss, "rov_depth", 1, true);
      }
    }
  }

  // GLSL and HLSL spell constant arrays differently, but the contents are the same and are indexed
  // as y * 4 + x. The offsets act on 8-bit values before the low three bits are dropped: 101
  // becomes 97 with -4 and gives 12, but 104 with +3 and gives 13.
  if (m_glsl)
  {
    ss << "CONSTANT int[16] s_dither_values = int[16]( ";
    for (u32 i = 0; i < 16; i++)
      ss << ((i > 0) ? ", " : "") << s_dither_matrix[i];
    ss << " );\n";
  }
  else
  {
    ss << "CONSTANT int s_dither_values[] = {";
    for (u32 i = 0; i < 16; i++)
      ss << ((i > 0) ? ", " : "") << s_dither_matrix[i];
    ss << "};\n";
  }

  // ExactValue adds the steps as unsigned numbers. A step of -1 is stored as FFFFFh, and since
  // only bits 12 to 19 of the sum are kept, wrapping above bit 19 does no harm. Palette texels are
  // packed several to a VRAM pixel: with 4 bits, x = 6 reads pixel 1 and shifts by 8; with 8 bits,
  // x = 3 does the same. An 8-bit page at 960 can reach past column 1023, as 960 + 200 / 2 = 1060
  // does, and wraps to 36; a 4-bit page ends at 960 + 63 = 1023.
  ss << R"(
uint3 ApplyDithering(uint2 coord, uint3 icol)
{
#if DITHERING_SCALED
  uint2 fc = coord & uint2(3u, 3u);
#else
  uint2 fc = (coord / uint2(RESOLUTION_SCALE, RESOLUTION_SCALE)) & uint2(3u, 3u);
#endif
  int offset = s_dither_values[fc.y * 4u + fc.x];

#if !TRUE_COLOR
  return uint3(clamp((int3(icol) + int3(offset, offset, offset)) >> 3, 0, 31));
#else
  return uint3(clamp(int3(icol) + int3(offset, offset, offset), 0, 255));
#endif
}

#if EXACT_INTERPOLATION
// One channel of the console's interpolation: base, x step and y step of 20 bits each in two words.
uint ExactValue(uint2 words, uint2 pos)
{
  uint base = words.x & 0xFFFFFu;
  uint step_x = (words.x >> 20) | ((words.y & 0xFFu) << 12);
  uint step_y = (words.y >> 8) & 0xFFFFFu;
  return ((base + pos.x * step_x + pos.y * step_y) >> 12) & 0xFFu;
}
#endif

float3 ApplyDebanding(float2 frag_coord)
{
#if DEBANDING
  float3 d = frac(float3(dot(float2(171.0, 231.0), frag_coord)) / float3(103.0, 71.0, 97.0));
  return (d - 0.5) / 255.0;
#else
  return float3(0.0, 0.0, 0.0);
#endif
}

#if TEXTURED
CONSTANT float4 TRANSPARENT_PIXEL_COLOR = float4(0.0, 0.0, 0.0, 0.0);

#if PALETTE
#define TEXPAGE_VALUE uint4
#else
#define TEXPAGE_VALUE uint2
#endif

uint2 ApplyTextureWindow(uint2 coords)
{
  uint x = (coords.x & u_texture_window_and.x) | u_texture_window_or.x;
  uint y = (coords.y & u_texture_window_and.y) | u_texture_window_or.y;
  return uint2(x, y);
}

uint2 FloatToIntegerCoords(float2 coords)
{
  // Native coordinates round to even like the console; upscaled ones floor unless rounding is forced.
  return uint2((RESOLUTION_SCALE == 1u || FORCE_ROUND_TEXCOORDS != 0) ? roundEven(coords) : floor(coords));
}

float4 SampleFromVRAM(TEXPAGE_VALUE texpage, float2 coords)
{
#if PALETTE
  uint2 icoord = ApplyTextureWindow(FloatToIntegerCoords(coords));
  uint2 vicoord;
#if PALETTE_4_BIT
  vicoord = uint2(texpage.x + (icoord.x / 4u), texpage.y + icoord.y);
#else
  vicoord = uint2((texpage.x + (icoord.x / 2u)) & 0x3FFu, texpage.y + icoord.y);
#endif

  uint vram_value = RGBA8ToRGBA5551(LOAD_TEXTURE(samp0, int2(vicoord * RESOLUTION_SCALE), 0));
#if PALETTE_4_BIT
  uint palette_index = (vram_value >> ((icoord.x & 3u) * 4u)) & 0x0Fu;
#else
  uint palette_index = (vram_value >> ((icoord.x & 1u) * 8u)) & 0xFFu;
#endif
  // The palette cache holds the colours loaded when the palette was selected, whatever was drawn over them since.
  return LOAD_TEXTURE(samp1, int2(palette_index * RESOLUTION_SCALE, 0u), 0);
#else
#if !UPSCALED
  uint2 icoord = ApplyTextureWindow(FloatToIntegerCoords(coords));
  uint2 direct_icoord = (texpage.xy + icoord) & uint2(1023u, 511u);
  return LOAD_TEXTURE(samp0, int2(direct_icoord), 0);
#else
  // Upscaled coordinates: window and wrap the native texel, keep the position inside it, never round.
  float2 native_coords = coords / float(RESOLUTION_SCALE);
  uint2 windowed = ApplyTextureWindow(uint2(floor(native_coords)));
  uint2 wrapped = (texpage.xy + windowed) & uint2(1023u, 511u);
  float2 upscaled = (float2(wrapped) + frac(native_coords)) * float(RESOLUTION_SCALE);
  return LOAD_TEXTURE(samp0, int2(floor(upscaled)), 0);
#endif
#endif
}
#endif
)";

  // Must stand after the helpers above, which the filters call, and before the entry point, which
  // calls the filter.
  if (textured && texture_filtering != GPUTextureFilter::Nearest)
    WriteBatchTextureFilter(ss, texture_filtering);

  const char* texpage = palette ? "uint4 v_texpage" : "uint2 v_texpage";
  // With raster-ordered access the body stores into images and has no colour output. Dual-source
  // blending adds o_col1, whose alpha carries the background factor.
  const u32 num_color_outputs = use_rov ? 0 : (use_dual_source ? 2 : 1);
  // Shader blending without raster-ordered access reads the target through LAST_FRAG_COLOR, and
  // the entry point has to be declared for that.
  const bool feedback_loop = (shader_blending && !use_rov);
  const bool msaa = UsingMSAA();
  const bool ssaa = UsingPerSampleShading();
  // The branches mirror those of the vertex shader, and the interpolants must agree in number,
  // type and order. A change to one of the lists has to be made in both.
  if (exact_interpolation)
  {
    if (textured)
    {
      DeclareFragmentEntryPoint(ss, 1, 1,
                                {{"nointerpolation", texpage},
                                 {"nointerpolation", "uint4 v_plane0"},
                                 {"nointerpolation", "uint4 v_plane1"},
                                 {"nointerpolation", "uint4 v_plane2"}},
                                true, num_color_outputs, use_dual_source, m_config.write_mask_as_depth, msaa, ssaa,
                                false, m_config.disable_color_perspective, feedback_loop, use_rov);
    }
    else
    {
      DeclareFragmentEntryPoint(ss, 1, 0,
                                {{"nointerpolation", "uint4 v_plane0"},
                                 {"nointerpolation", "uint4 v_plane1"},
                                 {"nointerpolation", "uint4 v_plane2"}},
                                true, num_color_outputs, use_dual_source, m_config.write_mask_as_depth, msaa, ssaa,
                                false, m_config.disable_color_perspective, feedback_loop, use_rov);
    }
  }
  else if (textured)
  {
    if (uv_limits)
    {
      DeclareFragmentEntryPoint(ss, 1, 1, {{"nointerpolation", texpage}, {"nointerpolation", "float4 v_uv_limits"}},
                                true, num_color_outputs, use_dual_source, m_config.write_mask_as_depth, msaa, ssaa,
                                false, m_config.disable_color_perspective, feedback_loop, use_rov);
    }
    else
    {
      DeclareFragmentEntryPoint(ss, 1, 1, {{"nointerpolation", texpage}}, true, num_color_outputs, use_dual_source,
                                m_config.write_mask_as_depth, msaa, ssaa, false, m_config.disable_color_perspective,
                                feedback_loop, use_rov);
    }
  }
  else
  {
    DeclareFragmentEntryPoint(ss, 1, 0, {}, true, num_color_outputs, use_dual_source, m_config.write_mask_as_depth,
                              msaa, ssaa, false, m_config.disable_color_perspective, feedback_loop, use_rov);
  }

  // Bit 28 of the second plane word, just above the y step, says that the planes are valid;
  // otherwise the interpolated values stay. A vertex colour of 128 is neutral: the 5-bit texel 16
  // gives 16 * 128 >> 4 = 128, and >> 3 is 16 again. With pipeline blending, half of foreground 5
  // is stored as 20 and half of background 6 adds 24; 44 >> 3 is 5, as (5 + 6) / 2. For an opaque
  // texel with coverage 0.75 the second source passes 0.25, so the weights add up to one.
  ss << R"(
{
  uint3 vertcol = uint3(v_col0.rgb * float3(255.0, 255.0, 255.0) + ApplyDebanding(v_pos.xy));
  uint2 fragpos = uint2(v_pos.xy);
#if TEXTURED
  float2 tex0 = v_tex0;
#endif
#if EXACT_INTERPOLATION
  // The console's interpolation: base + x * step + y * step with 12 fractional bits, 8 integer bits kept.
  if ((v_plane0.y & 0x10000000u) != 0u)
  {
    vertcol = uint3(ExactValue(v_plane0.xy, fragpos), ExactValue(v_plane0.zw, fragpos), ExactValue(v_plane1.xy, fragpos));
#if TEXTURED
    tex0 = float2(float(ExactValue(v_plane1.zw, fragpos)), float(ExactValue(v_plane2.xy, fragpos)));
#endif
  }
#endif

#if INTERLACING
  if ((fragpos.y & 1u) == u_interlaced_displayed_field)
    discard;
#endif

  bool semitransparent;
  uint3 icolor;
  float ialpha;
  float oalpha;

#if TEXTURED
  float4 texcol;
#if TEXTURE_FILTERING
  FilteredSampleFromVRAM(v_texpage, tex0, v_uv_limits, texcol, ialpha);
  if (ialpha < 0.5)
    discard;
#else
#if UV_LIMITS
  texcol = SampleFromVRAM(v_texpage, clamp(tex0, v_uv_limits.xy, v_uv_limits.zw));
#else
  texcol = SampleFromVRAM(v_texpage, tex0);
#endif
  // The texel 0000h is transparent.
  if (VECTOR_EQ(texcol, TRANSPARENT_PIXEL_COLOR))
    discard;
  ialpha = 1.0;
#endif

  semitransparent = (texcol.a >= 0.5);

#if !TRUE_COLOR
  icolor = uint3(texcol.rgb * float3(255.0, 255.0, 255.0)) >> 3;
  icolor = (icolor * vertcol) >> 4;
#if DITHERING
  icolor = ApplyDithering(fragpos, icolor);
#else
  icolor = min(icolor >> 3, uint3(31u, 31u, 31u));
#endif
#else
  icolor = uint3(texcol.rgb * float3(255.0, 255.0, 255.0) + ApplyDebanding(v_pos.xy));
  icolor = (icolor * vertcol) >> 7;
#if DITHERING
  icolor = ApplyDithering(fragpos, icolor);
#else
  icolor = min(icolor, uint3(255u, 255u, 255u));
#endif
#endif

  oalpha = u_set_mask_while_drawing ? 1.0 : (semitransparent ? 1.0 : 0.0);
#else
  semitransparent = true;
  icolor = vertcol;
  ialpha = 1.0;
#if DITHERING
  icolor = ApplyDithering(fragpos, icolor);
#elif !TRUE_COLOR
  icolor >>= 3;
#endif
  oalpha = u_set_mask_while_drawing ? 1.0 : 0.0;
#endif

#if SHADER_BLENDING
#if USE_ROV
  BEGIN_ROV_REGION;
  float4 bg_col = ROV_LOAD(rov_color, fragpos);
  bool discarded = false;
#if ROV_DEPTH_TEST
  discarded = (v_pos.z > ROV_LOAD(rov_depth, fragpos).r);
#endif
#if CHECK_MASK_BIT
  discarded = discarded || (bg_col.a != 0.0);
#endif
#else
  float4 bg_col = LAST_FRAG_COLOR;
#if CHECK_MASK_BIT
  if (bg_col.a != 0.0)
    discard;
#endif
#endif

  float4 fg_col = float4(float3(icolor), oalpha);
#if TRUE_COLOR
  fg_col.rgb /= 255.0;
#elif TRANSPARENCY
  bg_col.rgb = float3(uint3(roundEven(bg_col.rgb * 255.0)) >> 3);
#endif

#if TEXTURE_FILTERING
#if TRANSPARENCY_MODE == 0 || TRANSPARENCY_MODE == 3
  bg_col.rgb /= ialpha;
#endif
  fg_col.rgb *= ialpha;
#endif

  float4 blended;
  blended.a = fg_col.a;
#if TRANSPARENCY_MODE == 0
  blended.rgb = (bg_col.rgb * 0.5) + (fg_col.rgb * 0.5);
#elif TRANSPARENCY_MODE == 1
  blended.rgb = bg_col.rgb + fg_col.rgb;
#elif TRANSPARENCY_MODE == 2
  blended.rgb = bg_col.rgb - fg_col.rgb;
#elif TRANSPARENCY_MODE == 3
  blended.rgb = bg_col.rgb + (fg_col.rgb * 0.25);
#else
  blended.rgb = fg_col.rgb;
#endif

#if !TRUE_COLOR && TRANSPARENCY
  blended.rgb = floor(blended.rgb);
#endif
#if TRANSPARENCY
  if (!semitransparent)
    blended = fg_col;
#endif
#if !TRUE_COLOR
  blended.rgb = (blended.rgb * 8.0 + 0.25) / 255.0;
#endif

#if USE_ROV
  if (!discarded)
  {
    ROV_STORE(rov_color, fragpos, blended);
#if USE_ROV_DEPTH
    ROV_STORE(rov_depth, fragpos, float4(v_pos.z, 0.0, 0.0, 0.0));
#endif
  }
  END_ROV_REGION;
#else
  o_col0 = blended;
#endif
#else
  // The shader applies the source factor, the pipeline's blend equation the destination factor.
  float premultiply_alpha = ialpha;
#if TRANSPARENCY
  if (semitransparent)
    premultiply_alpha = ialpha * u_src_alpha_factor;
#endif

  float3 color;
#if !TRUE_COLOR
  // 5-bit values in steps of 8. Half of the foreground keeps its half step of 4: the pipeline adds the background
  // halved down, and the sum drops its low bits on read like the console's (B + F) / 2.
  // A quarter more, so that the target keeps the value whether it rounds or truncates.
#if TRANSPARENCY && TRANSPARENCY_MODE == 0
  if (semitransparent)
    color = (float3(icolor) * (premultiply_alpha * 8.0) + 0.25) / 255.0;
  else
#endif
    color = (floor(float3(icolor) * premultiply_alpha) * 8.0 + 0.25) / 255.0;
#else
  color = (float3(icolor) * premultiply_alpha) / float3(255.0, 255.0, 255.0);
#endif

#if TRANSPARENCY && TEXTURED
  if (semitransparent)
  {
#if USE_DUAL_SOURCE
    o_col1 = float4(0.0, 0.0, 0.0, u_dst_alpha_factor / ialpha);
#endif
    o_col0 = float4(color, oalpha);
#if WRITE_MASK_AS_DEPTH
    o_depth = oalpha * v_pos.z;
#endif
#if TRANSPARENCY_ONLY_OPAQUE
    discard;
#endif
  }
  else
  {
#if USE_DUAL_SOURCE
    o_col1 = float4(0.0, 0.0, 0.0, 1.0 - ialpha);
#endif
    o_col0 = float4(color, oalpha);
#if WRITE_MASK_AS_DEPTH
    o_depth = oalpha * v_pos.z;
#endif
#if TRANSPARENCY_ONLY_TRANSPARENT
    discard;
#endif
  }
#elif TRANSPARENCY
#if USE_DUAL_SOURCE
  o_col1 = float4(0.0, 0.0, 0.0, u_dst_alpha_factor / ialpha);
#endif
  o_col0 = float4(color, oalpha);
#if WRITE_MASK_AS_DEPTH
  o_depth = oalpha * v_pos.z;
#endif
#else
#if USE_DUAL_SOURCE
  o_col1 = float4(0.0, 0.0, 0.0, 1.0 - ialpha);
#endif
  o_col0 = float4(color, oalpha);
#if WRITE_MASK_AS_DEPTH
  o_depth = oalpha * v_pos.z;
#endif
#endif
#endif
}
)";

  return ss.str();
}

// The parameters add tests that discard pixels; a fill with neither is just a constant colour. The
// mask bit already in VRAM is not looked at.
std::string GPU_HW_ShaderGen::GenerateVRAMFillFragmentShader(bool wrapped, bool interlaced)
{
  std::stringstream ss;
  WriteHeader(ss);
  DefineMacro(ss, "WRITE_MASK_AS_DEPTH", m_config.write_mask_as_depth);
  DefineMacro(ss, "WRAPPED", wrapped);
  DefineMacro(ss, "INTERLACED", interlaced);
  WriteCommonFunctions(ss);
  DeclareUniformBuffer(
      ss, {"uint2 u_dst_coords", "uint2 u_end_coords", "float4 u_fill_color", "uint u_interlaced_displayed_field"},
      true);
  // The screen quad's vertex shader writes no centroid outputs, and linkers want the inputs to agree.
  DeclareFragmentEntryPoint(ss, 0, 1, {}, wrapped || interlaced, 1, false, m_config.write_mask_as_depth, UsingMSAA(),
                            false, false, false, false, false, false);
  ss << "{\n";
  ss << "#if INTERLACED || WRAPPED\n";
  ss << "  uint2 dst_coords = uint2(v_pos.xy);\n";
  ss << "#endif\n";
  // Keeps the rows of the field being displayed by dropping those whose parity matches it, so only
  // the other field is filled.
  ss << "#if INTERLACED\n";
  ss << "  if ((dst_coords.y & 1u) == u_interlaced_displayed_field)\n";
  ss << "    discard;\n";
  ss << "#endif\n";
  ss << "#if WRAPPED\n";
  // The position is used as the rasteriser gives it, in upscaled pixels, so both bounds must be
  // upscaled too.
  WriteWrapTest(ss, "dst_coords", "u_dst_coords", "u_end_coords");
  ss << "#endif\n";
  ss << "  o_col0 = u_fill_color;\n";
  // Depth here mirrors the mask bit. It takes the fill colour's alpha so that later tests against
  // depth agree with the colour target.
  ss << "#if WRITE_MASK_AS_DEPTH\n";
  ss << "  o_depth = u_fill_color.a;\n";
  ss << "#endif\n";
  ss << "}\n";
  return ss.str();
}

// Copies at the target's resolution, so upscaled detail survives. The parameter makes the shader
// test the destination's mask bit by reading the target back, and this has to match how the
// pipeline binds its target.
std::string GPU_HW_ShaderGen::GenerateVRAMCopyFragmentShader(bool check_mask_by_fetch)
{
  std::stringstream ss;
  WriteHeader(ss);
  DefineMacro(ss, "WRITE_MASK_AS_DEPTH", m_config.write_mask_as_depth);
  DefineMacro(ss, "CHECK_MASK_BY_FETCH", check_mask_by_fetch);
  DefineMacro(ss, "MSAA_COPY", false);
  WriteCommonFunctions(ss);
  // Reading the target back needs the uniform-buffer layout, where the target has its binding.
  DeclareUniformBuffer(ss,
                       {"uint2 u_src_coords", "uint2 u_dst_coords", "uint2 u_end_coords", "uint2 u_size",
                        "bool u_set_mask_bit", "float u_depth_value"},
                       !check_mask_by_fetch);
  DeclareTexture(ss, "samp0", 0, false);
  DeclareFragmentEntryPoint(ss, 0, 1, {}, true, 1, false, m_config.write_mask_as_depth, UsingMSAA(), false, false,
                            false, check_mask_by_fetch, false, false);
  ss << "{\n";
  ss << "  uint2 dst_coords = uint2(v_pos.xy);\n";
  // Source, destination and end coordinates are all compared with or added to upscaled pixel
  // positions, and so must be scaled by the caller.
  WriteWrapTest(ss, "dst_coords", "u_dst_coords", "u_end_coords");
  // At scale 1, with a destination starting at x = 1000, pixel 1010 has offset 10 and the wrapped
  // pixel 10 has offset 1024 - 1000 + 10 = 34, so the source is read on without a gap. The
  // remainder then wraps the source separately. The subtraction is ordered to keep the unsigned
  // values from going below zero. Setting the mask bit forces alpha to 1; otherwise the source's
  // alpha is carried over.
  ss << R"(
#if CHECK_MASK_BY_FETCH
  if (LAST_FRAG_COLOR.a != 0.0)
    discard;
#endif

  // Offset into the source rectangle, across the VRAM edge when the destination wrapped.
  uint2 offset;
  offset.x = (dst_coords.x < u_dst_coords.x) ? (VRAM_SIZE.x - u_dst_coords.x + dst_coords.x) :
                                               (dst_coords.x - u_dst_coords.x);
  offset.y = (dst_coords.y < u_dst_coords.y) ? (VRAM_SIZE.y - u_dst_coords.y + dst_coords.y) :
                                               (dst_coords.y - u_dst_coords.y);
  uint2 src_coords = (u_src_coords + offset) % VRAM_SIZE;

  float4 color = LOAD_TEXTURE(samp0, int2(src_coords), 0);
  o_col0 = float4(color.rgb, u_set_mask_bit ? 1.0 : color.a);
#if WRITE_MASK_AS_DEPTH
  o_depth = u_set_mask_bit ? 1.0 : ((o_col0.a == 1.0) ? u_depth_value : 0.0);
#endif
}
)";
  return ss.str();
}

// Uploads 16-bit pixels from one of three sources: an integer texture, a storage buffer or a texel
// buffer. The storage buffer is used only in GLSL; in another language use_storage_buffer is
// ignored and the texel buffer is declared.
std::string GPU_HW_ShaderGen::GenerateVRAMWriteFragmentShader(bool use_buffer, bool use_storage_buffer,
                                                              bool check_mask_by_fetch)
{
  std::stringstream ss;
  WriteHeader(ss);
  DefineMacro(ss, "WRITE_MASK_AS_DEPTH", m_config.write_mask_as_depth);
  DefineMacro(ss, "CHECK_MASK_BY_FETCH", check_mask_by_fetch);
  DefineMacro(ss, "USE_BUFFER", use_buffer);
  WriteCommonFunctions(ss);
  DeclareUniformBuffer(ss,
                       {"uint2 u_base_coords", "uint2 u_end_coords", "uint2 u_size", "uint u_buffer_base_offset",
                        "uint u_mask_or_bits", "float u_depth_value"},
                       !check_mask_by_fetch);

  if (!use_buffer)
  {
    // The texture is declared with unsigned integer texels, so the 16-bit values arrive
    // unconverted and can be combined with the mask bits.
    DeclareTexture(ss, "samp0", 0, false, true, true);
  }
  else if (use_storage_buffer && m_glsl)
  {
    // The block has an unsized array, so its length comes from the bound buffer. std430 packs the
    // words tightly; Vulkan also needs the descriptor set named.
    ss << "layout(std430";
    if (IsVulkan())
      ss << ", set = 0, binding = 0";
    else if (m_use_glsl_binding_layout)
      ss << ", binding = 0";
    ss << ") readonly restrict buffer SSBO {\n";
    ss << "  uint ssbo_data[];\n";
    ss << "};\n\n";
    // Two 16-bit pixels per word, the lower one first.
    ss << "#define GET_VALUE(buffer_offset) (ssbo_data[(buffer_offset) / 2u] >> (((buffer_offset) % 2u) * 16u))\n\n";
  }
  else
  {
    // A texel already is one 16-bit pixel, so the offset is used directly and no shift is needed.
    DeclareTextureBuffer(ss, "samp0", 0, true, true);
    ss << "#define GET_VALUE(buffer_offset) (LOAD_TEXTURE_BUFFER(samp0, int(buffer_offset)).r)\n\n";
  }

  DeclareFragmentEntryPoint(ss, 0, 1, {}, true, 1, false, m_config.write_mask_as_depth, UsingMSAA(), false, false,
                            false, check_mask_by_fetch, false, false);
  ss << "{\n";
  // Dividing by the scale gives a whole block of upscaled pixels the same native coordinate and so
  // the same value. The uniforms of this shader are therefore in native pixels, unlike those of
  // the copy shader.
  ss << "  uint2 coords = uint2(v_pos.xy) / uint2(RESOLUTION_SCALE, RESOLUTION_SCALE);\n";
  WriteWrapTest(ss, "coords", "u_base_coords", "u_end_coords");
  // Buffers are read as rows of u_size.x pixels from the base offset, the texture by its two
  // coordinates. In a storage buffer offset 5 is the upper half of word 2; for an even offset the
  // neighbour's bits remain above bit 15, and RGBA5551ToRGBA8 masks them away. The OR acts before
  // the conversion, so a forced bit 15 reaches both alpha and depth.
  ss << R"(
#if CHECK_MASK_BY_FETCH
  if (LAST_FRAG_COLOR.a != 0.0)
    discard;
#endif

  uint2 offset;
  offset.x = (coords.x < u_base_coords.x) ? ((VRAM_SIZE.x / RESOLUTION_SCALE) - u_base_coords.x + coords.x) :
                                            (coords.x - u_base_coords.x);
  offset.y = (coords.y < u_base_coords.y) ? ((VRAM_SIZE.y / RESOLUTION_SCALE) - u_base_coords.y + coords.y) :
                                            (coords.y - u_base_coords.y);

#if USE_BUFFER
  uint value = GET_VALUE(u_buffer_base_offset + (offset.y * u_size.x) + offset.x) | u_mask_or_bits;
#else
  uint value = LOAD_TEXTURE(samp0, int2(offset), 0).r | u_mask_or_bits;
#endif

  o_col0 = RGBA5551ToRGBA8(value);
#if WRITE_MASK_AS_DEPTH
  o_depth = (o_col0.a == 1.0) ? u_depth_value : 0.0;
#endif
}
)";
  return ss.str();
}

namespace
{

// LoadVRAM (and LoadDepth): the texel, averaged over its samples when multisampled.
void WriteLoadFunction(std::stringstream& ss, const char* name, const char* texture, const char* type,
                       const char* swizzle)
{
  // The type and swizzle go together: a float function needs a one-component swizzle, since the
  // load returns a whole vector. The shader that uses this must have MULTISAMPLING defined, which
  // WriteCommonFunctions does, and must have declared the texture beforehand.
  ss << type << " " << name << "(int2 coords)\n";
  ss << "{\n";
  ss << "#if MULTISAMPLING\n";
  // Starts with sample 0 and adds the others from 1 on, so the division by MULTISAMPLES gives a
  // plain average.
  ss << "  " << type << " value = LOAD_TEXTURE_MS(" << texture << ", coords, 0u)" << swizzle << ";\n";
  ss << "  FOR_UNROLL (uint sample_index = 1u; sample_index < MULTISAMPLES; sample_index++)\n";
  ss << "    value += LOAD_TEXTURE_MS(" << texture << ", coords, sample_index)" << swizzle << ";\n";
  ss << "  value /= float(MULTISAMPLES);\n";
  ss << "  return value;\n";
  ss << "#else\n";
  ss << "  return LOAD_TEXTURE(" << texture << ", coords, 0)" << swizzle << ";\n";
  ss << "#endif\n";
  ss << "}\n\n";
}

} // namespace

// Packs native 16-bit pixels into 8-bit RGBA so that the result can be downloaded as console
// memory. The output is half as wide as the VRAM area it covers.
std::string GPU_HW_ShaderGen::GenerateVRAMReadFragmentShader()
{
  std::stringstream ss;
  WriteHeader(ss);
  WriteCommonFunctions(ss);
  DeclareUniformBuffer(ss, {"uint2 u_base_coords", "uint2 u_size"}, true);
  DeclareTexture(ss, "samp0", 0, UsingMSAA());
  WriteLoadFunction(ss, "LoadVRAM", "samp0", "float4", "");
  // Samples are averaged first, then the upscaled texels, and only the mean is cut to 5 bits.
  // Alpha is averaged as well and tested against zero afterwards, so at scale 4 a single masked
  // texel among the sixteen sets bit 15 of the result.
  ss << R"(
uint SampleVRAM(uint2 coords)
{
  if (RESOLUTION_SCALE == 1u)
    return RGBA8ToRGBA5551(LoadVRAM(int2(coords)));

  // Box filter over the upscaled texels of the VRAM pixel.
  uint2 base_coords = coords * uint2(RESOLUTION_SCALE, RESOLUTION_SCALE);
  float4 value = float4(0.0, 0.0, 0.0, 0.0);
  for (uint offset_y = 0u; offset_y < RESOLUTION_SCALE; offset_y++)
  {
    for (uint offset_x = 0u; offset_x < RESOLUTION_SCALE; offset_x++)
      value += LoadVRAM(int2(base_coords + uint2(offset_x, offset_y)));
  }
  value /= float(RESOLUTION_SCALE * RESOLUTION_SCALE);
  return RGBA8ToRGBA5551(value);
}

)";
  DeclareFragmentEntryPoint(ss, 0, 1, {}, true, 1, false, false, false, false);
  // Output column 3 reads VRAM columns 6 and 7 from the base. A left pixel of 1234h is written as
  // red 34h and green 12h. The coordinates are not wrapped, so the requested area must not run
  // over the VRAM edge.
  ss << R"(
{
  // Two little-endian VRAM pixels per output texel.
  uint2 sample_coords = uint2(uint(v_pos.x) * 2u, uint(v_pos.y)) + u_base_coords;
  uint left = SampleVRAM(sample_coords);
  uint right = SampleVRAM(sample_coords + uint2(1u, 0u));
  o_col0 = float4(float(left & 0xFFu), float((left >> 8) & 0xFFu), float(right & 0xFFu),
                  float((right >> 8) & 0xFFu)) / 255.0;
}
)";
  return ss.str();
}

// Produces the picture to display from VRAM, optionally with depth as a second output.
// Multisampled texels are averaged on the way, but the picture keeps the upscaled resolution
// except in 24-bit mode, which decodes native pixels.
std::string GPU_HW_ShaderGen::GenerateVRAMExtractFragmentShader(bool color_24bit, bool depth_buffer)
{
  std::stringstream ss;
  WriteHeader(ss);
  DefineMacro(ss, "COLOR_24BIT", color_24bit);
  DefineMacro(ss, "DEPTH_BUFFER", depth_buffer);
  DefineMacro(ss, "TRUE_COLOR", m_config.true_color);
  DefineMacro(ss, "MULTISAMPLED", UsingMSAA());
  WriteCommonFunctions(ss);
  DeclareUniformBuffer(ss, {"uint2 u_vram_offset", "uint u_skip_x", "uint u_line_skip"}, true);
  DeclareTexture(ss, "samp0", 0, UsingMSAA());
  if (depth_buffer)
    DeclareTexture(ss, "samp1", 1, UsingMSAA());

  WriteLoadFunction(ss, "LoadVRAM", "samp0", "float4", "");
  if (depth_buffer)
    WriteLoadFunction(ss, "LoadDepth", "samp1", "float", ".r");

  // For column 3 the bytes start at 9: 3 * 3 / 2 = 4 selects pixels 4 and 5, which hold bytes 8 to
  // 11, and the odd column shifts out byte 8. Here the offset is in native pixels and is scaled
  // after wrapping, while the 15-bit path adds it to upscaled coordinates, so the caller has to
  // supply it in the units of the chosen mode.
  ss << R"(
float3 SampleVRAM24(uint2 icoords)
{
  // Three bytes per pixel in native VRAM: an odd column starts in the upper byte of a pixel.
  uint2 vram_coords = u_vram_offset + uint2((icoords.x * 3u) / 2u, icoords.y);
  uint s0 = RGBA8ToRGBA5551(LoadVRAM(int2((vram_coords % uint2(1024u, 512u)) * RESOLUTION_SCALE)));
  uint s1 = RGBA8ToRGBA5551(LoadVRAM(int2(((vram_coords + uint2(1u, 0u)) % uint2(1024u, 512u)) * RESOLUTION_SCALE)));
  uint s1s0 = ((s1 << 16) | s0) >> ((icoords.x & 1u) * 8u);
  return float3(float(s1s0 & 0xFFu), float((s1s0 >> 8) & 0xFFu), float((s1s0 >> 16) & 0xFFu)) / 255.0;
}

)";

  // The output count must match the targets bound by the pipeline: one for colour, and a second
  // for depth when it is requested.
  DeclareFragmentEntryPoint(ss, 0, 1, {}, true, depth_buffer ? 2 : 1, false, false, false, false);
  // The line skip is a shift, so 1 reads every second row and 0 reads them all. Alpha is set to 1
  // since the mask bit has no meaning in a displayed picture.
  ss << R"(
{
  uint2 icoords = uint2(uint(v_pos.x) + u_skip_x, uint(v_pos.y) << u_line_skip);
  int2 wrapped_coords = int2((icoords + u_vram_offset) % VRAM_SIZE);

#if COLOR_24BIT
  o_col0 = float4(SampleVRAM24(icoords), 1.0);
#elif TRUE_COLOR
  o_col0 = float4(LoadVRAM(wrapped_coords).rgb, 1.0);
#else
  // 15-bit pixels are widened as the software renderer's display widens them.
  o_col0 = float4(RGBA5551ToRGBA8(RGBA8ToRGBA5551(LoadVRAM(wrapped_coords))).rgb, 1.0);
#endif

#if DEPTH_BUFFER
  o_col1 = float4(LoadDepth(wrapped_coords), 0.0, 0.0, 0.0);
#endif
}
)";
  return ss.str();
}

// Rebuilds the depth buffer from the alpha in VRAM, so that it again reflects the mask bits. There
// is no colour output, only depth.
std::string GPU_HW_ShaderGen::GenerateVRAMUpdateDepthFragmentShader()
{
  std::stringstream ss;
  WriteHeader(ss);
  WriteCommonFunctions(ss);
  DeclareTexture(ss, "samp0", 0, UsingMSAA());
  DeclareFragmentEntryPoint(ss, 0, 1, {}, true, 0, false, true, false, false, UsingMSAA());
  // Reads the one sample that is being shaded instead of averaging, because a mean of set and
  // clear mask bits would be a depth that fits neither. The coordinates map pixel to pixel, so the
  // depth target must have the size of the VRAM texture.
  ss << R"(
{
#if MULTISAMPLING
  o_depth = LOAD_TEXTURE_MS(samp0, int2(v_pos.xy), f_sample_index).a;
#else
  o_depth = LOAD_TEXTURE(samp0, int2(v_pos.xy), 0).a;
#endif
}
)";
  return ss.str();
}

// Turns a triangle into three separate lines, which takes six vertices because every corner ends
// one line and starts another. Both languages emit the edges in the same order.
std::string GPU_HW_ShaderGen::GenerateWireframeGeometryShader()
{
  std::stringstream ss;
  WriteHeader(ss);
  WriteCommonFunctions(ss);

  if (m_glsl)
  {
    // Ending the primitive after two vertices keeps the strip from joining one edge to the next.
    // Only the position is passed on.
    ss << R"(
layout(triangles) in;
layout(line_strip, max_vertices = 6) out;

void main()
{
  gl_Position = gl_in[0].gl_Position;
  EmitVertex();
  gl_Position = gl_in[1].gl_Position;
  EmitVertex();
  EndPrimitive();
  gl_Position = gl_in[1].gl_Position;
  EmitVertex();
  gl_Position = gl_in[2].gl_Position;
  EmitVertex();
  EndPrimitive();
  gl_Position = gl_in[2].gl_Position;
  EmitVertex();
  gl_Position = gl_in[0].gl_Position;
  EmitVertex();
  EndPrimitive();
}
)";
  }
  else
  {
    // The input names the vertex colour even though the output drops it, since HLSL stages are
    // linked by their declared semantics. Restarting the strip after two vertices separates the
    // edges.
    ss << R"(
struct GSInput
{
  float4 col0 : COLOR0;
  float4 pos : SV_Position;
};

struct GSOutput
{
  float4 pos : SV_Position;
};

GSOutput GetVertex(GSInput vi)
{
  GSOutput vo;
  vo.pos = vi.pos;
  return vo;
}

[maxvertexcount(6)]
void main(triangle GSInput input[3], inout LineStream<GSOutput> output)
{
  output.Append(GetVertex(input[0]));
  output.Append(GetVertex(input[1]));
  output.RestartStrip();

  output.Append(GetVertex(input[1]));
  output.Append(GetVertex(input[2]));
  output.RestartStrip();

  output.Append(GetVertex(input[2]));
  output.Append(GetVertex(input[0]));
  output.RestartStrip();
}
)";
  }

  return ss.str();
}

// Declares no interpolants, in keeping with the geometry shader, which supplies only a position.
// The constant alpha of 0.5 makes the lines translucent only if the pipeline blends by source
// alpha.
std::string GPU_HW_ShaderGen::GenerateWireframeFragmentShader()
{
  std::stringstream ss;
  WriteHeader(ss);
  WriteCommonFunctions(ss);
  DeclareFragmentEntryPoint(ss, 0, 0, {}, false, 1);
  ss << R"(
{
  o_col0 = float4(1.0, 1.0, 1.0, 0.5);
}
)";
  return ss.str();
}
