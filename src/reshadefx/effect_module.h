/*
 * Describes a compiled effect as plain data: generated code, the resources it declares and the
 * pipeline state of its passes. The module struct is the root; it owns the techniques, each
 * technique owns its passes, and each pass holds its own sampler and storage records. The structs
 * here declare no pointers to each other: they refer to one another by name string or u32 number,
 * so a change to one side must be repeated on the other. Default member values give a record a
 * defined state before anything is filled in.
 */
#pragma once

#include "reshadefx/effect_expression.h"

#include <array>
#include <bit>
#include <string>
#include <unordered_set>
#include <vector>

namespace reshadefx
{

// The numbers are what the parser stores for the source keywords; a numeric literal is stored unchecked, so a
// field may also hold a value outside these lists.
enum class shader_type : u32
{
  vertex = 0,
  pixel = 1,
  compute = 2,
};

enum class texture_type : u32
{
  texture_1d = 1,
  texture_2d = 2,
  texture_3d = 3,
};

enum class texture_format : u32
{
  none = 0,
  r8 = 1,
  r16 = 2,
  r16f = 3,
  r32i = 4,
  r32u = 5,
  r32f = 6,
  rg8 = 7,
  rg16 = 8,
  rg16f = 9,
  rg32f = 10,
  rgba8 = 11,
  rgba16 = 12,
  rgba16f = 13,
  rgba32f = 14,
  rgb10a2 = 15,
};

// One 2-bit field of a sampler's filter code.
enum class filter_mode : u32
{
  // The three fields combine as min << 4 | mag << 2 | mip, so point minification with linear for
  // the other two gives 0x05.
  point = 0,
  linear = 1,
};

// Numbering starts at 1, so a zeroed field matches no enumerator; the same holds for blend_op and
// primitive_topology.
enum class texture_address_mode : u32
{
  wrap = 1,
  mirror = 2,
  clamp = 3,
  border = 4,
};

enum class blend_op : u8
{
  add = 1,
  subtract = 2,
  rev_subtract = 3,
  min = 4,
  max = 5,
};

enum class blend_factor : u8
{
  zero = 0,
  one = 1,
  // From here on each factor is even and its inverse is the next odd number, as with src_alpha 6
  // and inv_src_alpha 7.
  src_color = 2,
  inv_src_color = 3,
  dest_color = 4,
  inv_dest_color = 5,
  src_alpha = 6,
  inv_src_alpha = 7,
  dest_alpha = 8,
  inv_dest_alpha = 9,
};

enum class stencil_op : u8
{
  zero = 0,
  // Zero is a real operation that clears the stencil value, so fields meant to leave it alone must
  // be set to keep explicitly.
  keep = 1,
  replace = 2,
  incr_sat = 3,
  decr_sat = 4,
  invert = 5,
  incr = 6,
  decr = 7,
};

// The values work as bits: less is 1, equal is 2, greater is 4. Combined tests are their sums, so
// less_equal is 1 + 2 = 3, not_equal is 1 + 4 = 5 and always is 7.
enum class stencil_func : u8
{
  never = 0,
  less = 1,
  equal = 2,
  less_equal = 3,
  greater = 4,
  not_equal = 5,
  greater_equal = 6,
  always = 7,
};

enum class primitive_topology : u8
{
  point_list = 1,
  line_list = 2,
  line_strip = 3,
  triangle_list = 4,
  triangle_strip = 5,
};

struct annotation
{
  reshadefx::type type = {};
  std::string name;
  constant value;
};

struct entry_point
{
  std::string name;
  shader_type type = shader_type::vertex;
};

struct texture_info
{
  u32 id = 0;
  u32 binding = 0;
  std::string name;
  std::string semantic;
  std::string unique_name;
  std::vector<annotation> annotations;
  texture_type type = texture_type::texture_2d;
  u32 width = 1;
  u32 height = 1;
  u16 depth = 1;
  u16 levels = 1;
  texture_format format = texture_format::rgba8;
  bool render_target = false;
  bool storage_access = false;
};

struct sampler_info
{
  u32 id = 0;
  u32 binding = 0;
  u32 texture_binding = 0;
  std::string name;
  reshadefx::type type = {};
  std::string unique_name;
  std::string texture_name;
  std::vector<annotation> annotations;
  // Bits 4-5 minification, 2-3 magnification, 0-1 mipmap filter: linear in all three.
  u32 filter = 0x15;
  texture_address_mode address_u = texture_address_mode::clamp;
  texture_address_mode address_v = texture_address_mode::clamp;
  texture_address_mode address_w = texture_address_mode::clamp;
  // The bit patterns are the lowest and highest finite floats, about -3.4e38 and 3.4e38, so the
  // default range does not restrict the level of detail.
  float min_lod = std::bit_cast<float>(0xFF7FFFFFu);
  float max_lod = std::bit_cast<float>(0x7F7FFFFFu);
  float lod_bias = 0.0f;
  bool srgb = false;
};

struct storage_info
{
  u32 id = 0;
  u32 binding = 0;
  std::string name;
  reshadefx::type type = {};
  std::string unique_name;
  std::string texture_name;
  u16 level = 0;
};

struct uniform_info
{
  std::string name;
  reshadefx::type type = {};
  u32 size = 0;
  u32 offset = 0;
  std::vector<annotation> annotations;
  // Needed because initializer_value exists either way and cannot itself show whether one was
  // given.
  bool has_initializer_value = false;
  constant initializer_value;
};

// A struct member or a function parameter.
struct struct_member_info
{
  reshadefx::type type = {};
  std::string name;
  std::string semantic;
  reshadefx::location location;
  u32 definition = 0;
};

struct struct_info
{
  std::string name;
  std::string unique_name;
  std::vector<struct_member_info> member_list;
  u32 definition = 0;
};

struct function_info
{
  u32 id = 0;
  std::string name;
  std::string unique_name;
  reshadefx::type return_type = {};
  std::string return_semantic;
  std::vector<struct_member_info> parameter_list;
  // A set keeps one entry however often a number is inserted, but its iteration order is
  // unspecified; sort before deriving output from it.
  std::unordered_set<u32> referenced_samplers;
  std::unordered_set<u32> referenced_storages;
};

// Members marked per target hold one value for each render target slot 0 to 7.
struct pass_info
{
  // Raising this would leave the added color_write_mask entries at 0, because that list is written
  // out by hand, while the arrays built by filled() adapt.
  static constexpr size_t TARGETS = 8;

  std::string name;
  std::array<std::string, TARGETS> render_target_names;
  std::string vertex_shader;
  std::string pixel_shader;
  std::string compute_shader;
  bool generate_mipmaps = true;
  bool clear_render_targets = false;
  bool srgb_write_enable = false;
  std::array<bool, TARGETS> blend_enable = {};
  bool stencil_enable = false;
  std::array<u8, TARGETS> color_write_mask = {0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F};
  u8 stencil_read_mask = 0xFF;
  u8 stencil_write_mask = 0xFF;
  // The type is qualified because the member has the same name. With add, one and zero, blending
  // yields source * 1 + destination * 0, the source unchanged.
  std::array<reshadefx::blend_op, TARGETS> blend_op = filled(reshadefx::blend_op::add);
  std::array<reshadefx::blend_op, TARGETS> blend_op_alpha = filled(reshadefx::blend_op::add);
  std::array<blend_factor, TARGETS> src_blend = filled(blend_factor::one);
  std::array<blend_factor, TARGETS> dest_blend = filled(blend_factor::zero);
  std::array<blend_factor, TARGETS> src_blend_alpha = filled(blend_factor::one);
  std::array<blend_factor, TARGETS> dest_blend_alpha = filled(blend_factor::zero);
  reshadefx::stencil_func stencil_func = reshadefx::stencil_func::always;
  u32 stencil_ref = 0;
  stencil_op stencil_pass_op = stencil_op::keep;
  stencil_op stencil_fail_op = stencil_op::keep;
  stencil_op stencil_depth_fail_op = stencil_op::keep;
  u32 vertex_count = 3;
  reshadefx::primitive_topology primitive_topology = reshadefx::primitive_topology::triangle_list;
  u32 width = 0;
  u32 height = 0;
  u32 depth = 1;
  // These are separate copies, so editing a sampler in the module's list does not change the one
  // here.
  std::vector<sampler_info> samplers;
  std::vector<storage_info> storages;

private:
  // Sets every slot, whereas a braced list with one value would zero the other seven, and 0 is not
  // a valid blend_op.
  template<typename T>
  static constexpr std::array<T, TARGETS> filled(T value)
  {
    std::array<T, TARGETS> result;
    result.fill(value);
    return result;
  }
};

struct technique_info
{
  std::string name;
  std::vector<pass_info> passes;
  std::vector<annotation> annotations;
};

// The compiled effect, handed to the post-processing chain.
struct module
{
  // Take the length from size(); a vector adds no terminating NUL.
  std::vector<char> code;
  std::vector<entry_point> entry_points;
  std::vector<texture_info> textures;
  std::vector<sampler_info> samplers;
  std::vector<storage_info> storages;
  std::vector<uniform_info> uniforms;
  std::vector<uniform_info> spec_constants;
  std::vector<technique_info> techniques;
  u32 total_uniform_size = 0;
  u32 num_sampler_bindings = 0;
  u32 num_storage_bindings = 0;
};

} // namespace reshadefx
