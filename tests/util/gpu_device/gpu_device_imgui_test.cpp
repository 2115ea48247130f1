// Drawing Dear ImGui's draw lists and keeping its font atlas on the device.

#include "util/gpu_device/gpu_device.h"
#include "util/gpu_device/shadergen.h"

#include "support/fake_gpu_device.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <string>

namespace
{

// Gives each test its own ImGui context and one hand-built draw list. Tests call MakeDevice, add
// their commands with AddCommand, and pass the result of MakeDrawData to RenderImGui.
class ImGuiDrawTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_context = ImGui::CreateContext();
    // A null name keeps ImGui from reading or writing its settings file, so no state carries over
    // between runs.
    ImGui::GetIO().IniFilename = nullptr;
  }

  void TearDown() override
  {
    // The capabilities and the device are global and would otherwise reach the next test. The
    // device goes first, while the ImGui context still exists.
    ShaderGen::SetGLCapabilities({});
    g_gpu_device.reset();
    ImGui::DestroyContext(m_context);
  }

  // The device is owned by g_gpu_device; the returned pointer is borrowed and valid until
  // TearDown. For OpenGL the capabilities are set before Create, which already generates the UI
  // shaders. The calls made during creation are then cleared, so a test sees only what it caused
  // itself.
  FakeGPUDevice* MakeDevice(RenderAPI api)
  {
    if (api == RenderAPI::OpenGL)
    {
      ShaderGen::GLCapabilities caps;
      caps.gl_3_2 = true;
      caps.shading_language_version = "3.30";
      ShaderGen::SetGLCapabilities(caps);
    }
    auto device = std::make_unique<FakeGPUDevice>(api);
    FakeGPUDevice* ret = device.get();
    g_gpu_device = std::move(device);
    EXPECT_TRUE(ret->Create("", "", 18, false, GPUVSyncMode::FIFO, false, false, std::nullopt, 0, nullptr));
    ret->calls.clear();
    return ret;
  }

  // One list of four vertices and six indices, with the draw commands a test gives.
  void AddCommand(GPUTexture* texture, ImVec4 clip, u32 elements, u32 index_offset, u32 vertex_offset)
  {
    ImDrawCmd cmd;
    cmd.ClipRect = clip;
    cmd.TextureId = texture;
    cmd.ElemCount = elements;
    cmd.IdxOffset = index_offset;
    cmd.VtxOffset = vertex_offset;
    m_list.CmdBuffer.push_back(cmd);
  }

  ImDrawData* MakeDrawData()
  {
    // The indices wrap around the four vertices as 0, 1, 2, 3, 0, 1, which keeps each one in
    // range.
    m_list.VtxBuffer.resize(4);
    for (int i = 0; i < 4; i++)
      m_list.VtxBuffer[i] = ImDrawVert{ImVec2(float(i), 1.0f), ImVec2(0.5f, 0.5f), 0xFF00FF00u};
    m_list.IdxBuffer.resize(6);
    for (int i = 0; i < 6; i++)
      m_list.IdxBuffer[i] = static_cast<ImDrawIdx>(i % 4);

    m_draw_data.Clear();
    m_draw_data.Valid = true;
    // The draw data holds only a pointer to the fixture's list, so the list must outlive the
    // rendering.
    m_draw_data.CmdLists.push_back(&m_list);
    m_draw_data.CmdListsCount = 1;
    return &m_draw_data;
  }

  std::vector<std::string> DrawCalls(const FakeGPUDevice& device) const
  {
    std::vector<std::string> ret;
    for (const std::string& call : device.calls)
    {
      // rfind with position 0 can match only at the start, which makes this a prefix test. Other
      // recorded calls, such as buffer or pipeline work, are dropped so that the tests don't
      // depend on them.
      if (call.rfind("DrawIndexed", 0) == 0 || call.rfind("SetScissor", 0) == 0 ||
          call.rfind("SetTextureSampler", 0) == 0)
      {
        ret.push_back(call);
      }
    }
    return ret;
  }

  ImGuiContext* m_context = nullptr;
  ImDrawList m_list{ImGui::GetDrawListSharedData()};
  ImDrawData m_draw_data;
};

TEST_F(ImGuiDrawTest, TheProjectionMapsPixelsToTheTarget)
{
  FakeGPUDevice* device = MakeDevice(RenderAPI::Vulkan);
  std::unique_ptr<GPUTexture> tex =
      device->CreateTexture(1, 1, 1, 1, 1, GPUTexture::Type::Texture, GPUTexture::Format::RGBA8, nullptr, 0);
  AddCommand(tex.get(), ImVec4(0, 0, 640, 480), 6, 0, 0);
  device->RenderImGui(MakeDrawData());

  // Written column by column, with the translation in the last four values. Pixel (0, 0) maps to
  // (-1, 1) and pixel (320, 240) to (0, 0); the negative y scale is there because ImGui counts
  // rows downwards. A z of 0 ends up at 0.5.
  static constexpr float expected[16] = {2.0f / 640.0f, 0, 0, 0, 0, -2.0f / 480.0f, 0, 0, 0, 0, 0.5f, 0, -1, 1,
                                         0.5f,          1};
  ASSERT_EQ(device->last_uniforms.size(), 64u);
  float pushed[16];
  std::memcpy(pushed, device->last_uniforms.data(), sizeof(pushed));
  for (int i = 0; i < 16; i++)
    EXPECT_FLOAT_EQ(pushed[i], expected[i]) << i;

  EXPECT_EQ(device->pipeline, device->GetImGuiPipeline());
  EXPECT_EQ(device->viewport, GSVector4i(0, 0, 640, 480));

  // The list's vertices and indices went through the streaming buffers as they are.
  EXPECT_EQ(std::memcmp(device->GetVertexBytes().data(), m_list.VtxBuffer.Data, 4 * sizeof(ImDrawVert)), 0);
  // Index 5 was built as 5 % 4 = 1.
  EXPECT_EQ(device->GetIndices()[5], 1u);
}

TEST_F(ImGuiDrawTest, EmptyCommandsDrawNothingAndEachDrawBindsItsTexture)
{
  FakeGPUDevice* device = MakeDevice(RenderAPI::Vulkan);
  std::unique_ptr<GPUTexture> a =
      device->CreateTexture(1, 1, 1, 1, 1, GPUTexture::Type::Texture, GPUTexture::Format::RGBA8, nullptr, 0);
  std::unique_ptr<GPUTexture> b =
      device->CreateTexture(1, 1, 1, 1, 1, GPUTexture::Type::Texture, GPUTexture::Format::RGBA8, nullptr, 0);
  AddCommand(a.get(), ImVec4(10, 20, 110, 70), 3, 0, 0);
  AddCommand(a.get(), ImVec4(0, 0, 640, 480), 0, 3, 0);   // no elements
  AddCommand(b.get(), ImVec4(50, 10, 50, 100), 3, 3, 0);  // no width
  AddCommand(b.get(), ImVec4(50, 100, 60, 100), 3, 3, 0); // no height
  AddCommand(b.get(), ImVec4(1.5f, 2.7f, 11.2f, 12.9f), 3, 3, 1);
  device->RenderImGui(MakeDrawData());

  // The full-window scissor comes before the first command. The three empty commands leave no
  // trace at all, not even a scissor or a texture binding. In the last command the width is added
  // to the truncated left edge, giving 1 + 9 = 10, where truncating 11.2 directly would give 11.
  EXPECT_EQ(DrawCalls(*device), (std::vector<std::string>{
                                    "SetScissor(0,0,640,480)",
                                    "SetScissor(10,20,110,70)",
                                    "SetTextureSampler(0, texture, linear)",
                                    "DrawIndexed(3, 0, 0)",
                                    // each edge truncated on its own: width (int)9.7 = 9, height (int)10.2 = 10
                                    "SetScissor(1,2,10,12)",
                                    "SetTextureSampler(0, texture, linear)",
                                    "DrawIndexed(3, 3, 1)",
                                }));
  // The recorded call says "texture" for either one, so only the bound pointer tells b from a.
  EXPECT_EQ(device->textures[0], b.get());
}

TEST_F(ImGuiDrawTest, NoListsDrawNothing)
{
  FakeGPUDevice* device = MakeDevice(RenderAPI::Vulkan);
  ImDrawData empty;
  device->RenderImGui(&empty);
  device->RenderImGui(nullptr);
  // Neither draw data without lists nor a null pointer may cause a single device call, not even
  // the initial scissor.
  EXPECT_TRUE(device->calls.empty());
}

TEST_F(ImGuiDrawTest, OpenGLScissorsCountRowsFromTheBottom)
{
  FakeGPUDevice* device = MakeDevice(RenderAPI::OpenGL);
  std::unique_ptr<GPUTexture> tex =
      device->CreateTexture(1, 1, 1, 1, 1, GPUTexture::Type::Texture, GPUTexture::Format::RGBA8, nullptr, 0);
  AddCommand(tex.get(), ImVec4(0, 0, 640, 10), 6, 0, 0);
  device->RenderImGui(MakeDrawData());
  // The clip covers rows 0 to 10 from the top of a 480-row window. Counted from the bottom that is
  // 480 - 10 = 470 to 480 - 0 = 480.
  EXPECT_EQ(device->scissor, GSVector4i(0, 470, 640, 480));
}

TEST_F(ImGuiDrawTest, TheFontTextureIsKeptForAnUnchangedAtlasSize)
{
  FakeGPUDevice* device = MakeDevice(RenderAPI::Vulkan);
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->AddFontDefault();
  io.Fonts->Build();

  ASSERT_TRUE(device->UpdateImGuiFontTexture());
  GPUTexture* const first = device->GetImGuiFontTexture();
  ASSERT_NE(first, nullptr);
  // ImGui copies TexID into its draw commands, so it has to name the texture the device currently
  // holds.
  EXPECT_EQ(io.Fonts->TexID, static_cast<ImTextureID>(first));
  int width, height;
  unsigned char* pixels;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  EXPECT_EQ(first->GetWidth(), static_cast<u32>(width));
  EXPECT_EQ(std::memcmp(static_cast<FakeGPUTexture*>(first)->GetBytes().data(), pixels, width * height * 4), 0);

  // The same size again: uploaded into the same texture.
  const u32 created = device->textures_created;
  ASSERT_TRUE(device->UpdateImGuiFontTexture());
  EXPECT_EQ(device->GetImGuiFontTexture(), first);
  EXPECT_EQ(device->textures_created, created);
  // Two calls, two uploads: the pixels are sent again even when the size is unchanged, since the
  // glyphs may differ.
  EXPECT_EQ(static_cast<FakeGPUTexture*>(first)->updates, 2u);

  // Another size: a texture from the pool, and the old one handed back to it.
  io.Fonts->Clear();
  ImFontConfig config;
  // A much larger font makes the atlas outgrow its old size, so the existing texture no longer
  // fits.
  config.SizePixels = 40.0f;
  io.Fonts->AddFontDefault(&config);
  io.Fonts->Build();
  ASSERT_TRUE(device->UpdateImGuiFontTexture());
  EXPECT_NE(device->GetImGuiFontTexture(), first);
  EXPECT_EQ(io.Fonts->TexID, static_cast<ImTextureID>(device->GetImGuiFontTexture()));
  // The pool's one texture is the old one. It is still alive there, so the new texture can't have
  // reused its address and the pointer comparison above is meaningful.
  EXPECT_EQ(device->GetTexturePoolSize(), 1u);
}

TEST_F(ImGuiDrawTest, AFailedFontUploadKeepsTheOldTexture)
{
  FakeGPUDevice* device = MakeDevice(RenderAPI::Vulkan);
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->AddFontDefault();
  io.Fonts->Build();
  ASSERT_TRUE(device->UpdateImGuiFontTexture());
  GPUTexture* const first = device->GetImGuiFontTexture();

  // Both ways to a current texture are blocked: writing into the one in use and creating another.
  // The failure must leave the device's texture and ImGui's TexID as they were, so that drawing
  // can go on with the old atlas.
  static_cast<FakeGPUTexture*>(first)->fail_updates = true;
  device->fail_create_texture = true;
  EXPECT_FALSE(device->UpdateImGuiFontTexture());
  EXPECT_EQ(device->GetImGuiFontTexture(), first);
  EXPECT_EQ(io.Fonts->TexID, static_cast<ImTextureID>(first));
}

} // namespace
