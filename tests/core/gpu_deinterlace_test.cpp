/*
 * Runs the deinterlacing and chroma smoothing passes of the GPU on a fake device and compares the
 * calls, uniforms, textures and viewport it recorded with the expected ones. Run shows the same
 * small view of a field texture, empties the call log and deinterlaces; Bindings then reads the
 * inputs of the last pass back out of that log. The GPU keeps its field history from one run to
 * the next, so a result depends on the runs before it until DestroyDeinterlaceTextures drops them.
 */
#include "util/gpu_device.h"

#include "core/gpu.h"
#include "core/settings.h"

#include "support/fake_gpu_device.h"
#include "support/gpu_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// Deinterlacing passes on the fake device: what they bind, what they output and which history they keep.
class GPUDeinterlaceTest : public GPUFixture
{
protected:
  void SetUp() override
  {
    GPUFixture::SetUp();
    auto device = std::make_unique<FakeGPUDevice>();
    // The raw pointer has to be taken before the move hands the device over to g_gpu_device.
    device_ = device.get();
    g_gpu_device = std::move(device);
    Create();
    GPUPipeline::GraphicsConfig config = {};
    gpu->deinterlace_pipeline = device_->CreatePipeline(config, nullptr);
    gpu->deinterlace_extract_pipeline = device_->CreatePipeline(config, nullptr);
    gpu->chroma_smoothing_pipeline = device_->CreatePipeline(config, nullptr);
    // The field is larger than the 40 x 20 view shown from it, so a pass that used the texture
    // size in place of the view would give other numbers. Its format also differs from the RGBA8
    // output.
    field_ = device_->FetchTexture(64, 32, 1, 1, 1, GPUTexture::Type::DynamicTexture, GPUTexture::Format::RGB565);
  }

  void TearDown() override
  {
    // Everything made by the device goes first and the device last, so no texture or pipeline is
    // released after its device.
    g_gpu = nullptr;
    gpu.reset();
    field_.reset();
    g_gpu_device.reset();
    GPUFixture::TearDown();
  }

  // Shows the field texture's 40 x 20 view at (4, 2) and deinterlaces it.
  bool Run(DisplayDeinterlacingMode mode, u32 field = 0, u32 line_skip = 0)
  {
    g_settings.display_deinterlacing_mode = mode;
    gpu->SetDisplayTexture(field_.get(), nullptr, 4, 2, 40, 20);
    // Cleared after SetDisplayTexture, so the log holds just what Deinterlace does.
    device_->calls.clear();
    return gpu->Deinterlace(field, line_skip);
  }

  // The inputs of the last pass, as slot and texture or null.
  std::vector<std::string> Bindings() const
  {
    std::vector<std::string> out;
    for (const std::string& call : device_->calls)
    {
      // Starting again at each SetPipeline drops the slots of an extract pass that ran before the
      // final one. The cut at the last comma removes the third argument, so an entry ends up as
      // "SetTextureSampler(0, texture)".
      if (call == "SetPipeline")
        out.clear();
      else if (call.rfind("SetTextureSampler", 0) == 0)
        out.push_back(call.substr(0, call.rfind(',')) + ")");
    }
    // The index into the list doubles as the slot number, which relies on a pass binding its slots
    // from 0 upwards without gaps.
    for (u32 i = 0; i < out.size(); i++)
      EXPECT_EQ(device_->samplers[i], g_gpu_device->GetNearestSampler());
    return out;
  }

  // Not owned: it dangles once TearDown resets g_gpu_device.
  FakeGPUDevice* device_ = nullptr;
  // The GPU is given the raw pointer, so the field must stay alive while it is the display
  // texture.
  std::unique_ptr<GPUTexture> field_;
};

// Weave and Adaptive put out twice the 20 lines of the field, Blend keeps 20. The new view starts
// at (0, 0), as the output holds just the picture and not the (4, 2) offset of its source.
TEST_F(GPUDeinterlaceTest, OutputHeightPerMode)
{
  struct Case
  {
    DisplayDeinterlacingMode mode;
    s32 height;
  };
  for (const Case& c : {Case{DisplayDeinterlacingMode::Weave, 40}, Case{DisplayDeinterlacingMode::Blend, 20},
                        Case{DisplayDeinterlacingMode::Adaptive, 40}})
  {
    SCOPED_TRACE(static_cast<int>(c.mode));
    // Lets each mode start without the history and the output texture of the mode before, whose
    // height can differ.
    gpu->DestroyDeinterlaceTextures();
    ASSERT_TRUE(Run(c.mode));
    EXPECT_EQ(gpu->display_texture, gpu->deinterlace_texture.get());
    EXPECT_EQ(gpu->display_view.x, 0);
    EXPECT_EQ(gpu->display_view.y, 0);
    EXPECT_EQ(gpu->display_view.width, 40);
    EXPECT_EQ(gpu->display_view.height, c.height);
    EXPECT_EQ(gpu->deinterlace_texture->GetHeight(), c.height);
    EXPECT_EQ(gpu->deinterlace_texture->GetFormat(), GPUTexture::Format::RGBA8);
    EXPECT_TRUE(gpu->deinterlace_texture->IsRenderTarget());
  }
}

TEST_F(GPUDeinterlaceTest, WeavePushesViewFieldAndSkip)
{
  ASSERT_TRUE(Run(DisplayDeinterlacingMode::Weave, 1, 0));
  // Four 32-bit values make 16 bytes; the assertion keeps the memcpy from reading past a shorter
  // buffer.
  ASSERT_EQ(device_->last_uniforms.size(), 16u);
  u32 u[4];
  std::memcpy(u, device_->last_uniforms.data(), sizeof(u));
  // The order is view x, view y, field, line skip. Field 1 and skip 0 differ, so swapping the last
  // two would show.
  EXPECT_EQ(u[0], 4u);
  EXPECT_EQ(u[1], 2u);
  EXPECT_EQ(u[2], 1u);
  EXPECT_EQ(u[3], 0u);
  EXPECT_EQ(Bindings(), std::vector<std::string>{"SetTextureSampler(0, texture)"});
  // Elements 2 and 3 are the right and bottom edges: 40 dots across and 2 x 20 lines down.
  EXPECT_EQ(device_->viewport.S32[2], 40);
  EXPECT_EQ(device_->viewport.S32[3], 40);
}

// After the history is dropped the missing field buffers bind as no texture until enough fields came in.
TEST_F(GPUDeinterlaceTest, HistoryFillsUpAfterItIsDropped)
{
  // Builds the expected list for Bindings: {true, false} becomes "SetTextureSampler(0, texture)"
  // and "SetTextureSampler(1, null)".
  const auto bound = [](std::initializer_list<bool> present)
  {
    std::vector<std::string> out;
    u32 slot = 0;
    for (bool p : present)
      out.push_back(fmt::format("SetTextureSampler({}, {})", slot++, p ? "texture" : "null"));
    return out;
  };

  gpu->DestroyDeinterlaceTextures();
  ASSERT_TRUE(Run(DisplayDeinterlacingMode::Blend));
  EXPECT_EQ(Bindings(), bound({true, false}));
  ASSERT_TRUE(Run(DisplayDeinterlacingMode::Blend));
  EXPECT_EQ(Bindings(), bound({true, true}));
  // Blend cycles through two buffers, so two runs bring the index back to 0.
  EXPECT_EQ(gpu->deinterlace_buffer_index, 0u);

  // Starts the history again, as Adaptive cycles through four buffers and must not count the
  // fields left by Blend.
  gpu->DestroyDeinterlaceTextures();
  EXPECT_EQ(gpu->deinterlace_buffer_index, 0u);
  EXPECT_EQ(gpu->deinterlace_texture, nullptr);
  // Each run adds one field, so the null slots shrink from three to none over four runs. The pass
  // succeeds even while slots are empty.
  for (const auto& present : {bound({true, false, false, false}), bound({true, true, false, false}),
                              bound({true, true, true, false}), bound({true, true, true, true})})
  {
    ASSERT_TRUE(Run(DisplayDeinterlacingMode::Adaptive, 0));
    EXPECT_EQ(Bindings(), present);
  }
  EXPECT_EQ(gpu->deinterlace_buffer_index, 0u);
  ASSERT_EQ(device_->last_uniforms.size(), 8u);
  u32 u[2];
  std::memcpy(u, device_->last_uniforms.data(), sizeof(u));
  EXPECT_EQ(u[0], 0u);
  EXPECT_EQ(u[1], 40u);

  // Adaptive binds the current field first, then the older ones newest first.
  GPUTexture* buffers[4];
  // Remembered before the fifth run. The index has wrapped to 0, so that run puts its field into
  // buffer 0, the oldest, and walking backwards from there gives 0, 3, 2, 1.
  for (u32 i = 0; i < 4; i++)
    buffers[i] = gpu->deinterlace_buffers[i].get();
  ASSERT_TRUE(Run(DisplayDeinterlacingMode::Adaptive, 1));
  EXPECT_EQ(device_->textures[0], buffers[0]);
  EXPECT_EQ(device_->textures[1], buffers[3]);
  EXPECT_EQ(device_->textures[2], buffers[2]);
  EXPECT_EQ(device_->textures[3], buffers[1]);
}

TEST_F(GPUDeinterlaceTest, FieldsAreExtractedThroughTheExtractPass)
{
  // An RGB565 field goes through the extract pass; an RGBA8 one with no line skip is copied.
  ASSERT_TRUE(Run(DisplayDeinterlacingMode::Blend));
  // A 12-byte push marks the extract pass here; Weave pushes 16 bytes and Adaptive 8.
  EXPECT_NE(std::find(device_->calls.begin(), device_->calls.end(), "PushUniformBuffer(12)"), device_->calls.end());

  // Replacing the field frees the old texture. The GPU no longer shows it by now, since the run
  // above made the deinterlaced output the display texture.
  field_ = device_->FetchTexture(64, 32, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  ASSERT_TRUE(Run(DisplayDeinterlacingMode::Blend));
  EXPECT_NE(std::find(device_->calls.begin(), device_->calls.end(), "CopyTextureRegion(40x20)"), device_->calls.end());
}

TEST_F(GPUDeinterlaceTest, DisabledLeavesTheDisplayOrExtracts)
{
  ASSERT_TRUE(Run(DisplayDeinterlacingMode::Disabled, 1, 0));
  EXPECT_EQ(gpu->display_texture, field_.get());
  EXPECT_EQ(gpu->display_view.x, 4);
  EXPECT_EQ(gpu->display_view.height, 20);
  EXPECT_TRUE(device_->calls.empty());

  // With a line skip even Disabled has work to do: the field is extracted into buffer 0 and shown
  // from x 0, still 20 lines high.
  ASSERT_TRUE(Run(DisplayDeinterlacingMode::Disabled, 0, 1));
  EXPECT_EQ(gpu->display_texture, gpu->deinterlace_buffers[0].get());
  EXPECT_EQ(gpu->display_view.x, 0);
  EXPECT_EQ(gpu->display_view.height, 20);

  // A failed extraction in Disabled mode only reports it.
  gpu->DestroyDeinterlaceTextures();
  // The textures just released could be handed out again from the pool, so it is emptied for the
  // creation failure to take effect.
  device_->PurgeTexturePool();
  device_->fail_create_texture = true;
  ASSERT_FALSE(Run(DisplayDeinterlacingMode::Disabled, 0, 1));
  EXPECT_EQ(gpu->display_texture, field_.get());
}

TEST_F(GPUDeinterlaceTest, FailuresLeaveNoDisplay)
{
  device_->fail_create_texture = true;
  for (DisplayDeinterlacingMode mode :
       {DisplayDeinterlacingMode::Weave, DisplayDeinterlacingMode::Blend, DisplayDeinterlacingMode::Adaptive})
  {
    SCOPED_TRACE(static_cast<int>(mode));
    gpu->DestroyDeinterlaceTextures();
    // Run sets the field as the display before it deinterlaces, so a null display texture
    // afterwards means the failure cleared it.
    EXPECT_FALSE(Run(mode));
    EXPECT_EQ(gpu->display_texture, nullptr);
    EXPECT_EQ(gpu->display_view.height, 0);
  }

  // The loop left no display, so the field has to be shown again before smoothing can fail on it.
  gpu->SetDisplayTexture(field_.get(), nullptr, 4, 2, 40, 20);
  EXPECT_FALSE(gpu->ApplyChromaSmoothing());
  EXPECT_EQ(gpu->display_texture, nullptr);
}

TEST_F(GPUDeinterlaceTest, ChromaSmoothingPushesViewAndClamp)
{
  gpu->SetDisplayTexture(field_.get(), nullptr, 4, 2, 40, 20);
  device_->calls.clear();
  ASSERT_TRUE(gpu->ApplyChromaSmoothing());
  EXPECT_EQ(gpu->display_texture, gpu->chroma_smoothing_texture.get());
  EXPECT_EQ(gpu->display_view.width, 40);
  EXPECT_EQ(gpu->display_view.height, 20);
  EXPECT_EQ(gpu->chroma_smoothing_texture->GetWidth(), 40);
  EXPECT_EQ(gpu->chroma_smoothing_texture->GetFormat(), GPUTexture::Format::RGBA8);
  ASSERT_EQ(device_->last_uniforms.size(), 16u);
  u32 u[4];
  std::memcpy(u, device_->last_uniforms.data(), sizeof(u));
  EXPECT_EQ(u[0], 4u);
  EXPECT_EQ(u[1], 2u);
  // The clamp is the last dot inside the view, counted from the view's own corner: 40 - 1 = 39 and
  // 20 - 1 = 19.
  EXPECT_EQ(u[2], 39u);
  EXPECT_EQ(u[3], 19u);
  EXPECT_EQ(Bindings(), std::vector<std::string>{"SetTextureSampler(0, texture)"});
}

// The passes follow the mode and the chroma setting; a mode change drops the history.
TEST_F(GPUDeinterlaceTest, PipelinesFollowTheSettings)
{
  // The pipelines from SetUp are dropped, so that those found later must come from
  // CompileDisplayPipelines.
  gpu->deinterlace_pipeline.reset();
  gpu->deinterlace_extract_pipeline.reset();
  gpu->chroma_smoothing_pipeline.reset();
  g_settings.display_deinterlacing_mode = DisplayDeinterlacingMode::Disabled;
  g_settings.gpu_24bit_chroma_smoothing = false;
  // Leaving out a pipeline the settings don't need still counts as success. The extract pipeline
  // is made even in Disabled mode, which uses it for fields with a line skip.
  ASSERT_TRUE(gpu->CompileDisplayPipelines(false, true, true));
  EXPECT_NE(gpu->deinterlace_extract_pipeline, nullptr);
  EXPECT_EQ(gpu->deinterlace_pipeline, nullptr);
  EXPECT_EQ(gpu->chroma_smoothing_pipeline, nullptr);

  g_settings.display_deinterlacing_mode = DisplayDeinterlacingMode::Blend;
  ASSERT_TRUE(gpu->CompileDisplayPipelines(false, true, false));
  ASSERT_NE(gpu->deinterlace_pipeline, nullptr);
  ASSERT_TRUE(Run(DisplayDeinterlacingMode::Blend));
  ASSERT_NE(gpu->deinterlace_texture, nullptr);
  // UpdateSettings gets the old values to compare with g_settings, so the copy must be taken
  // before the changes.
  const Settings old_settings = g_settings;
  g_settings.display_deinterlacing_mode = DisplayDeinterlacingMode::Adaptive;
  g_settings.gpu_24bit_chroma_smoothing = true;
  gpu->UpdateSettings(old_settings);
  EXPECT_EQ(gpu->deinterlace_texture, nullptr);
  EXPECT_EQ(gpu->deinterlace_buffer_index, 0u);
  EXPECT_NE(gpu->deinterlace_pipeline, nullptr);
  EXPECT_NE(gpu->chroma_smoothing_pipeline, nullptr);
  const auto* fake = static_cast<const FakeGPUPipeline*>(gpu->deinterlace_pipeline.get());
  // Adaptive reads four textures and pushes its uniforms, hence a layout with both.
  EXPECT_EQ(fake->config.layout, GPUPipeline::Layout::MultiTextureAndPushConstants);
}

} // namespace
