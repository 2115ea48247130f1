// Netplay's overlays: the status box, the column of recent messages and the chat window, drawn each frame of a
// session. The messages and the chat state belong to the session layer (services/netplay_private.h).
#include "util/imgui/imgui_manager.h"

#include "core/services/netplay.h"
#include "core/services/netplay_private.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <optional>
#include <string>

namespace
{

// The text over its shadow one scaled pixel down and right; alpha fades both (1 is opaque).
void AddShadowedText(ImDrawList* dl, ImFont* font, const ImVec2& pos, float scale, float alpha, const char* text)
{
  // At full alpha the shadow gets 100 of 255, fainter than the text. Alpha has to lie within 0 to
  // 1 for both products to fit a byte.
  dl->AddText(font, font->FontSize, ImVec2(pos.x + scale, pos.y + scale),
              IM_COL32(0, 0, 0, static_cast<u8>(alpha * 100.0f)), text);
  dl->AddText(font, font->FontSize, pos, IM_COL32(255, 255, 255, static_cast<u8>(alpha * 255.0f)), text);
}

// Newest at the bottom, just above the status box; each fades out over its last two seconds.
void DrawMessages(ImDrawList* dl, ImFont* font, float scale, float height)
{
  auto& messages = Netplay::Internal::GetOverlayState().messages;
  if (messages.empty())
    return;

  const Common::Timer::Value now = Netplay::Internal::Now();
  // The second member is the time a message ends. Dropping the ended ones first leaves a positive
  // time for the subtraction in the loop, and so an alpha within range.
  std::erase_if(messages, [now](const auto& m) { return m.second <= now; });
  const float font_size = font->FontSize;
  // DrawStatus starts 110 scaled pixels above the bottom; the lowest message starts one text line
  // and 5 pixels higher. With height 1080, scale 1 and a 15 pixel font that is 950 against 970.
  // The two offsets have to change together.
  float y = height - 10.0f * scale - 100.0f * scale - font_size - 5.0f * scale;
  const float x = 10.0f * scale;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it)
  {
    const double left = Common::Timer::ConvertValueToSeconds(it->second - now);
    // 3 seconds left gives 1.5, capped to 1; half a second gives 0.25.
    const float alpha = std::min(1.0f, static_cast<float>(left) * 0.5f);
    AddShadowedText(dl, font, ImVec2(x, y), scale, alpha, it->first.c_str());
    y -= font->CalcTextSizeA(font_size, FLT_MAX, 0.0f, it->first.c_str()).y + 2.0f * scale;
  }
}

void DrawStatus(ImDrawList* dl, ImFont* font, float scale, float height)
{
  std::string status = fmt::format("Ping: {}\n", Netplay::GetPing());
  if (const std::optional<u16> code = Netplay::GetHostedSessionCode(); code.has_value())
    status += fmt::format("Session Code: {}\n", code.value());
  AddShadowedText(dl, font, ImVec2(10.0f * scale, height - 10.0f * scale - 100.0f * scale), scale, 1.0f,
                  status.c_str());
}

void DrawChatWindow(float scale)
{
  Netplay::Internal::OverlayState& state = Netplay::Internal::GetOverlayState();
  // The opening flag is a request for one frame: it opens the popup and is dropped at the end,
  // while the open flag lasts until a key closes the window.
  if (state.chat_dialog_opening)
  {
    ImGui::OpenPopup("Netplay Chat");
    state.chat_dialog_open = true;
  }
  if (!state.chat_dialog_open)
  {
    state.chat_dialog_opening = false;
    return;
  }

  bool close = false;
  // Keys are read before the input field runs, so Backspace tests the text as the last frame left
  // it: the press that erases the final letter keeps the window, and the next one closes it. Enter
  // on an empty line closes without sending.
  if (ImGui::IsKeyPressed(ImGuiKey_Enter, true) || ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, true))
  {
    if (!state.chat_message.empty())
      Netplay::SendChatMessage(state.chat_message);
    close = true;
  }
  else if (ImGui::IsKeyPressed(ImGuiKey_Backspace, true) && state.chat_message.empty())
  {
    close = true;
  }
  else if (ImGui::IsKeyPressed(ImGuiKey_Escape, true))
  {
    close = true;
  }

  const ImVec2 size(600.0f * scale, 60.0f * scale);
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowSize(size, ImGuiCond_Always);
  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowFocus();
  if (ImGui::BeginPopupModal("Netplay Chat", nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove))
  {
    ImGui::SetNextItemWidth(size.x - ImGui::GetStyle().WindowPadding.x * 2.0f);
    // Applies to the next widget, so it has to stay directly before the input field.
    ImGui::SetKeyboardFocusHere();
    ImGui::InputText("##chatmsg", &state.chat_message);
    // Only works between begin and end of the popup, hence the flag carried down from the key
    // checks.
    if (close)
      ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }

  if (close)
  {
    state.chat_message.clear();
    state.chat_dialog_open = false;
  }
  state.chat_dialog_opening = false;
}

} // namespace

void Netplay::RenderOverlays()
{
  if (!IsActive() || !ImGui::GetCurrentContext())
    return;

  const float scale = ImGuiManager::GetGlobalScale();
  ImFont* font = ImGuiManager::GetFixedFont();
  if (!font)
    return;
  const float height = ImGui::GetIO().DisplaySize.y;
  // This list is painted behind the windows, so messages and status do not cover the chat.
  ImDrawList* dl = ImGui::GetBackgroundDrawList();

  DrawMessages(dl, font, scale, height);
  DrawStatus(dl, font, scale, height);
  DrawChatWindow(scale);
}
