/*
 * Draws the sound processor's live registers and voices as a Dear ImGui window, reading them
 * afresh through GetState() on every call and keeping no copy. DrawDebugStateWindow opens the
 * window and runs one drawing function per expanded header, so collapsed sections cost almost
 * nothing. The sections share small helpers that turn flags into bright or grey text and volume
 * levels into percentages. Drawing leaves the emulated state alone; the exception is the button
 * under "Hacks", which changes the running voices through KeyOffAllVoices.
 */
#include "util/imgui/imgui_manager.h"

#include "core/hw/spu.h"
#include "core/hw/spu_private.h"
#include "core/system/host.h"

#include <imgui.h>

#include <array>

// The SPU's debug window.

namespace SPU
{
using Internal::GetState;
} // namespace SPU

namespace SPU
{
namespace
{

// Indexed by RAMTransferMode, so the order must follow that enum.
constexpr std::array<const char*, 4> s_transfer_mode_names = {
    {"Transfer Stopped", "Manual Write", "DMA Write", "DMA Read"}};
// Indexed by ADSRPhase, so a new phase needs its name at the same position here.
constexpr std::array<const char*, 5> s_adsr_phase_names = {{"Off", "Attack", "Decay", "Sustain", "Release"}};

const ImVec4 s_active_colour(1.0f, 1.0f, 1.0f, 1.0f);
const ImVec4 s_inactive_colour(0.4f, 0.4f, 0.4f, 1.0f);

// Leaves the cursor on the same line for the next flag. A row must therefore end with an item
// drawn directly, or whatever follows is appended to it.
void LitText(const char* text, bool lit)
{
  ImGui::TextColored(lit ? s_active_colour : s_inactive_colour, "%s", text);
  ImGui::SameLine();
}

// The two-bit field can only give 0 to 3, which keeps the name lookup in DrawStatus in range. A
// SPUCNT of 0x0020, for example, gives 2, DMAWrite.
RAMTransferMode GetTransferMode()
{
  return static_cast<RAMTransferMode>((GetState().SPUCNT & CNT_RAM_TRANSFER_MODE_MASK) >> CNT_RAM_TRANSFER_MODE_SHIFT);
}

bool IsVoiceNoiseEnabled(u32 i)
{
  return ((GetState().noise_enable_register >> i) & 1u) != 0;
}

// Full scale is 0x7FFF, so 0x4000 shows as 50 and a phase-inverted level of -0x8000 as -100. The
// s32 parameter leaves room for the multiplication by 100.
s32 VolumePercent(s32 level)
{
  return (level * 100) / 0x7FFF;
}

// Moves every sounding voice to release and silences it at once.
void KeyOffAllVoices()
{
  for (Voice& voice : GetState().voices)
  {
    if (voice.adsr_phase == ADSRPhase::Attack || voice.adsr_phase == ADSRPhase::Decay ||
        voice.adsr_phase == ADSRPhase::Sustain)
    {
      voice.adsr_phase = ADSRPhase::Release;
      voice.UpdateADSREnvelope();
    }
    // Cleared after UpdateADSREnvelope so that nothing the update leaves in the counter survives.
    // These two writes also reach voices that are already off or in release.
    voice.adsr_envelope.counter = 0;
    voice.regs.adsr_volume = 0;
  }
}

void DrawStatus()
{
  const u16 cnt = GetState().SPUCNT;
  const u16 stat = GetState().SPUSTAT;
  ImGui::Text("Control: ");
  ImGui::SameLine();
  LitText("SPU Enable", (cnt & CNT_ENABLE) != 0);
  // The register bit means "unmute", so this label lights when the bit is clear.
  LitText("Mute SPU", !(cnt & CNT_UNMUTE));
  LitText("External Audio", (cnt & 0x0002) != 0);
  ImGui::TextColored(s_active_colour, "%s", s_transfer_mode_names[static_cast<u8>(GetTransferMode())]);

  ImGui::Text("Status: ");
  ImGui::SameLine();
  LitText("IRQ9", (stat & STAT_IRQ9_FLAG) != 0);
  LitText("DMA Request", (stat & 0x0080) != 0);
  LitText("DMA Read", (stat & 0x0100) != 0);
  LitText("DMA Write", (stat & 0x0200) != 0);
  LitText("Transfer Busy", (stat & STAT_TRANSFER_BUSY) != 0);
  ImGui::TextColored((stat & STAT_SECOND_HALF_CAPTURE) ? s_active_colour : s_inactive_colour, "Second Capture Buffer");

  // The register counts in units of 8 bytes: 0x0200 stands for RAM address 0x01000.
  ImGui::Text("Interrupt Address: 0x%04X (0x%05X)", GetState().irq_address,
              static_cast<u32>(GetState().irq_address) * 8);
  ImGui::Text("Volume: Left %d%% Right %d%%", VolumePercent(GetState().main_volume_left.current_level),
              VolumePercent(GetState().main_volume_right.current_level));
  ImGui::Text("CD Audio: ");
  ImGui::SameLine();
  LitText("Enable", (GetState().SPUCNT & CNT_CD_AUDIO_ENABLE) != 0);
  ImGui::Text("Left %d%% Right %d%%", VolumePercent(GetState().cd_audio_volume_left),
              VolumePercent(GetState().cd_audio_volume_right));
  ImGui::Text("Transfer FIFO: %u halfwords (%u bytes)", GetState().transfer_fifo.GetSize(),
              GetState().transfer_fifo.GetSize() * 2);
}

void DrawVoices()
{
  static constexpr std::array<const char*, 12> columns = {{"#", "InterpIndex", "SampleIndex", "CurAddr", "StartAddr",
                                                           "RepeatAddr", "SampleRate", "VolLeft", "VolRight",
                                                           "ADSRPhase", "ADSRVol", "ADSRTicks"}};
  // EndTable may only be called when BeginTable returned true, hence the early return without it.
  if (!ImGui::BeginTable("voices", static_cast<int>(columns.size()), ImGuiTableFlags_Borders))
    return;

  for (const char* column : columns)
    ImGui::TableSetupColumn(column);
  ImGui::TableHeadersRow();

  for (u32 i = 0; i < NUM_VOICES; i++)
  {
    const Voice& voice = GetState().voices[i];
    const ImVec4& colour = voice.IsOn() ? s_active_colour : s_inactive_colour;
    ImGui::TableNextRow();
    // Moves to the next column before printing, so the calls below must stay in the order of the
    // column names, with exactly one per column on either branch.
    const auto cell = [&colour](const char* format, auto... args)
    {
      ImGui::TableNextColumn();
      ImGui::TextColored(colour, format, args...);
    };
    cell("%u", i);
    // The noise marker takes the place of the interpolation index, which keeps the row at twelve
    // cells.
    if (IsVoiceNoiseEnabled(i))
      cell("NOISE");
    else
      cell("%u", GetInterpolationIndex(voice.counter));
    cell("%u", GetSampleIndex(voice.counter));
    cell("%04X", voice.current_address);
    cell("%04X", voice.regs.start_address);
    cell("%04X", voice.regs.repeat_address);
    // A rate of 0x1000 plays at the output rate, 44100.00 Hz, and 0x0800 at 22050.00 Hz.
    cell("%.2f", static_cast<double>(voice.regs.sample_rate) * SAMPLE_RATE / 4096.0);
    cell("%d%%", VolumePercent(voice.left_volume.current_level));
    cell("%d%%", VolumePercent(voice.right_volume.current_level));
    cell("%s", s_adsr_phase_names[static_cast<u8>(voice.adsr_phase)]);
    cell("%d%%", VolumePercent(voice.regs.adsr_volume));
    cell("%d", voice.adsr_envelope.counter);
  }

  ImGui::EndTable();
}

// Bit i belongs to voice i. SameLine comes before each number, not after it, so the next item
// starts on a new line.
void DrawVoiceBits(const char* label, u32 bits)
{
  ImGui::Text("%s: ", label);
  for (u32 i = 0; i < NUM_VOICES; i++)
  {
    ImGui::SameLine();
    ImGui::TextColored(((bits >> i) & 1u) ? s_active_colour : s_inactive_colour, "%u", i);
  }
}

void DrawReverb()
{
  ImGui::Text("Master Enable: ");
  ImGui::SameLine();
  ImGui::TextColored((GetState().SPUCNT & CNT_REVERB_MASTER_ENABLE) ? s_active_colour : s_inactive_colour, "%s",
                     (GetState().SPUCNT & CNT_REVERB_MASTER_ENABLE) ? "Yes" : "No");
  DrawVoiceBits("Voices Enabled", GetState().reverb_on_register);
  ImGui::Text("CD Audio: ");
  ImGui::SameLine();
  ImGui::TextColored((GetState().SPUCNT & CNT_CD_AUDIO_REVERB) ? s_active_colour : s_inactive_colour, "%s",
                     (GetState().SPUCNT & CNT_CD_AUDIO_REVERB) ? "Yes" : "No");
  ImGui::Text("External Audio: ");
  ImGui::SameLine();
  ImGui::TextColored((GetState().SPUCNT & 0x0008) ? s_active_colour : s_inactive_colour, "%s",
                     (GetState().SPUCNT & 0x0008) ? "Yes" : "No");
  ImGui::Text("Base Address: 0x%08X (%04X)", GetState().reverb_base_address, GetState().reverb_base_address_reg);
  ImGui::Text("Current Address: 0x%08X", GetState().reverb_current_address);
  ImGui::Text("Current Amplitude: Input (%d, %d) Output (%d, %d)", Internal::GetLastReverbInput()[0],
              Internal::GetLastReverbInput()[1], Internal::GetLastReverbOutput()[0],
              Internal::GetLastReverbOutput()[1]);
  ImGui::Text("Output Volume: Left %d%% Right %d%%", VolumePercent(GetState().reverb_out_volume_left),
              VolumePercent(GetState().reverb_out_volume_right));
  DrawVoiceBits("Pitch Modulation", GetState().pitch_modulation_enable_register);
}

} // namespace
} // namespace SPU

void SPU::DrawDebugStateWindow()
{
  const float scale = Host::GetOSDScale();
  // Applies only while ImGui has no remembered size for this window, so a size chosen by the user
  // is kept.
  ImGui::SetNextWindowSize(ImVec2(800.0f * scale, 800.0f * scale), ImGuiCond_FirstUseEver);
  // Begin returns false when the window is collapsed or fully clipped. Unlike EndTable, End must
  // be called even then.
  if (!ImGui::Begin("SPU State"))
  {
    ImGui::End();
    return;
  }

  if (ImGui::CollapsingHeader("Status", ImGuiTreeNodeFlags_DefaultOpen))
    DrawStatus();
  if (ImGui::CollapsingHeader("Voice State", ImGuiTreeNodeFlags_DefaultOpen))
    DrawVoices();
  if (ImGui::CollapsingHeader("Reverb", ImGuiTreeNodeFlags_DefaultOpen))
    DrawReverb();
  if (ImGui::CollapsingHeader("Hacks", ImGuiTreeNodeFlags_DefaultOpen))
  {
    if (ImGui::Button("Key Off All Voices"))
      KeyOffAllVoices();
  }

  ImGui::End();
}
