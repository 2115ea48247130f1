/*
 * Turns settings text into option values and keeps them in the list that the derived stage kinds
 * share. A derived stage fills m_options first; LoadOptions then sets the values from a settings
 * section and calls the virtual OnOptionChanged for those that really differ. A value is four
 * 32-bit words whatever its type, so comparing and copying work on raw bits. TakeOptions hands the
 * list over and leaves it empty, after which the lookups by name find nothing.
 */
#include "util/postprocessing/postprocessing_shader.h"

#include "common/log.h"
#include "common/settings_interface.h"

#include <cctype>
#include <charconv>
#include <cstring>

LOG_CHANNEL(PostProcessing);

namespace
{
bool IsSpace(char ch)
{
  // std::isspace is undefined for negative values other than EOF, so a char above 0x7F has to go
  // through unsigned char first.
  return std::isspace(static_cast<unsigned char>(ch)) != 0;
}

// Splits at commas into at most four components, each parsed by the callable; unparsable components count as zero.
template<typename F>
u32 ParseVector(std::string_view text, PostProcessing::ShaderOption::ValueVector* out, const F& parse)
{
  u32 count = 0;
  size_t pos = 0;
  while (count < PostProcessing::ShaderOption::MAX_VECTOR_COMPONENTS)
  {
    while (pos < text.size() && IsSpace(text[pos]))
      pos++;
    if (pos >= text.size())
      break;

    // With "1, 2.5" the first round parses "1" and moves past the comma, the next skips the blank
    // and parses "2.5", for a count of 2. The empty middle component of "1,,3" counts and becomes
    // zero, while the trailing comma of "1," adds nothing.
    const size_t end = text.find(',', pos);
    const std::string_view component =
        text.substr(pos, (end == std::string_view::npos) ? (text.size() - pos) : (end - pos));
    parse(component, &(*out)[count]);
    count++;

    if (end == std::string_view::npos)
      break;
    pos = end + 1;
  }

  // The tail is cleared too because LoadOptions compares the full array, not just the components
  // the option uses.
  for (u32 i = count; i < PostProcessing::ShaderOption::MAX_VECTOR_COMPONENTS; i++)
    (*out)[i].int_value = 0;
  return count;
}
} // namespace

u32 PostProcessing::ShaderOption::ParseFloatVector(std::string_view text, ValueVector* out)
{
  return ParseVector(text, out,
                     [](std::string_view component, Value* value)
                     {
                       float parsed = 0.0f;
                       const std::from_chars_result res =
                           std::from_chars(component.data(), component.data() + component.size(), parsed);
                       // from_chars stops at the first character it can't use, so "0.5abc" reads
                       // as 0.5; a component with no leading number, or one out of range, ends as
                       // zero.
                       value->float_value = (res.ec == std::errc()) ? parsed : 0.0f;
                     });
}

u32 PostProcessing::ShaderOption::ParseIntVector(std::string_view text, ValueVector* out)
{
  return ParseVector(text, out,
                     [](std::string_view component, Value* value)
                     {
                       s32 parsed = 0;
                       const std::from_chars_result res =
                           std::from_chars(component.data(), component.data() + component.size(), parsed, 10);
                       value->int_value = (res.ec == std::errc()) ? parsed : 0;
                     });
}

PostProcessing::Shader::Shader() = default;

PostProcessing::Shader::Shader(std::string name) : m_name(std::move(name)) {}

PostProcessing::Shader::~Shader() = default;

void PostProcessing::Shader::OnOptionChanged(const ShaderOption& option) {}

void PostProcessing::Shader::LoadOptions(const SettingsInterface& si, const char* section)
{
  for (ShaderOption& option : m_options)
  {
    if (option.type == ShaderOption::Type::Bool)
    {
      bool new_state;
      if (!si.GetBoolValue(section, option.name.c_str(), &new_state))
        new_state = (option.default_value[0].int_value != 0);
      if (new_state != (option.value[0].int_value != 0))
      {
        option.value[0].int_value = new_state ? 1 : 0;
        OnOptionChanged(option);
      }
      continue;
    }

    ShaderOption::ValueVector value = option.default_value;
    std::string text;
    if (si.GetStringValue(section, option.name.c_str(), &text))
    {
      const u32 count = (option.type == ShaderOption::Type::Int) ? ShaderOption::ParseIntVector(text, &value)
                                                                 : ShaderOption::ParseFloatVector(text, &value);
      // The parser has already zeroed what the text did not supply: "1" for a two-component option
      // gives 1 and 0, not 1 and the second default.
      if (count != option.vector_size)
      {
        WARNING_LOG("Only got {} of {} elements for '{}' in config section {}.", count, option.vector_size, option.name,
                    section);
      }
    }

    // A bitwise comparison fits both members of the union. It sees 0.0 and -0.0 as different,
    // which costs no more than one extra notification.
    if (std::memcmp(value.data(), option.value.data(), sizeof(value)) != 0)
    {
      option.value = value;
      OnOptionChanged(option);
    }
  }
}

std::vector<PostProcessing::ShaderOption> PostProcessing::Shader::TakeOptions()
{
  return std::move(m_options);
}

const PostProcessing::ShaderOption* PostProcessing::Shader::GetOptionByName(std::string_view name) const
{
  for (const ShaderOption& option : m_options)
  {
    if (option.name == name)
      return &option;
  }
  return nullptr;
}

PostProcessing::ShaderOption* PostProcessing::Shader::GetOptionByName(std::string_view name)
{
  for (ShaderOption& option : m_options)
  {
    if (option.name == name)
      return &option;
  }
  return nullptr;
}

void PostProcessing::Shader::ParseKeyValue(std::string_view line, std::string_view* key, std::string_view* value)
{
  size_t pos = 0;
  while (pos < line.size() && IsSpace(line[pos]))
    pos++;
  if (pos == line.size())
    return;

  const size_t key_start = pos;
  while (pos < line.size() && !IsSpace(line[pos]) && line[pos] != '=')
    pos++;
  const size_t key_end = pos;
  if (key_start == key_end || pos == line.size())
    return;

  while (pos < line.size() && IsSpace(line[pos]))
    pos++;
  // Blanks may stand before the equals sign but a second word may not: "a b = 1" stops here with
  // both outputs untouched.
  if (pos == line.size() || line[pos] != '=')
    return;
  pos++;
  while (pos < line.size() && IsSpace(line[pos]))
    pos++;

  size_t value_end = line.size();
  while (value_end > pos && IsSpace(line[value_end - 1]))
    value_end--;
  if (value_end == pos)
    return;

  *key = line.substr(key_start, key_end - key_start);
  *value = line.substr(pos, value_end - pos);
}
