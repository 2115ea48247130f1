#pragma once

#include "support/temp_dir.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <fstream>
#include <iterator>
#include <string>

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
