// The fast rasteriser, in its AVX2 and its baseline forms, against the reference software back end on the same GP0
// lists through the whole GPU: random lists from fixed seeds and cut-down cases, compared on whole VRAM.
#include "core/gpu/gpu.h"
#include "core/gpu/gpu_psxgpu_backend.h"
#include "core/system/settings.h"

#include "psx_gpu/psx_gpu.h"

#include "support/gp0_random_lists.h"
#include "support/gpu_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace GP0RandomLists;

namespace
{

using VRAMImage = std::vector<u16>;

enum class Form
{
  Reference,
  FastAVX2,
  FastBaseline,
};

const char* FormName(Form form)
{
  return (form == Form::Reference) ? "reference" : (form == Form::FastAVX2) ? "AVX2" : "baseline";
}

class GPUPSXGPUDiffTest : public GPUFixture
{
protected:
  void TearDown() override
  {
    g_gpu = nullptr;
    for (std::unique_ptr<GPU>& kept : m_gpus)
      kept.reset();
    GPUFixture::TearDown();
  }

  static bool HostHasAVX2() { return host_has_avx2(); }

  // The forms this host can run.
  static std::vector<Form> FastForms()
  {
    std::vector<Form> forms = {Form::FastBaseline};
    if (HostHasAVX2())
      forms.push_back(Form::FastAVX2);
    return forms;
  }

  GPU* Renderer(Form form)
  {
    std::unique_ptr<GPU>& kept = m_gpus[static_cast<size_t>(form)];
    if (!kept)
    {
      g_settings.gpu_use_software_fast_rasterizer = (form != Form::Reference);
      kept = GPU::CreateSoftwareRenderer();
      if (!kept)
        return nullptr;
    }
    return kept.get();
  }

  // VRAM after the list on a renderer just reset.
  VRAMImage Render(Form form, const Words& words)
  {
    GPU* gpu = Renderer(form);
    EXPECT_NE(gpu, nullptr);
    if (!gpu)
      return {};
    g_gpu = gpu;
    gpu->Reset(true);
    if (form != Form::Reference)
    {
      // Reset leaves the rasteriser's choice of forms alone: it is made here for every list.
      PsxGpuContext* context = static_cast<GPU_PSXGPU_Backend*>(gpu->backend.get())->GetRasterizerContext();
      context->use_avx2 = (form == Form::FastAVX2) ? 1 : 0;
    }
    SubmitGP0(gpu, Environment());
    SubmitGP0(gpu, words);
    gpu->backend->Sync(false);
    VRAMImage image(g_vram, g_vram + VRAM_WIDTH * VRAM_HEIGHT);
    // Kept for the next list: its events stay still while another renderer runs.
    gpu->crtc_tick_event->Deactivate();
    gpu->command_tick_event->Deactivate();
    g_gpu = nullptr;
    return image;
  }

  // What `form` draws of the list against what the reference draws.
  Difference Compare(Form form, const Words& words)
  {
    const VRAMImage reference = Render(Form::Reference, words);
    const VRAMImage fast = Render(form, words);
    return CompareVRAM(fast.data(), reference.data());
  }

  std::unique_ptr<GPU> m_gpus[3];
};

std::string Hex(const Words& words)
{
  std::string s;
  for (u32 w : words)
    s += fmt::format("0x{:08X}u, ", w);
  return s;
}

// Random lists: no list differs from the reference in either form but where a primitive reads texels it draws itself
// or where colours or texture coordinates are rounded one step apart on a few pixels. More seeds can be run by hand
// (QB_GP0_LISTS, QB_GP0_FIRST_SEED); QB_GP0_MINIMISE prints the first differing list cut down.
TEST_F(GPUPSXGPUDiffTest, RandomListsDrawTheReferenceVRAM)
{
  const u32 first = FirstSeed(), count = ListCount(1500);
  const bool minimise = std::getenv("QB_GP0_MINIMISE") != nullptr;
  u32 self_sampling = 0, differing_self_sampling = 0, rounded = 0, failures = 0;
  for (u32 seed = first; seed < first + count; seed++)
  {
    const List list = Generator(seed).Next();
    const Words words = list.Flat();
    const VRAMImage reference = Render(Form::Reference, words);
    self_sampling += list.self_sampling ? 1 : 0;
    for (Form form : FastForms())
    {
      const VRAMImage fast = Render(form, words);
      const Difference d = CompareVRAM(fast.data(), reference.data());
      if (!d)
        continue;
      if (list.self_sampling)
      {
        differing_self_sampling++;
        continue;
      }
      // Colours one step apart, or a few texels of the next pixel (a texture coordinate one step apart).
      if (d.IsRoundingStep() || (d.pixels <= 16 && NeighboursValues(fast.data(), reference.data())))
      {
        rounded++;
        continue;
      }
      ADD_FAILURE() << "seed " << seed << ", " << FormName(form) << ": " << d.Describe();
      if (minimise && failures == 0)
      {
        const std::vector<Words> cut =
            Minimise(list.commands, [&](const Words& w) { return static_cast<bool>(Compare(form, w)); });
        for (const Words& c : cut)
          std::printf("  %s\n", Hex(c).c_str());
      }
      if (++failures >= 10)
        return;
    }
  }
  std::printf("%u lists from seed %u on %zu fast forms: %u with self-sampling primitives (%u differing renders), %u "
              "renders rounded one step apart\n",
              count, first, FastForms().size(), self_sampling, differing_self_sampling, rounded);
}

// GP0 words for the cases below.
Words Write(u32 x, u32 y, u32 w, u32 h, const std::vector<u16>& pixels)
{
  Words out = {0xA0000000u, XY(x, y), XY(w, h)};
  for (size_t i = 0; i < pixels.size(); i += 2)
    out.push_back(pixels[i] | ((i + 1 < pixels.size()) ? (static_cast<u32>(pixels[i + 1]) << 16) : 0u));
  return out;
}

// 256 palette entries, each its own colour.
std::vector<u16> PaletteRamp()
{
  std::vector<u16> p(256);
  for (u32 i = 0; i < 256; i++)
    p[i] = static_cast<u16>(0x0421 + 3 * i);
  return p;
}

// A raw-textured triangle (u, v as its position from (x, y)) reading the palette at (0, 480).
Words TexturedTriangle(s32 x, s32 y, s32 size, u32 page)
{
  const u32 clut = 480u << 6;
  return {0x25000000u,
          XY(x, y),
          (clut << 16),
          XY(x + size, y),
          (page << 16) | static_cast<u32>(size),
          XY(x, y + size),
          static_cast<u32>(size) << 8};
}

Words WhiteTriangle(s32 x, s32 y, s32 size)
{
  return {0x30FFFFFFu, XY(x, y), 0xFFFFFFu, XY(x + size, y), 0xFFFFFFu, XY(x, y + size)};
}

// A raw-textured rectangle reading the palette at (0, 480) from the page of the last draw mode.
Words TexturedRect(s32 x, s32 y, u32 u, u32 v, u32 w, u32 h)
{
  return {0x65000000u, XY(x, y), ((480u << 6) << 16) | (v << 8) | u, XY(w, h)};
}

struct ListCase
{
  const char* name;
  Words words;
  // A pixel whose value the case shows, and that value (the reference's).
  u32 x, y;
  u16 expected;
};

// Cut-down lists in which the fast rasteriser drew other pixels than the reference, and what the reference draws.
std::vector<ListCase> ListCases()
{
  const std::vector<u16> palette = PaletteRamp();
  const Words clut = Write(0, 480, 256, 1, palette);
  std::vector<ListCase> cases;
  // Triangle B draws into page 5 after A read it; C reads the page again and finds B's white (4-bit: entry 15 of
  // 0x7FFF's nibbles; 8-bit: entry 127 of its high byte).
  for (u32 depth = 0; depth < 2; depth++)
  {
    const u32 page = 5 | (depth << 7);
    cases.push_back({depth ? "an 8-bit page drawn into between two reads" : "a 4-bit page drawn into between two reads",
                     GP0RandomLists::Join({clut,
                                           {0xE1000000u | page},
                                           TexturedTriangle(0, 0, 32, page),
                                           WhiteTriangle(320, 0, 63),
                                           TexturedTriangle(100, 0, 32, page)}),
                     101, 1, palette[depth ? 127 : 15]});
  }
  // A rectangle (then a triangle) drawn into its own 4-bit page, away from the texels it reads: the next
  // rectangle reads what it drew (palette entry 0's 0x0421, nibbles 1, 2, 4, 0).
  cases.push_back({"a rectangle drawn into its own 4-bit page",
                   GP0RandomLists::Join(
                       {clut, {0xE1000005u}, TexturedRect(336, 0, 0, 0, 16, 16), TexturedRect(500, 0, 64, 0, 16, 16)}),
                   501, 0, palette[2]});
  cases.push_back({"a triangle drawn into its own 4-bit page",
                   GP0RandomLists::Join(
                       {clut, {0xE1000005u}, TexturedTriangle(336, 0, 16, 5), TexturedRect(500, 0, 64, 0, 16, 16)}),
                   501, 0, palette[2]});
  // A window whose masks are not one run of bits: u = (u AND NOT (5 * 8)) OR ((31 AND 5) * 8), so u 0 reads
  // texel 40 (a 15-bit ramp at page 8 shows which).
  std::vector<u16> ramp(256);
  for (u32 i = 0; i < 256; i++)
    ramp[i] = static_cast<u16>(i + 1);
  cases.push_back({"a window with masks of separate bits",
                   GP0RandomLists::Join({Write(512, 0, 256, 1, ramp),
                                         {0xE1000108u},
                                         {0xE2000000u | 5u | (0x1Fu << 10)},
                                         TexturedRect(0, 0, 0, 0, 64, 1)}),
                   0, 0, static_cast<u16>(40 + 1)});
  // A Gouraud untextured triangle with the raw-texture bit under dithering is drawn undithered: 71 stays 8 steps at
  // (3, 0), where the dither matrix's +1 would make it 9.
  cases.push_back({"a raw-bit Gouraud triangle under dithering",
                   {0xE1000200u, 0x31474747u, XY(0, 0), 0x474747u, XY(64, 0), 0x474747u, XY(0, 64)},
                   3,
                   0,
                   static_cast<u16>(8 | (8 << 5) | (8 << 10))});
  return cases;
}

TEST_F(GPUPSXGPUDiffTest, CutDownListsDrawTheReferenceVRAM)
{
  for (const ListCase& c : ListCases())
  {
    SCOPED_TRACE(c.name);
    const VRAMImage reference = Render(Form::Reference, c.words);
    EXPECT_EQ(reference[c.y * VRAM_WIDTH + c.x], c.expected);
    for (Form form : FastForms())
    {
      const VRAMImage fast = Render(form, c.words);
      const Difference d = CompareVRAM(fast.data(), reference.data());
      EXPECT_FALSE(d) << FormName(form) << ": " << d.Describe();
    }
  }
}

} // namespace
