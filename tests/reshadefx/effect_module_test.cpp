#include "reshadefx/effect_module.h"

#include <gtest/gtest.h>

#include <bit>

using namespace reshadefx;

TEST(EffectModuleRecords, TextureAndSamplerDefaults)
{
  const texture_info texture;
  EXPECT_EQ(texture.type, texture_type::texture_2d);
  EXPECT_EQ(static_cast<u32>(texture.type), 2u);
  EXPECT_EQ(texture.width, 1u);
  EXPECT_EQ(texture.height, 1u);
  EXPECT_EQ(texture.depth, 1u);
  EXPECT_EQ(texture.levels, 1u);
  EXPECT_EQ(static_cast<u32>(texture.format), 11u);
  EXPECT_TRUE(texture.semantic.empty());
  EXPECT_FALSE(texture.render_target);
  EXPECT_FALSE(texture.storage_access);

  const sampler_info sampler;
  EXPECT_EQ(sampler.filter, 0x15u);
  for (texture_address_mode mode : {sampler.address_u, sampler.address_v, sampler.address_w})
    EXPECT_EQ(static_cast<u32>(mode), 3u);
  EXPECT_EQ(std::bit_cast<u32>(sampler.min_lod), 0xFF7FFFFFu);
  EXPECT_EQ(std::bit_cast<u32>(sampler.max_lod), 0x7F7FFFFFu);
  EXPECT_EQ(sampler.lod_bias, 0.0f);
  EXPECT_FALSE(sampler.srgb);

  EXPECT_EQ(storage_info().level, 0u);
  EXPECT_FALSE(uniform_info().has_initializer_value);
  const module m;
  EXPECT_EQ(m.total_uniform_size, 0u);
  EXPECT_EQ(m.num_sampler_bindings, 0u);
  EXPECT_EQ(m.num_storage_bindings, 0u);
}

TEST(EffectModuleRecords, PassDefaults)
{
  const pass_info pass;
  EXPECT_TRUE(pass.name.empty());
  EXPECT_TRUE(pass.vertex_shader.empty());
  EXPECT_TRUE(pass.pixel_shader.empty());
  EXPECT_TRUE(pass.compute_shader.empty());
  EXPECT_TRUE(pass.generate_mipmaps);
  EXPECT_FALSE(pass.clear_render_targets);
  EXPECT_FALSE(pass.srgb_write_enable);
  EXPECT_FALSE(pass.stencil_enable);
  for (size_t i = 0; i < 8; i++)
  {
    EXPECT_TRUE(pass.render_target_names[i].empty()) << i;
    EXPECT_FALSE(pass.blend_enable[i]) << i;
    EXPECT_EQ(pass.color_write_mask[i], 0x0F) << i;
    EXPECT_EQ(static_cast<u8>(pass.blend_op[i]), 1) << i;
    EXPECT_EQ(static_cast<u8>(pass.blend_op_alpha[i]), 1) << i;
    EXPECT_EQ(static_cast<u8>(pass.src_blend[i]), 1) << i;
    EXPECT_EQ(static_cast<u8>(pass.dest_blend[i]), 0) << i;
    EXPECT_EQ(static_cast<u8>(pass.src_blend_alpha[i]), 1) << i;
    EXPECT_EQ(static_cast<u8>(pass.dest_blend_alpha[i]), 0) << i;
  }
  EXPECT_EQ(pass.stencil_read_mask, 0xFF);
  EXPECT_EQ(pass.stencil_write_mask, 0xFF);
  EXPECT_EQ(static_cast<u8>(pass.stencil_func), 7);
  EXPECT_EQ(pass.stencil_ref, 0u);
  EXPECT_EQ(static_cast<u8>(pass.stencil_pass_op), 1);
  EXPECT_EQ(static_cast<u8>(pass.stencil_fail_op), 1);
  EXPECT_EQ(static_cast<u8>(pass.stencil_depth_fail_op), 1);
  EXPECT_EQ(pass.vertex_count, 3u);
  EXPECT_EQ(static_cast<u8>(pass.primitive_topology), 4);
  EXPECT_EQ(pass.width, 0u);
  EXPECT_EQ(pass.height, 0u);
  EXPECT_EQ(pass.depth, 1u);
  EXPECT_TRUE(pass.samplers.empty());
  EXPECT_TRUE(pass.storages.empty());
}

TEST(EffectModuleRecords, EnumerationNumbers)
{
  EXPECT_EQ(static_cast<u32>(shader_type::compute), 2u);
  EXPECT_EQ(static_cast<u32>(texture_format::rgb10a2), 15u);
  EXPECT_EQ(static_cast<u32>(texture_format::r32i), 4u);
  EXPECT_EQ(static_cast<u32>(texture_address_mode::border), 4u);
  EXPECT_EQ(static_cast<u8>(blend_op::max), 5);
  EXPECT_EQ(static_cast<u8>(blend_factor::inv_dest_alpha), 9);
  EXPECT_EQ(static_cast<u8>(stencil_op::decr), 7);
  EXPECT_EQ(static_cast<u8>(stencil_func::greater_equal), 6);
  EXPECT_EQ(static_cast<u8>(primitive_topology::triangle_strip), 5);
}
