// Dear ImGui from the local prefix: version 1.90 with the FreeType font
// builder, rendering one frame without any window or GPU.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_freetype.h>

// The header is first checked against the linked library, then a context of its own is taken from
// font atlas to draw data on the CPU. The order matters: the atlas is built before NewFrame, and
// Render comes before the draw data is read.
TEST(ImGui, IsVersion190)
{
  EXPECT_GE(IMGUI_VERSION_NUM, 19000);
  EXPECT_LT(IMGUI_VERSION_NUM, 19100);
  // Header and library agree on version and structure layout.
  EXPECT_TRUE(ImGui::DebugCheckVersionAndDataLayout(IMGUI_VERSION, sizeof(ImGuiIO), sizeof(ImGuiStyle), sizeof(ImVec2),
                                                    sizeof(ImVec4), sizeof(ImDrawVert), sizeof(ImDrawIdx)));
}

TEST(ImGui, RendersHeadlessFrameWithFreeTypeFonts)
{
  ImGuiContext* ctx = ImGui::CreateContext();
  ASSERT_NE(ctx, nullptr);
  ImGuiIO& io = ImGui::GetIO();
  // Null names keep ImGui from leaving imgui.ini or a log file in the working directory.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  // No platform backend runs here to fill in the display size and time step that NewFrame reads.
  io.DisplaySize = ImVec2(640.0f, 480.0f);
  io.DeltaTime = 1.0f / 60.0f;

  // Set before Build, which would otherwise pick a builder itself.
  io.Fonts->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  ASSERT_NE(io.Fonts->AddFontDefault(), nullptr);
  ASSERT_TRUE(io.Fonts->Build());
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  ASSERT_NE(pixels, nullptr);
  EXPECT_GT(width, 0);
  EXPECT_GT(height, 0);
  EXPECT_EQ(io.Fonts->FontBuilderIO, ImGuiFreeType::GetBuilderForFreeType());

  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(10.0f, 10.0f));
  ImGui::SetNextWindowSize(ImVec2(200.0f, 100.0f));
  ImGui::Begin("Quellbrook");
  ImGui::TextUnformatted("Hello");
  ImGui::End();
  ImGui::Render();

  // Belongs to the context, so it is read before DestroyContext.
  const ImDrawData* draw = ImGui::GetDrawData();
  ASSERT_NE(draw, nullptr);
  EXPECT_TRUE(draw->Valid);
  EXPECT_GE(draw->CmdListsCount, 1);
  EXPECT_GT(draw->TotalVtxCount, 0);
  EXPECT_GT(draw->TotalIdxCount, 0);
  EXPECT_EQ(draw->DisplaySize.x, 640.0f);
  EXPECT_EQ(draw->DisplaySize.y, 480.0f);

  ImGui::DestroyContext(ctx);
}
