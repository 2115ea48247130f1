#pragma once

#include <imgui.h>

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
