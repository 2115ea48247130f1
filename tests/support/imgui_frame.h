#pragma once

#include "support/temp_dir.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

// Draws one frame of Dear ImGui with no display behind it and returns the number of vertices it produced.
template<typename F>
int DrawHeadlessImGuiFrame(F&& draw)
{
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1280.0f, 1024.0f);
  io.DeltaTime = 1.0f / 60.0f;
  io.Fonts->AddFontDefault();
  io.Fonts->Build();

  ImGui::NewFrame();
  draw();
  ImGui::Render();
  const int vertices = ImGui::GetDrawData()->TotalVtxCount;
  ImGui::DestroyContext(context);
  return vertices;
}

// Draws one headless frame and returns the text its windows wrote, one line per row of items, through ImGui's own
// text log (which also takes items outside a window's visible area). The log goes to a file: a buffer log is
// emptied when the first window ends.
template<typename F>
std::string CaptureHeadlessImGuiText(F&& draw)
{
  TempDir dir;
  const std::string path = dir.Join("imgui_log.txt");
  DrawHeadlessImGuiFrame(
      [&]()
      {
        ImGui::LogToFile(-1, path.c_str());
        draw();
        ImGui::LogFinish();
      });
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A Dear ImGui context with no display behind it that lives across frames, for tests that drive widgets through
// ImGui's IO (display size, frame time, keys, gamepad, mouse) and read what they drew from the draw lists. Plain
// fills keep one vertex per corner, so a filled rectangle is the bounds of its vertices.
class HeadlessImGuiContext
{
public:
  // Extra fonts are DejaVu Sans at these pixel sizes, after ImGui's default font.
  explicit HeadlessImGuiContext(float width = 1280.0f, float height = 720.0f,
                                std::initializer_list<float> font_sizes = {})
  {
    m_context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60.0f;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
    io.Fonts->AddFontDefault();
    for (float size : font_sizes)
      m_fonts.push_back(io.Fonts->AddFontFromFileTTF("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", size));
    io.Fonts->Build();
    ImGui::GetStyle().AntiAliasedFill = false;
    ImGui::GetStyle().AntiAliasedLines = false;
  }

  ~HeadlessImGuiContext()
  {
    if (m_in_frame)
      ImGui::EndFrame();
    ImGui::DestroyContext(m_context);
  }

  HeadlessImGuiContext(const HeadlessImGuiContext&) = delete;
  HeadlessImGuiContext& operator=(const HeadlessImGuiContext&) = delete;

  // The extra fonts in the order given; null when the face could not be read.
  ImFont* GetFont(size_t index) const { return m_fonts.at(index); }

  void BeginFrame(float delta_time = 1.0f / 60.0f)
  {
    ImGui::GetIO().DeltaTime = delta_time;
    ImGui::NewFrame();
    m_in_frame = true;
  }

  void EndFrame()
  {
    ImGui::Render();
    m_in_frame = false;
  }

private:
  ImGuiContext* m_context;
  std::vector<ImFont*> m_fonts;
  bool m_in_frame = false;
};
