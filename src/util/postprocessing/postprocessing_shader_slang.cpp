/*
 * Loads a preset of chained shader passes and draws them in order, each able to read the output of
 * earlier ones. Loading flattens the preset and its references into a key table, expands every
 * pass's includes, splits the stages and rewrites them so that the uniforms share one block and
 * each texture name has one slot. The rewrite records where each uniform and texture goes, and
 * drawing follows those records without matching names again. The order is load, compile, then
 * draw once per frame. Passes, textures and options refer to each other by index, so their lists
 * must keep their order after loading.
 */
#include "util/postprocessing/postprocessing_shader_slang.h"

#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"
#include "common/progress_callback.h"
#include "common/string_util.h"
#include "common/timer.h"

#include "util/image.h"
#include "util/postprocessing/postprocessing.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>

LOG_CHANNEL(PostProcessing);

// What every device binds as one uniform block: Vulkan's smallest maxUniformBufferRange, and OpenGL's smallest
// GL_MAX_UNIFORM_BLOCK_SIZE.
static constexpr u32 MAX_UNIFORM_BLOCK_SIZE = 16384;

// A compile or first draw that takes this long is worth a line in the log.
static constexpr double SLOW_SECONDS = 2.0;

namespace
{
using PostProcessing::SlangShader;

// A value with the directory of the file that set it. A preset can reference files elsewhere, so a
// relative path has to be resolved against the file it was written in and not against the preset
// that was opened.
struct PresetValue
{
  std::string value;
  std::string directory;
};
using PresetTable = std::unordered_map<std::string, PresetValue>;

bool IsWhitespace(char ch)
{
  return (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f');
}

bool IsIdentifierChar(char ch)
{
  return ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_');
}

size_t SkipWhitespace(std::string_view text, size_t pos)
{
  while (pos < text.size() && IsWhitespace(text[pos]))
    pos++;
  return pos;
}

// The pieces between runs of white space: public shaders separate directive words with tabs as well as spaces.
std::vector<std::string_view> SplitAtWhitespace(std::string_view text)
{
  std::vector<std::string_view> pieces;
  for (size_t pos = SkipWhitespace(text, 0); pos < text.size(); pos = SkipWhitespace(text, pos))
  {
    const size_t start = pos;
    while (pos < text.size() && !IsWhitespace(text[pos]))
      pos++;
    pieces.push_back(text.substr(start, pos - start));
  }
  return pieces;
}

// A quoted value ends at its second quote and may hold a '#'; an unquoted one is cut at the first
// '#', where a trailing comment starts. So "a#b.png" # note gives a#b.png, and 2.0 # note gives
// 2.0. When the closing quote is missing, the rest of the text is the value.
std::string TrimQuotes(std::string_view text)
{
  text = StringUtil::StripWhitespace(text);
  if (text.size() >= 2 && text.front() == '"')
  {
    text.remove_prefix(1);
    const size_t close = text.find('"');
    return std::string((close == std::string_view::npos) ? text : text.substr(0, close));
  }

  const size_t hash = text.find('#');
  if (hash != std::string_view::npos)
    text = text.substr(0, hash);
  return std::string(StringUtil::StripWhitespace(text));
}

// A leading slash makes the path absolute, and the directory is ignored. Every result goes through
// Canonicalize, so the ".." steps common in presets are folded before the path is split again by
// DirectoryOf.
std::string ResolvePath(std::string_view directory, std::string_view path)
{
  if (!path.empty() && path.front() == '/')
    return Path::Canonicalize(path);
  if (directory.empty())
    return Path::Canonicalize(path);
  return Path::Canonicalize(Path::Combine(directory, path));
}

// Returns a view into path, empty when there is no slash. The string behind it has to outlive the
// view, so a caller that keeps the directory makes a copy.
std::string_view DirectoryOf(std::string_view path)
{
  const size_t slash = path.rfind('/');
  return (slash == std::string_view::npos) ? std::string_view() : path.substr(0, slash);
}

// The run of digits at the start; none, or a number past 32 bits, is invalid.
std::optional<u32> ParseUnsigned(std::string_view text)
{
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
    digits++;
  if (digits == 0)
    return std::nullopt;
  u64 value = 0;
  for (size_t i = 0; i < digits; i++)
  {
    value = value * 10 + static_cast<u64>(text[i] - '0');
    // Tested after each digit, so value stays far below the 64-bit limit and a long run of digits
    // cannot wrap round to a small number.
    if (value > std::numeric_limits<u32>::max())
      return std::nullopt;
  }
  return static_cast<u32>(value);
}

std::optional<float> ParseFloat(std::string_view text)
{
  return StringUtil::FromChars<float>(text);
}

// Everything but 1 and the word true, in any letter case, is false. That includes the empty text
// PresetString returns for a missing key, so a pass without a filter_linear key samples with the
// nearest filter.
bool ParseBool(std::string_view text)
{
  if (text == "1")
    return true;
  if (text.size() != 4)
    return false;
  static constexpr char word[] = "true";
  for (size_t i = 0; i < 4; i++)
  {
    const char ch = (text[i] >= 'A' && text[i] <= 'Z') ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (ch != word[i])
      return false;
  }
  return true;
}

// A missing or unknown mode falls back to the border.
GPUSampler::AddressMode ParseWrapMode(std::string_view text)
{
  if (text == "repeat")
    return GPUSampler::AddressMode::Repeat;
  if (text == "clamp_to_edge")
    return GPUSampler::AddressMode::ClampToEdge;
  if (text == "mirrored_repeat")
    return GPUSampler::AddressMode::MirrorRepeat;
  return GPUSampler::AddressMode::ClampToBorder;
}

// An unknown word counts as source. The case of no scale type key at all is settled in ReadScale
// before this is called.
SlangShader::ScaleType ParseScaleType(std::string_view text)
{
  if (text == "viewport")
    return SlangShader::ScaleType::Viewport;
  if (text == "absolute")
    return SlangShader::ScaleType::Absolute;
  return SlangShader::ScaleType::Source;
}

GPUSampler::Config MakeSamplerConfig(bool linear, GPUSampler::AddressMode wrap)
{
  GPUSampler::Config config = linear ? GPUSampler::GetLinearConfig() : GPUSampler::GetNearestConfig();
  config.SetAddressU(wrap);
  config.SetAddressV(wrap);
  config.SetAddressW(wrap);
  config.SetBorderColor(0xFF000000u);
  return config;
}

// The null result tells a missing key from one with an empty value, which PresetString reports
// alike. The pointer leads into the table and holds as long as the entry does.
const PresetValue* FindPresetValue(const PresetTable& table, const std::string& key)
{
  const auto it = table.find(key);
  return (it != table.end()) ? &it->second : nullptr;
}

std::string_view PresetString(const PresetTable& table, const std::string& key)
{
  const PresetValue* value = FindPresetValue(table, key);
  return value ? std::string_view(value->value) : std::string_view();
}

// Reads key = value lines, a later line replacing an earlier one with the same key. A #reference
// is read in full at the spot where it stands, so the lines after it override the referenced
// preset and the lines before it are overridden. Other lines that start with '#' and lines without
// '=' are skipped. After a failure the table may be partly filled.
bool ReadPresetFile(const std::string& path, PresetTable& table, u32 depth, Error* error)
{
  // Ends the recursion when files reference each other in a circle.
  if (depth > SlangShader::MAX_NESTING)
  {
    Error::SetStringFmt(error, "Too many nested #reference lines at '{}'.", Path::GetFileName(path));
    return false;
  }

  std::optional<std::string> text = FileSystem::ReadFileToString(path.c_str(), error);
  if (!text.has_value())
    return false;

  const std::string directory(DirectoryOf(path));
  for (const std::string_view line : StringUtil::SplitString(text.value(), '\n', false))
  {
    if (line.empty())
      continue;

    static constexpr std::string_view reference = "#reference";
    if (line.size() >= reference.size() && line.starts_with(reference))
    {
      const std::string referenced = ResolvePath(directory, TrimQuotes(line.substr(reference.size())));
      if (!ReadPresetFile(referenced, table, depth + 1, error))
        return false;
      continue;
    }
    if (line.front() == '#')
      continue;

    const size_t equals = line.find('=');
    if (equals == std::string_view::npos)
      continue;
    const std::string key(StringUtil::StripWhitespace(line.substr(0, equals)));
    // The split is at the first '=', so the value may contain more of them.
    table[key] = PresetValue{TrimQuotes(line.substr(equals + 1)), directory};
  }
  return true;
}

// One dimension's scale type and factor; axis is 'x' or 'y'.
void ReadScale(const PresetTable& table, u32 index, bool last, char axis, SlangShader::ScaleType* type, float* factor)
{
  // Each axis is decided on its own. With scale_type_x0 as the only type key, x uses it, while y
  // finds no type and takes the default below, even if scale0 is set. Where both forms exist, the
  // one naming the axis wins.
  const std::string both_type = fmt::format("scale_type{}", index);
  const std::string one_type = fmt::format("scale_type_{}{}", axis, index);
  const PresetValue* both = FindPresetValue(table, both_type);
  const PresetValue* one = FindPresetValue(table, one_type);
  if (!both && !one)
  {
    // Without any scale type the factor is ignored: the last pass fills the viewport, the others keep the size.
    *type = last ? SlangShader::ScaleType::Viewport : SlangShader::ScaleType::Source;
    *factor = 1.0f;
    return;
  }

  *type = ParseScaleType(one ? one->value : both->value);
  // With scale0 = 2.0 and scale_x0 = 1.0, x gets 1.0 and y falls back to the common 2.0. When
  // neither key holds a number, the factor is 1.
  const float common = ParseFloat(PresetString(table, fmt::format("scale{}", index))).value_or(1.0f);
  *factor = ParseFloat(PresetString(table, fmt::format("scale_{}{}", axis, index))).value_or(common);
}

// Appends the file to out with each #include line replaced by the text of the file it names, found
// relative to the including file. A file is expanded each time it is mentioned, so repeats have to
// be handled by guards in the shader text itself. After a failure out may hold part of the text.
bool ReadShaderSource(const std::string& path, std::string* out, u32 depth, Error* error)
{
  if (depth > SlangShader::MAX_NESTING)
  {
    Error::SetStringFmt(error, "Too many nested #include lines at '{}'.", Path::GetFileName(path));
    return false;
  }

  std::optional<std::string> text = FileSystem::ReadFileToString(path.c_str(), error);
  if (!text.has_value())
    return false;

  const std::string_view directory = DirectoryOf(path);
  for (const std::string_view line : StringUtil::SplitString(text.value(), '\n', false))
  {
    static constexpr std::string_view include = "#include";
    if (line.size() >= include.size() && line.starts_with(include))
    {
      if (!ReadShaderSource(ResolvePath(directory, TrimQuotes(line.substr(include.size()))), out, depth + 1, error))
        return false;
      continue;
    }
    out->append(line);
    out->push_back('\n');
  }
  return true;
}

// Lets FindDeclarations search the text without meeting declarations that are commented out. A
// line comment goes up to its line break, which is kept; an unclosed block comment runs to the end
// of the text.
std::string StripComments(std::string_view text)
{
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size())
  {
    if (text[pos] == '/' && pos + 1 < text.size() && text[pos + 1] == '/')
    {
      const size_t eol = text.find('\n', pos);
      if (eol == std::string_view::npos)
        break;
      pos = eol;
      continue;
    }
    if (text[pos] == '/' && pos + 1 < text.size() && text[pos + 1] == '*')
    {
      // The comment's line breaks stay, so the lines after it keep their numbers.
      const size_t close = text.find("*/", pos + 2);
      const size_t end = (close == std::string_view::npos) ? text.size() : close + 2;
      out.append(static_cast<size_t>(std::count(text.begin() + pos, text.begin() + end, '\n')), '\n');
      out.push_back(' ');
      pos = end;
      continue;
    }
    out.push_back(text[pos++]);
  }
  return out;
}

// Skips white space, reads one word and leaves pos behind it. When the next character cannot be
// part of a word, the result is empty and pos stops at that character, so a caller that loops has
// to step over it.
std::string_view ReadIdentifier(std::string_view text, size_t* pos)
{
  size_t p = SkipWhitespace(text, *pos);
  const size_t start = p;
  while (p < text.size() && IsIdentifierChar(text[p]))
    p++;
  *pos = p;
  return text.substr(start, p - start);
}

// The range from start up to, but not including, end covers the whole declaration with its
// semicolon, so RewriteStage can cut it out. The views point into the searched text.
struct UniformBlock
{
  size_t start;
  size_t end;
  std::string_view members;
  std::string_view instance;
};

struct SamplerDecl
{
  size_t start;
  size_t end;
  std::string_view name;
};

struct InputDecl
{
  size_t start;
  size_t end;
  u32 location;
  std::string_view type;
  std::string_view name;
};

// Valid only while the searched text is alive and unchanged, as the names are views into it and
// the positions are offsets.
struct Declarations
{
  std::vector<UniformBlock> blocks;
  std::vector<SamplerDecl> samplers;
  std::vector<InputDecl> inputs;
};

// Finds uniform blocks, samplers and located inputs by searching for layout(...) and looking at
// the word behind it. It is no full parser: it expects text without comments, and a declaration
// without a layout qualifier is not seen. Other declarations, such as outputs, are passed over. An
// unclosed bracket ends the search, and what was found before it is kept.
Declarations FindDeclarations(std::string_view text)
{
  static constexpr std::string_view layout = "layout";
  Declarations decls;
  size_t pos = 0;
  for (;;)
  {
    const size_t at = text.find(layout, pos);
    if (at == std::string_view::npos)
      break;
    pos = at + layout.size();
    // Accepts layout only as a whole word, so that a name like my_layout or layout2 is not taken
    // for a qualifier.
    if ((at > 0 && IsIdentifierChar(text[at - 1])) || (pos < text.size() && IsIdentifierChar(text[pos])))
      continue;

    const size_t open = SkipWhitespace(text, pos);
    if (open >= text.size() || text[open] != '(')
      continue;
    const size_t close = text.find(')', open);
    if (close == std::string_view::npos)
      break;
    const std::string_view qualifier = text.substr(open + 1, close - open - 1);

    size_t p = close + 1;
    const std::string_view keyword = ReadIdentifier(text, &p);
    if (keyword == "in")
    {
      const size_t location = qualifier.find("location");
      // Starts at the word location, so that the '=' of another entry before it in the list is not
      // used. An input without a location is left as it is.
      const size_t equals = (location == std::string_view::npos) ? location : qualifier.find('=', location);
      if (equals == std::string_view::npos)
        continue;
      const std::string_view type = ReadIdentifier(text, &p);
      const std::string_view name = ReadIdentifier(text, &p);
      const size_t semicolon = text.find(';', p);
      if (type.empty() || name.empty() || semicolon == std::string_view::npos)
        continue;
      const u32 number = ParseUnsigned(StringUtil::StripWhitespace(qualifier.substr(equals + 1))).value_or(0);
      decls.inputs.push_back(InputDecl{at, semicolon + 1, number, type, name});
      pos = semicolon + 1;
    }
    else if (keyword == "uniform")
    {
      const std::string_view type = ReadIdentifier(text, &p);
      p = SkipWhitespace(text, p);
      if (p < text.size() && text[p] == '{')
      {
        // A GLSL uniform block cannot have nested braces, so the first '}' closes it. The word
        // after it is the instance name, and an empty one marks an unnamed block.
        const size_t brace = text.find('}', p);
        if (brace == std::string_view::npos)
          break;
        size_t q = brace + 1;
        const std::string_view instance = ReadIdentifier(text, &q);
        q = SkipWhitespace(text, q);
        if (q < text.size() && text[q] == ';')
          q++;
        decls.blocks.push_back(UniformBlock{at, q, text.substr(p + 1, brace - p - 1), instance});
        pos = q;
      }
      else if (type.size() >= 7 && type.starts_with("sampler"))
      {
        const std::string_view name = ReadIdentifier(text, &p);
        const size_t semicolon = text.find(';', p);
        if (semicolon == std::string_view::npos)
          break;
        decls.samplers.push_back(SamplerDecl{at, semicolon + 1, name});
        pos = semicolon + 1;
      }
    }
  }
  return decls;
}

// The size and alignment in bytes by the std140 rules, and how many 4-byte components FillUniforms
// may write.
struct Std140Type
{
  u32 size;
  u32 alignment;
  u32 components;
  bool is_integer;
};

std::optional<Std140Type> GetStd140Type(std::string_view name)
{
  struct Row
  {
    std::string_view name;
    Std140Type type;
  };
  // A three-component vector aligns to 16 bytes but takes only 12, so a float declared after it
  // fits into the last 4. A type that is not in the table fails the pass, since the members after
  // it could not be placed.
  static constexpr Row rows[] = {
      {"float", {4, 4, 1, false}},  {"int", {4, 4, 1, true}},      {"uint", {4, 4, 1, true}},
      {"bool", {4, 4, 1, true}},    {"vec2", {8, 8, 2, false}},    {"ivec2", {8, 8, 2, true}},
      {"uvec2", {8, 8, 2, true}},   {"vec3", {12, 16, 3, false}},  {"ivec3", {12, 16, 3, true}},
      {"uvec3", {12, 16, 3, true}}, {"vec4", {16, 16, 4, false}},  {"ivec4", {16, 16, 4, true}},
      {"uvec4", {16, 16, 4, true}}, {"mat4", {64, 16, 16, false}}, {"mat4x4", {64, 16, 16, false}},
  };
  for (const Row& row : rows)
  {
    if (row.name == name)
      return row.type;
  }
  return std::nullopt;
}

struct Replacement
{
  size_t start;
  size_t end;
  std::string text;
};

void ReplaceRanges(std::string* text, std::vector<Replacement> replacements)
{
  // Works from the back to the front, so a change in length leaves the offsets of the replacements
  // still to come valid. The ranges must not overlap. One with equal start and end is a plain
  // insertion.
  std::sort(replacements.begin(), replacements.end(),
            [](const Replacement& a, const Replacement& b) { return a.start > b.start; });
  for (const Replacement& r : replacements)
    text->replace(r.start, r.end - r.start, r.text);
}

// "Prefix" + N: the number after the prefix, when there is one.
std::optional<u32> NumberAfter(std::string_view name, std::string_view prefix)
{
  if (name.size() <= prefix.size() || !name.starts_with(prefix))
    return std::nullopt;
  return ParseUnsigned(name.substr(prefix.size()));
}

// Where "flat " goes in front of the vertex stage's integer outputs that lack it. Integer fragment inputs must be
// flat; Vulkan takes an output without the qualifier, but OpenGL refuses to link the two stages.
std::vector<size_t> FindUnqualifiedIntegerOutputs(std::string_view text)
{
  static constexpr std::string_view INTEGER_TYPES[] = {"int",   "uint",  "ivec2", "ivec3",
                                                       "ivec4", "uvec2", "uvec3", "uvec4"};
  std::vector<size_t> positions;
  for (size_t pos = text.find("out"); pos != std::string_view::npos; pos = text.find("out", pos + 3))
  {
    if ((pos > 0 && IsIdentifierChar(text[pos - 1])) || (pos + 3 < text.size() && IsIdentifierChar(text[pos + 3])))
    {
      continue;
    }
    // The declaration starts after the previous statement or brace; an "out" after "(" or "," is a parameter.
    size_t start = pos;
    while (start > 0 && text[start - 1] != ';' && text[start - 1] != '{' && text[start - 1] != '}')
      start--;
    size_t before = pos;
    while (before > start && IsWhitespace(text[before - 1]))
      before--;
    if (before > start && (text[before - 1] == '(' || text[before - 1] == ','))
      continue;
    bool is_flat = false;
    // Looks for flat among the words before out. ReadIdentifier does not move past brackets and
    // signs, so an empty result needs the extra step or the loop would never end.
    for (size_t word = start; word < pos;)
    {
      const std::string_view name = ReadIdentifier(text, &word);
      if (name.empty())
        word++;
      else if (name == "flat")
        is_flat = true;
    }
    size_t after = pos + 3;
    const std::string_view type = ReadIdentifier(text, &after);
    if (!is_flat && std::find(std::begin(INTEGER_TYPES), std::end(INTEGER_TYPES), type) != std::end(INTEGER_TYPES))
      positions.push_back(pos);
  }
  return positions;
}

// Merges the blocks away, binds the samplers in set 1 and, for the vertex stage, feeds the inputs from the
// covering triangle.
void RewriteStage(std::string* text, bool vertex, const std::vector<std::string_view>& textures,
                  const std::string& block_text)
{
  // Declarations point into a copy, as the replacements change the text.
  const std::string original = *text;
  const Declarations decls = FindDeclarations(original);
  std::vector<Replacement> replacements;
  for (const UniformBlock& block : decls.blocks)
    replacements.push_back(Replacement{block.start, block.end, std::string()});
  for (const SamplerDecl& sampler : decls.samplers)
  {
    // The position in textures is the slot, the same number ProcessPassSource stores in
    // pass.samplers, so shader and draw agree whatever binding the source had. With Source and
    // Original listed in that order, Original becomes binding 1 of set 1.
    const size_t binding =
        static_cast<size_t>(std::find(textures.begin(), textures.end(), sampler.name) - textures.begin());
    replacements.push_back(
        Replacement{sampler.start, sampler.end,
                    fmt::format("layout(set = 1, binding = {}) uniform sampler2D {};", binding, sampler.name)});
  }

  std::string prefix, closing;
  if (vertex)
  {
    // The draw has no vertex buffer, so the shader's own main is renamed by the #define below, and
    // this new one sets the former inputs before calling it. The #undef keeps the new main from
    // being renamed as well. Vertices 0, 1 and 2 get (0,0), (2,0) and (0,2), a triangle whose part
    // from 0 to 1 fills the viewport once MVP is applied.
    closing = "\n#undef main\nvoid main()\n{\n  vec2 qb_slang_uv = vec2(float((gl_VertexIndex << 1) & 2), "
              "float(gl_VertexIndex & 2));\n";
    for (const InputDecl& input : decls.inputs)
    {
      // A shader input cannot be assigned. Without its layout and in qualifiers it is an ordinary
      // global that the new main can set: location 0 as the position, location 1 as the texture
      // coordinate.
      replacements.push_back(Replacement{input.start, input.end, fmt::format("{} {};", input.type, input.name)});
      if (input.location == 0)
        closing += fmt::format("  {} = vec4(qb_slang_uv, 0.0, 1.0);\n", input.name);
      else if (input.location == 1)
        closing += fmt::format("  {} = qb_slang_uv;\n", input.name);
    }
    closing += "  qb_slang_main();\n}\n";
    prefix = "#define main qb_slang_main\n";
    for (const size_t pos : FindUnqualifiedIntegerOutputs(original))
      replacements.push_back(Replacement{pos, pos, "flat "});
  }

  ReplaceRanges(text, std::move(replacements));

  // GLSL wants #version ahead of all other code and #extension ahead of the first declaration, so
  // the block goes before the first line that is neither of these nor blank.
  size_t insert = text->size();
  u32 line_number = 1;
  for (size_t pos = 0; pos < text->size(); line_number++)
  {
    size_t eol = text->find('\n', pos);
    if (eol == std::string::npos)
      eol = text->size();
    const std::string_view line = StringUtil::StripWhitespace(std::string_view(*text).substr(pos, eol - pos));
    if (!line.empty() && !line.starts_with("#version") && !line.starts_with("#extension"))
    {
      insert = pos;
      break;
    }
    pos = eol + 1;
  }

  // The inserted lines would move every later line; #line gives them back their numbers in compiler messages.
  std::string inserted = block_text + prefix;
  if (!inserted.empty() && insert < text->size())
    inserted += fmt::format("#line {}\n", line_number);
  text->insert(insert, inserted);
  text->append(closing);
}

} // namespace

PostProcessing::SlangShader::SlangShader() = default;

PostProcessing::SlangShader::~SlangShader()
{
  ReleaseTextures();
}

// Gives up what was made on the device and keeps what was parsed from the preset: the passes with
// their sources, the luts and the options.
void PostProcessing::SlangShader::ReleaseTextures()
{
  // Textures came from the device's pool and go back to it.
  const auto release = [](std::unique_ptr<GPUTexture>& texture)
  {
    if (texture && g_gpu_device)
      g_gpu_device->RecycleTexture(std::move(texture));
    texture.reset();
  };
  for (std::unique_ptr<GPUTexture>& texture : m_original_history)
    release(texture);
  m_original_history.clear();
  release(m_original_texture);
  m_crop_pipeline.reset();
  for (Lut& lut : m_luts)
    release(lut.texture);
  for (Pass& pass : m_passes)
  {
    pass.pipeline.reset();
    release(pass.output_texture);
    release(pass.feedback_texture);
  }
}

bool PostProcessing::SlangShader::LoadFromFile(std::string name, const char* path, Error* error)
{
  m_name = std::move(name);
  return LoadPreset(path, error);
}

// Returns an index and not a pointer, because an index survives a reallocation of m_options. A
// uniform stores it, and FillUniforms reads the option's current value through it in each frame.
std::optional<u32> PostProcessing::SlangShader::FindOption(std::string_view name) const
{
  for (size_t i = 0; i < m_options.size(); i++)
  {
    if (m_options[i].name == name)
      return static_cast<u32>(i);
  }
  return std::nullopt;
}

// The steps build on each other. Luts and pass settings come from the table first; loading all
// sources then adds aliases and options; processing each source finally looks all those names up.
// Luts and options are appended, so this expects a newly made object. Nothing here touches the
// device.
bool PostProcessing::SlangShader::LoadPreset(const std::string& path, Error* error)
{
  PresetTable table;
  if (!ReadPresetFile(path, table, 0, error))
    return false;

  // A missing key reads as empty text, which ParseUnsigned refuses, so it fails in the same way as
  // a count of 0 or one above the limit.
  const std::optional<u32> count = ParseUnsigned(PresetString(table, "shaders"));
  if (!count.has_value() || count.value() == 0 || count.value() > MAX_PASSES)
  {
    Error::SetStringFmt(error, "'{}' has no valid 'shaders' count.", Path::GetFileName(path));
    return false;
  }

  const std::string textures(PresetString(table, "textures"));
  for (const std::string_view name : StringUtil::SplitString(textures, ';', true))
  {
    const std::string key(name);
    const PresetValue* value = FindPresetValue(table, key);
    if (!value)
    {
      Error::SetStringFmt(error, "Texture '{}' has no path.", name);
      return false;
    }
    Lut& lut = m_luts.emplace_back();
    lut.name = key;
    // Uses the directory stored with the texture's own path line, which can differ from that of
    // the line listing the names.
    lut.path = ResolvePath(value->directory, value->value);
    lut.sampler_config = MakeSamplerConfig(ParseBool(PresetString(table, key + "_linear")),
                                           ParseWrapMode(PresetString(table, key + "_wrap_mode")));
  }

  m_passes.resize(count.value());
  for (u32 i = 0; i < count.value(); i++)
  {
    Pass& pass = m_passes[i];
    const PresetValue* shader = FindPresetValue(table, fmt::format("shader{}", i));
    if (!shader)
    {
      Error::SetStringFmt(error, "Pass {} has no shader.", i);
      return false;
    }
    pass.path = ResolvePath(shader->directory, shader->value);
    if (const PresetValue* alias = FindPresetValue(table, fmt::format("alias{}", i)))
      pass.alias = alias->value;
    pass.sampler_config = MakeSamplerConfig(ParseBool(PresetString(table, fmt::format("filter_linear{}", i))),
                                            ParseWrapMode(PresetString(table, fmt::format("wrap_mode{}", i))));
    const bool last = (i + 1 == count.value());
    ReadScale(table, i, last, 'x', &pass.scale_type_x, &pass.scale_x);
    ReadScale(table, i, last, 'y', &pass.scale_type_y, &pass.scale_y);
    // 0 stands for no modulo, and FillUniforms tests for it before it divides.
    pass.frame_count_mod = ParseUnsigned(PresetString(table, fmt::format("frame_count_mod{}", i))).value_or(0);
    if (ParseBool(PresetString(table, fmt::format("float_framebuffer{}", i))))
      pass.format = GPUTexture::Format::RGBA16F;
  }

  // Every pass is read before any is rewritten, so that a name directive of a later pass is known.
  std::vector<std::string> sources(m_passes.size());
  for (u32 i = 0; i < count.value(); i++)
  {
    if (!LoadPassSource(m_passes[i], &sources[i], error))
    {
      Error::AddPrefixFmt(error, "Pass {} ({}): ", i, Path::GetFileName(m_passes[i].path));
      return false;
    }
  }
  for (u32 i = 0; i < count.value(); i++)
  {
    if (!ProcessPassSource(m_passes[i], i, sources[i], error))
    {
      Error::AddPrefixFmt(error, "Pass {} ({}): ", i, Path::GetFileName(m_passes[i].path));
      return false;
    }
  }

  // A preset sets any option a pass declares by its name, whether or not its "parameters" key lists the name (most
  // public presets leave that key out).
  for (ShaderOption& option : m_options)
  {
    if (const PresetValue* value = FindPresetValue(table, option.name))
    {
      // The preset's number replaces the default itself, not just the current value, and is not
      // clamped to the declared range. A value that is not a number leaves the declared default.
      if (const std::optional<float> number = ParseFloat(value->value); number.has_value())
        option.default_value[0].float_value = number.value();
    }
    option.value = option.default_value;
  }

  return true;
}

// Expects a name, a label in quotes and up to four numbers: default, minimum, maximum and step.
// The label is found by its quotes, so it may hold spaces, and a line without both quotes adds no
// option. The first declaration of a name wins, so several passes can declare and share one
// option.
void PostProcessing::SlangShader::HandleParameterDirective(std::string_view line, std::string_view name)
{
  const size_t open = line.find('"');
  if (open == std::string_view::npos || open + 1 >= line.size())
    return;
  const size_t close = line.find('"', open + 1);
  if (close == std::string_view::npos || GetOptionByName(name))
    return;

  // Fallbacks for numbers left out. A line ending in "Blur" 0.5 gives the default 0.5, the minimum
  // 0, the maximum 1 and the step 0.01.
  float numbers[4] = {0.0f, 0.0f, 1.0f, 0.01f};
  u32 index = 0;
  for (const std::string_view piece : SplitAtWhitespace(line.substr(close + 1)))
  {
    if (index == std::size(numbers))
      break;
    if (const std::optional<float> value = ParseFloat(piece); value.has_value())
      numbers[index] = value.value();
    // Counts pieces that are not numbers too, so an unreadable minimum keeps its fallback and the
    // maximum does not slip into its place.
    index++;
  }

  ShaderOption option;
  option.name = name;
  option.ui_name = line.substr(open + 1, close - open - 1);
  option.type = ShaderOption::Type::Float;
  option.vector_size = 1;
  option.buffer_size = sizeof(float);
  option.buffer_offset = 0;
  option.default_value[0].float_value = numbers[0];
  option.min_value[0].float_value = numbers[1];
  option.max_value[0].float_value = numbers[2];
  option.step_value[0].float_value = numbers[3];
  option.value = option.default_value;
  m_options.push_back(std::move(option));
}

bool PostProcessing::SlangShader::LoadPassSource(Pass& pass, std::string* out_source, Error* error)
{
  std::string text;
  if (!ReadShaderSource(pass.path, &text, 0, error))
    return false;

  enum class Stage
  {
    None,
    Vertex,
    Fragment
  };
  Stage stage = Stage::None;
  std::string vertex, fragment;
  for (const std::string_view line : StringUtil::SplitString(text, '\n', false))
  {
    if (line.size() >= 7 && line.starts_with("#pragma"))
    {
      // Directives are read while the comments are still in the text; stripping first would cut a
      // parameter label that contains two slashes.
      const std::vector<std::string_view> pieces = SplitAtWhitespace(line);
      if (pieces.size() >= 3)
      {
        const std::string_view action = pieces[1];
        const std::string_view argument = pieces[2];
        if (action == "stage")
        {
          stage = (argument == "vertex") ? Stage::Vertex : Stage::Fragment;
        }
        else if (action == "name")
        {
          if (pass.alias.empty())
            pass.alias = argument;
        }
        else if (action == "format")
        {
          // The preset's float_framebuffer wins over the directive.
          if (pass.format == GPUTexture::Format::RGBA8)
          {
            // Other format names change nothing. Once one of these has been taken, the test above
            // keeps later directives from replacing it.
            if (argument == "R16G16B16A16_UNORM")
              pass.format = GPUTexture::Format::RGBA16;
            else if (argument == "R16G16B16A16_SFLOAT")
              pass.format = GPUTexture::Format::RGBA16F;
            else if (argument == "R32G32B32A32_SFLOAT")
              pass.format = GPUTexture::Format::RGBA32F;
            else if (argument == "A2B10G10R10_UNORM_PACK32")
              pass.format = GPUTexture::Format::RGB10A2;
          }
        }
        else if (action == "parameter")
        {
          HandleParameterDirective(line, argument);
        }
      }
      vertex.push_back('\n');
      fragment.push_back('\n');
      continue;
    }

    if (stage != Stage::Fragment)
      vertex.append(line);
    if (stage != Stage::Vertex)
      fragment.append(line);
    vertex.push_back('\n');
    fragment.push_back('\n');
  }

  pass.vertex_source = StripComments(vertex);
  pass.fragment_source = StripComments(fragment);
  *out_source = StripComments(text);
  return true;
}

// Collects the members of all uniform blocks in one list, gives each an offset, decides what feeds
// each member and texture, and only then rewrites the stages. An unknown texture fails the pass,
// while an unknown uniform stays zero. The luts, aliases and options of all passes have to be
// loaded before. The lists hold views into source, which must not change until this returns.
bool PostProcessing::SlangShader::ProcessPassSource(Pass& pass, u32 pass_index, const std::string& source, Error* error)
{
  struct Member
  {
    std::string_view name;
    std::string_view type;
    u32 offset;
    Std140Type layout;
  };
  std::vector<Member> members;
  std::vector<std::string_view> instances;
  bool unnamed_block = false;
  u32 running_end = 0;

  const Declarations decls = FindDeclarations(source);
  for (const UniformBlock& block : decls.blocks)
  {
    if (block.instance.empty())
      unnamed_block = true;
    else if (std::find(instances.begin(), instances.end(), block.instance) == instances.end())
      instances.push_back(block.instance);

    for (const std::string_view member : StringUtil::SplitString(block.members, ';', true))
    {
      const size_t space = member.find_first_of(" \t\n\r");
      if (space == std::string_view::npos)
        continue;
      const std::string_view type_name = member.substr(0, space);
      const std::optional<Std140Type> type = GetStd140Type(type_name);
      if (!type.has_value())
      {
        Error::SetStringFmt(error, "Unsupported uniform type '{}'.", type_name);
        return false;
      }
      for (const std::string_view name : StringUtil::SplitString(member.substr(space + 1), ',', true))
      {
        if (name.find('[') != std::string_view::npos)
        {
          Error::SetStringFmt(error, "Uniform arrays ('{}') are not supported.", name);
          return false;
        }
        // Two blocks may declare the same member, for example a push constant block and a uniform
        // buffer. The merged block can hold a name once, so the first declaration sets its type
        // and offset.
        if (std::any_of(members.begin(), members.end(), [name](const Member& m) { return m.name == name; }))
          continue;
        // Rounds up to the type's alignment. For a float, a vec3 and a float the offsets are 0,
        // then (4 + 15) / 16 * 16 = 16, then 28, and the members end at 32.
        const u32 offset = (running_end + type->alignment - 1) / type->alignment * type->alignment;
        members.push_back(Member{name, type_name, offset, type.value()});
        running_end = offset + type->size;
      }
    }
  }

  // The merged block either has an instance name or has none. Members of a named block are written
  // as instance.member, those of an unnamed one stand alone, and a single block cannot serve both.
  if (unnamed_block && !instances.empty())
  {
    Error::SetStringView(error, "Mixing named and unnamed uniform blocks is not supported.");
    return false;
  }
  // Rounds up to whole 16-byte units, so 28 becomes 32. A pass without members keeps 0, which
  // makes Apply skip the uniform upload.
  pass.uniforms_size = (running_end + 15) / 16 * 16;
  if (pass.uniforms_size > MAX_UNIFORM_BLOCK_SIZE)
  {
    // Beyond what every device binds, the last members would silently read as zero.
    Error::SetStringFmt(error, "Uniform block of {} bytes is larger than the {} bytes supported.", pass.uniforms_size,
                        MAX_UNIFORM_BLOCK_SIZE);
    return false;
  }

  std::vector<std::string_view> textures;
  for (const SamplerDecl& sampler : decls.samplers)
  {
    // A name gets one slot, in order of first appearance, even when both stages declare the
    // sampler.
    if (std::find(textures.begin(), textures.end(), sampler.name) == textures.end())
      textures.push_back(sampler.name);
  }
  if (textures.size() > MAX_TEXTURES)
  {
    Error::SetStringFmt(error, "Uses {} textures, at most {} are supported.", textures.size(), MAX_TEXTURES);
    return false;
  }
  pass.samplers.clear();
  for (size_t j = 0; j < textures.size(); j++)
  {
    const std::optional<TextureRef> ref = LookupTexture(textures[j], pass_index);
    if (!ref.has_value())
    {
      Error::SetStringFmt(error, "Unknown texture '{}'.", textures[j]);
      return false;
    }
    NoteTextureUse(ref.value());
    pass.samplers.push_back(SamplerBinding{ref.value(), static_cast<u32>(j)});
  }

  pass.uniforms.clear();
  for (const Member& member : members)
  {
    Uniform uniform;
    uniform.offset = member.offset;
    uniform.components = member.layout.components;
    uniform.is_integer = member.layout.is_integer;
    if (member.name == "MVP")
      uniform.kind = UniformKind::MVP;
    else if (member.name == "OutputSize")
      uniform.kind = UniformKind::OutputSize;
    else if (member.name == "FinalViewportSize")
      uniform.kind = UniformKind::FinalViewportSize;
    else if (member.name == "FrameCount")
      uniform.kind = UniformKind::FrameCount;
    else if (member.name == "FrameDirection")
      uniform.kind = UniformKind::FrameDirection;
    else if (const std::optional<u32> option = FindOption(member.name); option.has_value())
    {
      // Options are tried before the names ending in Size, so a parameter with such a name is not
      // taken for a texture's size. The option may come from another pass's directive.
      uniform.kind = UniformKind::Parameter;
      uniform.option_index = option.value();
    }
    else
    {
      std::string texture_name;
      for (const std::string_view prefix : {"OriginalHistorySize", "PassOutputSize", "PassFeedbackSize"})
      {
        if (member.name.starts_with(prefix))
        {
          // In these names the number follows Size, so the word is cut out of the middle:
          // PassOutputSize2 becomes PassOutput2. The plain case below cuts it off the end, so
          // SourceSize becomes Source.
          texture_name = fmt::format("{}{}", prefix.substr(0, prefix.size() - 4), member.name.substr(prefix.size()));
          break;
        }
      }
      if (texture_name.empty() && member.name.ends_with("Size"))
        texture_name = member.name.substr(0, member.name.size() - 4);

      const std::optional<TextureRef> ref =
          texture_name.empty() ? std::nullopt : LookupTexture(texture_name, pass_index);
      if (!ref.has_value())
      {
        // The member stays in the block, because the shader's code still names it. It gets no
        // entry in pass.uniforms, so FillUniforms writes nothing there after zeroing the buffer.
        DEV_LOG("{}: pass {} has unknown uniform '{}', left at zero.", m_name, pass_index, member.name);
        continue;
      }
      uniform.kind = UniformKind::TextureSize;
      uniform.texture = ref.value();
      // Asking for the size counts as use too, since the history or feedback texture has to be
      // kept for its size to be known.
      NoteTextureUse(ref.value());
    }
    pass.uniforms.push_back(uniform);
  }

  std::string block_text;
  if (!members.empty())
  {
    // The members are listed in the order in which their offsets were computed, so std140 puts
    // them where FillUniforms writes. Both stages get the full block, members they do not use
    // included, as both read the same buffer.
    block_text = "layout(std140, set = 0, binding = 0) uniform QBSlangUniforms\n{\n";
    for (const Member& member : members)
      block_text += fmt::format("  {} {};\n", member.type, member.name);
    if (instances.empty())
    {
      block_text += "};\n";
    }
    else
    {
      block_text += "} qb_slang_uniforms;\n";
      // Lets code such as params.Gamma and global.MVP compile unchanged, as both instance names
      // expand to the merged one.
      for (const std::string_view instance : instances)
        block_text += fmt::format("#define {} qb_slang_uniforms\n", instance);
    }
  }

  RewriteStage(&pass.vertex_source, true, textures, block_text);
  RewriteStage(&pass.fragment_source, false, textures, block_text);
  return true;
}

// Tries the fixed names first, then the pass aliases and last the luts, so an alias or lut cannot
// take over a name like Source. An output can be read only by a later pass, because it has to be
// drawn by then. Feedback is the previous frame's picture and may come from any pass, the reading
// one included.
std::optional<PostProcessing::SlangShader::TextureRef> PostProcessing::SlangShader::LookupTexture(std::string_view name,
                                                                                                  u32 pass_index) const
{
  if (name == "Source")
    return TextureRef{TextureKind::Source, 0};
  if (name == "Original")
    return TextureRef{TextureKind::Original, 0};
  // History 0 is the current frame, so it is turned into Original. OriginalHistory therefore has
  // an index of at least 1, which GetTexture depends on when it subtracts one.
  if (const std::optional<u32> n = NumberAfter(name, "OriginalHistory"); n.has_value())
    return (n.value() == 0) ? TextureRef{TextureKind::Original, 0}
                            : TextureRef{TextureKind::OriginalHistory, n.value()};
  if (const std::optional<u32> n = NumberAfter(name, "PassOutput"); n.has_value() && n.value() < pass_index)
    return TextureRef{TextureKind::PassOutput, n.value()};
  if (const std::optional<u32> n = NumberAfter(name, "PassFeedback"); n.has_value() && n.value() < m_passes.size())
    return TextureRef{TextureKind::PassFeedback, n.value()};

  for (size_t d = 0; d < m_passes.size(); d++)
  {
    const std::string& alias = m_passes[d].alias;
    // With the alias Blur on pass 1, pass 2 can read Blur for the output and every pass can read
    // BlurFeedback. Passes without an alias are skipped, since every name starts with an empty
    // text and a texture named just Feedback would match them.
    if (alias.empty() || !name.starts_with(alias))
      continue;
    if (name.size() == alias.size() && d < pass_index)
      return TextureRef{TextureKind::PassOutput, static_cast<u32>(d)};
    if (name.substr(alias.size()) == "Feedback")
      return TextureRef{TextureKind::PassFeedback, static_cast<u32>(d)};
  }

  for (size_t i = 0; i < m_luts.size(); i++)
  {
    if (m_luts[i].name == name)
      return TextureRef{TextureKind::Lut, static_cast<u32>(i)};
  }
  return std::nullopt;
}

// Only history and feedback need textures kept between frames. The largest history index sets how
// many originals Apply keeps, so a use of OriginalHistory3 keeps three frames, and feedback_used
// makes Apply swap the two textures of that pass.
void PostProcessing::SlangShader::NoteTextureUse(const TextureRef& ref)
{
  if (ref.kind == TextureKind::OriginalHistory)
    m_max_history = std::max(m_max_history, ref.index);
  else if (ref.kind == TextureKind::PassFeedback)
    m_passes[ref.index].feedback_used = true;
}

// Follows the last CompilePipeline, which clears m_valid at its start and sets it once every pass
// has its pipeline.
bool PostProcessing::SlangShader::IsValid() const
{
  return m_valid;
}

bool PostProcessing::SlangShader::WantsDepthBuffer() const
{
  return false;
}

bool PostProcessing::SlangShader::ResizeOutput(GPUTexture::Format format, u32 width, u32 height)
{
  // Pass textures are sized while drawing.
  return true;
}

namespace
{
// Used for the crop draw and for each pass. There are no vertex attributes, because the vertex
// shaders work from gl_VertexIndex. Culling is off, as the y flip needed on some APIs reverses the
// triangle's winding. The shaders are only borrowed and have to live until CreatePipeline returns.
GPUPipeline::GraphicsConfig MakePipelineConfig(GPUTexture::Format format, GPUShader* vs, GPUShader* fs)
{
  GPUPipeline::GraphicsConfig config = {};
  config.layout = GPUPipeline::Layout::MultiTextureAndUBO;
  config.primitive = GPUPipeline::Topology::Triangles;
  config.input_layout.vertex_attributes = {};
  config.input_layout.vertex_stride = 0;
  config.rasterization = GPUPipeline::RasterizationState::GetNoCullState();
  config.depth = GPUPipeline::DepthState::GetNoTestsState();
  config.blend = GPUPipeline::BlendState::GetNoBlendingState();
  config.SetTargetFormats(format);
  config.samples = 1;
  config.per_sample_shading = false;
  config.render_pass_flags = GPUPipeline::NoRenderPassFlags;
  config.vertex_shader = vs;
  config.fragment_shader = fs;
  config.geometry_shader = nullptr;
  return config;
}

// -1 where the API's clip space points down, as D3D and Metal do.
float VerticalSign(RenderAPI api)
{
  return (api == RenderAPI::D3D11 || api == RenderAPI::D3D12 || api == RenderAPI::Metal) ? -1.0f : 1.0f;
}
} // namespace

// Builds the draw that takes the picture out of the input texture. The vertex shader spreads the
// source rectangle over the target and flips y through clip_scale. The fragment shader sets alpha
// to 1, so the passes read an opaque Original whatever alpha the input has.
bool PostProcessing::SlangShader::CreateCropPipeline(Error* error)
{
  static constexpr const char* vertex =
      "#version 450\nlayout(std140, set = 0, binding = 0) uniform CropUniforms\n{\n  vec4 src_rect;\n  vec4 "
      "clip_scale;\n};\nlayout(location = 0) out vec2 v_uv;\nvoid main()\n{\n  vec2 uv = vec2(float((gl_VertexIndex "
      "<< 1) & 2), float(gl_VertexIndex & 2));\n  v_uv = mix(src_rect.xy, src_rect.zw, uv);\n  gl_Position = "
      "vec4((uv * 2.0 - 1.0) * clip_scale.xy, 0.0, 1.0);\n}\n";
  static constexpr const char* fragment =
      "#version 450\nlayout(set = 1, binding = 0) uniform sampler2D samp0;\nlayout(location = 0) in vec2 "
      "v_uv;\nlayout(location = 0) out vec4 o_col0;\nvoid main()\n{\n  o_col0 = vec4(texture(samp0, v_uv).rgb, "
      "1.0);\n}\n";

  std::unique_ptr<GPUShader> vs =
      g_gpu_device->CreateShader(GPUShaderStage::Vertex, GPUShaderLanguage::GLSLVK, vertex, error, "main");
  if (!vs)
    return false;
  std::unique_ptr<GPUShader> fs =
      g_gpu_device->CreateShader(GPUShaderStage::Fragment, GPUShaderLanguage::GLSLVK, fragment, error, "main");
  if (!fs)
    return false;

  // The format has to stay the one that CropOriginal requests for m_original_texture, which is
  // this pipeline's target.
  m_crop_pipeline =
      g_gpu_device->CreatePipeline(MakePipelineConfig(GPUTexture::Format::RGBA8, vs.get(), fs.get()), error);
  return static_cast<bool>(m_crop_pipeline);
}

bool PostProcessing::SlangShader::CompilePipeline(GPUTexture::Format format, u32 width, u32 height,
                                                  ProgressCallback* progress)
{
  if (!progress)
    progress = ProgressCallback::NullProgressCallback;

  m_valid = false;
  Error error;
  if (!CreateCropPipeline(&error))
  {
    ERROR_LOG("{}: failed to create the input pipeline: {}", m_name, error.GetDescription());
    return false;
  }

  // Read again on every compile, so a changed image shows after a reload.
  for (Lut& lut : m_luts)
  {
    RGBA8Image image;
    if (!image.LoadFromFile(lut.path.c_str()))
    {
      ERROR_LOG("{}: failed to load texture '{}'.", m_name, Path::GetFileName(lut.path));
      return false;
    }
    std::unique_ptr<GPUTexture> texture =
        g_gpu_device->FetchTexture(image.GetWidth(), image.GetHeight(), 1, 1, 1, GPUTexture::Type::Texture,
                                   GPUTexture::Format::RGBA8, image.GetPixels(), image.GetPitch());
    // Reached only after the new file has been read, so a failed load leaves the earlier texture
    // in place.
    if (lut.texture)
      g_gpu_device->RecycleTexture(std::move(lut.texture));
    lut.texture = std::move(texture);
    if (!lut.texture)
      return false;
  }

  const Common::Timer timer;
  progress->PushState();
  progress->SetProgressRange(static_cast<u32>(m_passes.size()));
  for (size_t i = 0; i < m_passes.size(); i++)
  {
    Pass& pass = m_passes[i];
    progress->SetProgressValue(static_cast<u32>(i));
    progress->FormatStatusText("Compiling {} (pass {} of {})...", m_name, i + 1, m_passes.size());
    std::unique_ptr<GPUShader> vs = g_gpu_device->CreateShader(GPUShaderStage::Vertex, GPUShaderLanguage::GLSLVK,
                                                               pass.vertex_source, &error, "main");
    // The fragment stage is not tried after a vertex failure, so error still holds the vertex
    // stage's message when it is logged.
    std::unique_ptr<GPUShader> fs = vs ? g_gpu_device->CreateShader(GPUShaderStage::Fragment, GPUShaderLanguage::GLSLVK,
                                                                    pass.fragment_source, &error, "main")
                                       : nullptr;
    if (!vs || !fs)
    {
      ERROR_LOG("{}: pass {} ({}) failed to compile: {}", m_name, i, Path::GetFileName(pass.path),
                error.GetDescription());
      progress->PopState();
      return false;
    }

    const bool last = (i + 1 == m_passes.size());
    // The last pass draws to the caller's target and has to use its format, so its own format
    // setting has no effect. The other pipelines use pass.format, with which Apply creates their
    // output textures.
    pass.pipeline =
        g_gpu_device->CreatePipeline(MakePipelineConfig(last ? format : pass.format, vs.get(), fs.get()), &error);
    if (!pass.pipeline)
    {
      ERROR_LOG("{}: pass {} pipeline failed: {}", m_name, i, error.GetDescription());
      progress->PopState();
      return false;
    }
  }
  progress->PopState();

  const double seconds = timer.GetTimeSeconds();
  if (seconds >= SLOW_SECONDS)
    INFO_LOG("{}: compiled {} passes in {:.1f} s.", m_name, m_passes.size(), seconds);
  m_valid = true;
  m_first_draw = true;
  return true;
}

// Keeps the texture when size and format already fit. Otherwise the old one goes back to the pool
// with its contents, and raw pointers to it must no longer be used. The pointer may be null on
// entry, and it is null after a failure.
bool PostProcessing::SlangShader::EnsureTexture(std::unique_ptr<GPUTexture>& texture, u32 width, u32 height,
                                                GPUTexture::Format format)
{
  if (texture && texture->GetWidth() == width && texture->GetHeight() == height && texture->GetFormat() == format)
    return true;

  if (texture)
    g_gpu_device->RecycleTexture(std::move(texture));
  texture = g_gpu_device->FetchTexture(width, height, 1, 1, 1, GPUTexture::Type::RenderTarget, format, nullptr, 0);
  if (!texture)
  {
    ERROR_LOG("{}: failed to create {}x{} texture.", m_name, width, height);
    return false;
  }
  // No pixels were handed to FetchTexture, so the clear gives the texture known contents before
  // its first use.
  g_gpu_device->ClearRenderTarget(texture.get(), 0);
  return true;
}

// Draws the part of the input inside rect into m_original_texture, scaled to width by height,
// which makes this frame's Original. The rectangle is measured in an input of input_width by
// input_height pixels, and both must be nonzero as they are divisors. An output size of 0 is
// raised to 1.
bool PostProcessing::SlangShader::CropOriginal(GPUTexture* input, GSVector4i rect, u32 input_width, u32 input_height,
                                               u32 width, u32 height)
{
  width = std::max(width, 1u);
  height = std::max(height, 1u);
  if (!EnsureTexture(m_original_texture, width, height, GPUTexture::Format::RGBA8))
    return false;

  // The rectangle counts rows from the top, while a texture with a lower-left origin counts them
  // from the bottom, so it is turned over within the input's height.
  if (g_gpu_device->UsesLowerLeftOrigin())
    rect = GPUDevice::FlipToLowerLeft(rect, static_cast<s32>(input_height));

  g_gpu_device->SetRenderTarget(m_original_texture.get());
  g_gpu_device->SetPipeline(m_crop_pipeline.get());
  g_gpu_device->SetTextureSampler(0, input, g_gpu_device->GetNearestSampler());
  // The other slots may still hold the last frame's Original, which is the target now.
  for (u32 slot = 1; slot < GPUDevice::MAX_TEXTURE_SAMPLERS; slot++)
    g_gpu_device->SetTextureSampler(slot, nullptr, nullptr);
  g_gpu_device->SetViewportAndScissor(0, 0, static_cast<s32>(width), static_cast<s32>(height));

  const float iw = static_cast<float>(input_width), ih = static_cast<float>(input_height);
  // The rectangle as fractions of the input, then clip_scale. For a 1920 wide input and a
  // rectangle from 240 to 1680, u runs from 0.125 to 0.875. With an Original 320 wide, each pixel
  // spans 4.5 input columns, and nearest sampling starts at 240 + 2.25, in column 242.
  const float uniforms[8] = {static_cast<float>(rect.left) / iw,
                             static_cast<float>(rect.top) / ih,
                             static_cast<float>(rect.right) / iw,
                             static_cast<float>(rect.bottom) / ih,
                             1.0f,
                             VerticalSign(g_gpu_device->GetRenderAPI()),
                             0.0f,
                             0.0f};
  void* map = g_gpu_device->MapUniformBuffer(sizeof(uniforms));
  std::memcpy(map, uniforms, sizeof(uniforms));
  g_gpu_device->UnmapUniformBuffer(sizeof(uniforms));

  g_gpu_device->Draw(3, 0);
  m_original_texture->MakeReadyForSampling();
  return true;
}

// Finds the texture a reference means in the current frame, so the result holds only until the
// next swap, resize or history step. Source depends on the pass: pass 0 reads the cropped
// Original, pass 3 the output of pass 2. A texture that does not exist yet, such as feedback in
// the first frame, is replaced by the dummy texture.
GPUTexture* PostProcessing::SlangShader::GetTexture(const TextureRef& ref, u32 pass_index) const
{
  GPUTexture* texture = nullptr;
  switch (ref.kind)
  {
  case TextureKind::Original:
    texture = m_original_texture.get();
    break;
  case TextureKind::Source:
    texture = (pass_index == 0) ? m_original_texture.get() : m_passes[pass_index - 1].output_texture.get();
    break;
  case TextureKind::OriginalHistory:
    // Entry 0 is the previous frame, so history N sits at N - 1. Until N frames have been kept,
    // the current Original is used instead: with two kept, OriginalHistory3 gives the Original.
    texture =
        (m_original_history.size() >= ref.index) ? m_original_history[ref.index - 1].get() : m_original_texture.get();
    break;
  case TextureKind::PassOutput:
    texture = (ref.index < m_passes.size()) ? m_passes[ref.index].output_texture.get() : nullptr;
    break;
  case TextureKind::PassFeedback:
    texture = (ref.index < m_passes.size()) ? m_passes[ref.index].feedback_texture.get() : nullptr;
    break;
  case TextureKind::Lut:
    texture = (ref.index < m_luts.size()) ? m_luts[ref.index].texture.get() : nullptr;
    break;
  }
  return texture ? texture : PostProcessing::GetDummyTexture();
}

// Writes one pass's values at the offsets found by ProcessPassSource; buffer has to hold
// pass.uniforms_size bytes. Apply calls it after it has sized the pass's output, since texture
// sizes are read from the textures of this frame.
void PostProcessing::SlangShader::FillUniforms(const Pass& pass, u32 pass_index, void* buffer, u32 output_width,
                                               u32 output_height, const GSVector4i& final_rect) const
{
  u8* const out = static_cast<u8*>(buffer);
  // Unknown members and the gaps left by alignment are not written below, so without this they
  // would show whatever the mapped memory held.
  std::memset(out, 0, pass.uniforms_size);

  const float g = g_gpu_device ? VerticalSign(g_gpu_device->GetRenderAPI()) : 1.0f;
  const auto size_values = [](float w, float h, float* values)
  {
    // A size goes out with its reciprocals, so that shaders can multiply to step by a pixel: 320
    // by 240 gives 320, 240, 0.003125 and about 0.004167.
    values[0] = w;
    values[1] = h;
    values[2] = 1.0f / w;
    values[3] = 1.0f / h;
    return 4u;
  };

  for (const Uniform& uniform : pass.uniforms)
  {
    float values[16] = {};
    u32 count = 0;
    switch (uniform.kind)
    {
    case UniformKind::MVP:
    {
      // Stored column by column, it turns x into 2x - 1 and y into g * (2y - 1). The vertices
      // (0,0), (2,0) and (0,2) land on (-1,-1), (3,-1) and (-1,3) when g is 1, and on the same
      // points with y negated when g is -1.
      const float mvp[16] = {2.0f, 0.0f, 0.0f, 0.0f, 0.0f,  2.0f * g, 0.0f, 0.0f,
                             0.0f, 0.0f, 1.0f, 0.0f, -1.0f, -g,       0.0f, 1.0f};
      std::memcpy(values, mvp, sizeof(mvp));
      count = 16;
    }
    break;
    case UniformKind::OutputSize:
      count = size_values(static_cast<float>(output_width), static_cast<float>(output_height), values);
      break;
    case UniformKind::FinalViewportSize:
      count = size_values(static_cast<float>(final_rect.right - final_rect.left),
                          static_cast<float>(final_rect.bottom - final_rect.top), values);
      break;
    case UniformKind::FrameCount:
      // With a frame_count_mod of 60, frame 125 is passed on as 5.
      values[0] =
          static_cast<float>((pass.frame_count_mod != 0) ? (m_frame_count % pass.frame_count_mod) : m_frame_count);
      count = 1;
      break;
    case UniformKind::FrameDirection:
      values[0] = 1.0f;
      count = 1;
      break;
    case UniformKind::TextureSize:
    {
      const GPUTexture* texture = GetTexture(uniform.texture, pass_index);
      count = size_values(texture ? static_cast<float>(texture->GetWidth()) : 1.0f,
                          texture ? static_cast<float>(texture->GetHeight()) : 1.0f, values);
    }
    break;
    case UniformKind::Parameter:
      values[0] =
          (uniform.option_index < m_options.size()) ? m_options[uniform.option_index].value[0].float_value : 0.0f;
      count = 1;
      break;
    }

    // The shader may declare fewer components than the value has, such as a vec2 SourceSize.
    // Writing all four would run into the next member. Components declared beyond the value stay
    // zero.
    count = std::min(count, uniform.components);
    for (u32 i = 0; i < count; i++)
    {
      if (uniform.is_integer)
      {
        // An int, uint or bool member needs integer bits. The float 5.0 copied unchanged would be
        // read as 1084227584. Components lie 4 bytes apart in every supported type, mat4 included,
        // as its columns are full 16-byte vectors.
        const s32 value = static_cast<s32>(values[i]);
        std::memcpy(out + uniform.offset + i * 4, &value, 4);
      }
      else
      {
        std::memcpy(out + uniform.offset + i * 4, &values[i], 4);
      }
    }
  }
}

// Draws one frame: it crops the input, runs the passes in order and then stores the Original for
// later frames. The picture is expected at final_rect in an input as large as the target. It needs
// the pipelines and luts of a successful CompilePipeline. A false result can come after some of
// the passes have been drawn.
bool PostProcessing::SlangShader::Apply(GPUTexture* input_color, GPUTexture* input_depth, GPUTexture* final_target,
                                        GSVector4i final_rect, s32 orig_width, s32 orig_height, s32 native_width,
                                        s32 native_height, u32 target_width, u32 target_height)
{
  m_frame_count++;
  if (!CropOriginal(input_color, final_rect, target_width, target_height, static_cast<u32>(std::max(orig_width, 0)),
                    static_cast<u32>(std::max(orig_height, 0))))
  {
    return false;
  }

  // The texture drawn last frame becomes the feedback; the older one is drawn over.
  for (Pass& pass : m_passes)
  {
    // Swaps pointers and copies no pixels. In the first frame both are null. In the second, the
    // first frame's picture is the feedback and a new output is made below. From the third on, the
    // two textures take turns.
    if (pass.feedback_used)
      std::swap(pass.output_texture, pass.feedback_texture);
  }

  const bool lower_left = g_gpu_device->UsesLowerLeftOrigin();
  // Only the viewport needs the flipped rectangle. Width and height are the same either way, so
  // FillUniforms is given the original one.
  const GSVector4i last_viewport =
      lower_left ? GPUDevice::FlipToLowerLeft(final_rect, static_cast<s32>(target_height)) : final_rect;
  const u32 final_width = static_cast<u32>(std::max(final_rect.right - final_rect.left, 0));
  const u32 final_height = static_cast<u32>(std::max(final_rect.bottom - final_rect.top, 0));

  // The log is the one place that shows while this thread waits: say so before a long first draw, and what it cost.
  const bool first_draw = std::exchange(m_first_draw, false);
  if (first_draw)
    INFO_LOG("{}: first draw of {} passes; the driver may compile them now.", m_name, m_passes.size());
  const Common::Timer first_draw_timer;

  for (u32 i = 0; i < m_passes.size(); i++)
  {
    Pass& pass = m_passes[i];
    const bool last = (i + 1 == m_passes.size());

    // These stay as they are for the last pass, which covers the final rectangle whatever scale
    // the preset gives it.
    u32 output_width = final_width, output_height = final_height;
    GSVector4i viewport = last_viewport;
    if (!last)
    {
      const GPUTexture* input = (i == 0) ? m_original_texture.get() : m_passes[i - 1].output_texture.get();
      const auto scaled = [](ScaleType type, float factor, u32 input_size, u32 final_size)
      {
        // Rounds to the nearest pixel: a source width of 320 with factor 2.5 gives 800, and a
        // viewport width of 1440 with 0.5 gives 720. Absolute has a base of 1, so the factor is
        // the size itself. A result of 0 becomes 1.
        const float base = (type == ScaleType::Source)
                               ? static_cast<float>(input_size)
                               : ((type == ScaleType::Viewport) ? static_cast<float>(final_size) : 1.0f);
        const u32 size = static_cast<u32>(base * factor + 0.5f);
        return std::max(size, 1u);
      };
      output_width = scaled(pass.scale_type_x, pass.scale_x, input->GetWidth(), final_width);
      output_height = scaled(pass.scale_type_y, pass.scale_y, input->GetHeight(), final_height);
      if (!EnsureTexture(pass.output_texture, output_width, output_height, pass.format))
        return false;
      viewport = GSVector4i(0, 0, static_cast<s32>(output_width), static_cast<s32>(output_height));
    }

    for (const SamplerBinding& sampler : pass.samplers)
      GetTexture(sampler.texture, i)->MakeReadyForSampling();

    if (!last)
    {
      // The passes before the last draw to their own textures, so all of that is done before
      // BeginPresent, which is used only when the caller gave no target.
      g_gpu_device->SetRenderTarget(pass.output_texture.get());
    }
    else if (final_target)
    {
      // Everything outside the final rectangle ends up cleared.
      g_gpu_device->ClearRenderTarget(final_target, 0);
      g_gpu_device->SetRenderTarget(final_target);
    }
    else if (!g_gpu_device->BeginPresent(false, 0xFF000000u))
    {
      return false;
    }

    g_gpu_device->SetPipeline(pass.pipeline.get());
    u32 bound = 0;
    for (const SamplerBinding& sampler : pass.samplers)
    {
      // A lut has the filter and wrap mode of its own preset keys. Any other texture takes those
      // of the pass that reads it, so two passes can filter the same output differently.
      const GPUSampler::Config& config = (sampler.texture.kind == TextureKind::Lut)
                                             ? m_luts[sampler.texture.index].sampler_config
                                             : pass.sampler_config;
      g_gpu_device->SetTextureSampler(sampler.binding, GetTexture(sampler.texture, i),
                                      PostProcessing::GetSampler(config));
      bound |= 1u << sampler.binding;
    }
    // Slots left from an earlier pass may hold this pass's own target.
    for (u32 slot = 0; slot < GPUDevice::MAX_TEXTURE_SAMPLERS; slot++)
    {
      // With bindings 0 and 2 in use, bound is binary 101, and slot 1 and those from 3 on are
      // emptied.
      if (!(bound & (1u << slot)))
        g_gpu_device->SetTextureSampler(slot, nullptr, nullptr);
    }
    g_gpu_device->SetViewportAndScissor(viewport);

    // A pass without uniform members also has no block in its rewritten shaders, so there is
    // nothing to upload.
    if (pass.uniforms_size != 0)
    {
      void* map = g_gpu_device->MapUniformBuffer(pass.uniforms_size);
      FillUniforms(pass, i, map, output_width, output_height, final_rect);
      g_gpu_device->UnmapUniformBuffer(pass.uniforms_size);
    }

    const Common::Timer pass_timer;
    g_gpu_device->Draw(3, 0);
    if (first_draw)
    {
      const double seconds = pass_timer.GetTimeSeconds();
      if (seconds >= SLOW_SECONDS)
        WARNING_LOG("{}: pass {} ({}) took {:.1f} s to draw for the first time.", m_name, i,
                    Path::GetFileName(pass.path), seconds);
    }
    if (!last)
      pass.output_texture->MakeReadyForSampling();
  }
  if (first_draw && first_draw_timer.GetTimeSeconds() >= SLOW_SECONDS)
    WARNING_LOG("{}: the first draw took {:.1f} s.", m_name, first_draw_timer.GetTimeSeconds());

  // The history is updated after the passes have read it; done earlier, OriginalHistory1 would
  // show the current frame and not the previous one.
  if (m_max_history == 0)
    return true;

  std::unique_ptr<GPUTexture> texture;
  // Once the list is full, the oldest entry is taken off the back and written over, so no further
  // texture is needed unless the Original changes its size.
  if (m_original_history.size() >= m_max_history)
  {
    texture = std::move(m_original_history.back());
    m_original_history.pop_back();
  }
  if (!EnsureTexture(texture, m_original_texture->GetWidth(), m_original_texture->GetHeight(),
                     m_original_texture->GetFormat()))
  {
    return false;
  }
  // Copied and not moved, so that m_original_texture stays in place as the crop target of the next
  // frame. The copy goes to the front, where GetTexture expects the latest frame.
  g_gpu_device->CopyTextureRegion(texture.get(), 0, 0, 0, 0, m_original_texture.get(), 0, 0, 0, 0,
                                  m_original_texture->GetWidth(), m_original_texture->GetHeight());
  m_original_history.push_front(std::move(texture));
  return true;
}
