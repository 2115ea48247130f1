#pragma once

#include <imgui.h>

#include <string>

// Text as a draw list holds it: the glyph quads of one colour, from a vertex on, read back by their texture
// coordinates in the font's atlas. Plain ASCII only, which is what the tests draw.
struct DrawnText
{
  std::string text;
  float glyph_height = 0.0f; // of the last glyph
};

inline DrawnText ReadDrawnText(const ImDrawList* draw_list, int vtx_start, ImFont* font, ImU32 colour)
{
  DrawnText ret;
  int i = vtx_start;
  while (i + 3 < draw_list->VtxBuffer.Size)
  {
    const ImDrawVert* v = &draw_list->VtxBuffer[i];
    bool found = false;
    if (v[0].col == colour && v[1].col == colour && v[2].col == colour && v[3].col == colour)
    {
      for (const ImFontGlyph& glyph : font->Glyphs)
      {
        // A glyph quad: top left, top right, bottom right, bottom left.
        if (glyph.Visible && glyph.Codepoint < 0x80 && glyph.U0 == v[0].uv.x && glyph.V0 == v[0].uv.y &&
            glyph.U1 == v[2].uv.x && glyph.V1 == v[2].uv.y && v[1].uv.x == glyph.U1 && v[3].uv.y == glyph.V1)
        {
          ret.text.push_back(static_cast<char>(glyph.Codepoint));
          ret.glyph_height = v[2].pos.y - v[0].pos.y;
          found = true;
          break;
        }
      }
    }
    i += found ? 4 : 1;
  }
  return ret;
}
