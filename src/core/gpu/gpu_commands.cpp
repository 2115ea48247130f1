// GP0: the FIFO decoder, the command handlers, the draw dispatchers and the drawing-time estimate.

#include "common/assert.h"
#include "common/log.h"

#include "core/cpu/cpu_pgxp.h"
#include "core/gpu/gpu.h"
#include "core/gpu/gpu_backend.h"
#include "core/gpu/texture_replacements.h"
#include "core/hw/interrupt_controller.h"
#include "core/system/settings.h"
#include "core/system/timing_event.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Decodes GP0 words from the FIFO and turns them into state changes, VRAM transfers and drawing
// commands for the backend, charging an estimated time for the work. ExecuteCommands runs a loop
// steered by blitter_state: when idle, the top byte of the next word picks a handler from a
// 256-entry table, while transfers and polylines collect further words over several passes. Draw
// handlers settle texture state first, then leave the command in render_command for
// DispatchRenderCommand, whose dispatchers pop the vertices, cull and push. Time gathers in
// pending_command_ticks, and the command tick event pays it off and resumes decoding once the GPU
// has run too far ahead.
LOG_CHANNEL(GPU);

namespace
{

// GPUSTAT bits the decoder reads and sets.
constexpr u32 GPUSTAT_SET_MASK_BIT = 1u << 11;   // drawing sets bit 15 of what it writes
constexpr u32 GPUSTAT_CHECK_MASK_BIT = 1u << 12; // drawing leaves pixels with bit 15 set
constexpr u32 GPUSTAT_MASK_BITS = GPUSTAT_SET_MASK_BIT | GPUSTAT_CHECK_MASK_BIT;
// A mask command carries its two flags in bits 0 and 1; shifting left by this puts them on GPUSTAT
// bits 11 and 12.
constexpr u32 GPUSTAT_MASK_BITS_SHIFT = 11;
constexpr u32 GPUSTAT_IRQ = 1u << 24;

// 480 interlaced lines (bits 19 and 22) without drawing to the shown field (bit 10): a command draws the lines of
// one field only, and takes half the time.
constexpr u32 GPUSTAT_ONE_FIELD_DRAWING_MASK = (1u << 22) | (1u << 19) | (1u << 10);
// The mask above also includes bit 10, which is absent here, so the comparison succeeds only while
// that bit is clear.
constexpr u32 GPUSTAT_ONE_FIELD_DRAWING = (1u << 22) | (1u << 19);

// The bits of a textured polygon's page word that replace those of the draw mode: the page, its blending and
// texture mode (bits 0-8) and the texture-disable bit; dithering, drawing to the display and the rest stay.
constexpr u16 POLYGON_PAGE_BITS = 0x1FFu | GPUDrawModeReg::TEXTURE_DISABLE_BIT;

// A drawing-area corner: 10 bits for x and for y.
constexpr u32 DRAWING_AREA_COORDINATE_MASK = 0x3FFu;

// Fills start on 16-pixel columns and cover whole ones.
constexpr u32 FILL_COLUMN_WIDTH = 16;

// Drawing time, in command ticks. Every environment command (E1-E6, cache clear, interrupt request) takes one.
constexpr s32 ENVIRONMENT_COMMAND_TICKS = 1;
// Setup of a polygon by [quad][shaded][textured].
constexpr s32 POLYGON_SETUP_TICKS[2][2][2] = {{{50, 130}, {200, 295}}, {{50, 215}, {335, 495}}};
// Polygon drawing by [reads before writing][neither textured nor shaded]: ticks a line, quarter ticks a pixel.
constexpr u32 POLYGON_TICKS_PER_LINE[2][2] = {{2, 2}, {3, 5}};
// Indexed like the table above: an opaque plain polygon costs 2/4, half a tick a pixel, and an
// opaque textured or shaded one 4/4, a whole tick.
constexpr u32 POLYGON_QUARTER_TICKS_PER_PIXEL[2][2] = {{4, 2}, {4, 3}};
// A 15-bit texture's cache holds 32x32 texels in lines of four; each line missed is read from VRAM. A polygon whose
// texels span more columns than the cache reloads a line every four pixels, a narrower one loads each line once.
constexpr u32 TEXTURE_CACHE_WIDTH_16BIT = 32;
constexpr u32 TEXTURE_CACHE_LINE_TEXELS_16BIT = 4;
constexpr u32 TEXTURE_CACHE_MISS_TICKS = 7;
constexpr s32 RECTANGLE_SETUP_TICKS = 50;
constexpr s32 POLYLINE_SETUP_TICKS = 16;
constexpr s32 LINE_SEGMENT_SETUP_TICKS = 60;
constexpr s32 SHADED_LINE_SEGMENT_SETUP_TICKS = 124;
// Line drawing by [reads before writing]: quarter ticks a line it covers, besides a tick a pixel of its length.
constexpr u32 LINE_QUARTER_TICKS_PER_LINE[2] = {16, 26};
// A VRAM-to-VRAM copy: its setup, a cost per line, and 5/4 of a tick per pixel.
constexpr s32 VRAM_COPY_SETUP_TICKS = 50;
constexpr u32 VRAM_COPY_TICKS_PER_LINE = 29;
constexpr u32 VRAM_COPY_TICKS_PER_4_PIXELS = 5;
// A fill: its setup, half a tick per line, and a tick per 12 pixels.
constexpr u32 FILL_SETUP_TICKS = 10;
constexpr u32 FILL_LINES_PER_TICK = 2;
constexpr u32 FILL_PIXELS_PER_TICK = 12;
// A CPU-to-VRAM write: its setup, a cost per line, and a tick per 12 pixels.
constexpr u32 VRAM_WRITE_SETUP_TICKS = 10;
constexpr u32 VRAM_WRITE_TICKS_PER_LINE = 5;
constexpr u32 VRAM_WRITE_PIXELS_PER_TICK = 12;
// A CPU-to-VRAM write also stores each transferred pixel on its own, in about two GPU clocks: 5/4 of a tick.
constexpr u32 CPU_TO_VRAM_QUARTER_TICKS_PER_PIXEL = 5;

constexpr u32 POLYLINE_TERMINATOR_MASK = 0xF000F000u;
// Only the top four bits of each half are compared, so 0x55555555 ends a line just as 0x50005000
// does.
constexpr u32 POLYLINE_TERMINATOR = 0x50005000u;
// Bounds polyline_buffer for a line whose terminator is slow to come: at this many vertices the
// buffered part is drawn and collection goes on from its last vertex.
constexpr u32 MAX_BUFFERED_POLYLINE_VERTICES = 1024;

// GPU time to write a rectangle of VRAM: the GPU reports itself busy until it has passed.
ALWAYS_INLINE s32 VRAMWriteTicks(u32 width, u32 height)
{
  // For 256x256 this gives 10 + 5 * 256 + 65536 / 12 = 10 + 1280 + 5461 = 6751 ticks; the division
  // drops the remainder.
  return static_cast<s32>(VRAM_WRITE_SETUP_TICKS + VRAM_WRITE_TICKS_PER_LINE * height +
                          (width * height) / VRAM_WRITE_PIXELS_PER_TICK);
}

// GPU time to write the pixels of a CPU-to-VRAM transfer. The GPU writes them while the words come, so it is charged
// from the command on: a transfer slower than this leaves the GPU idle at its last word, a faster one (a DMA in wide
// windows or blocks) leaves it busy for the rest.
ALWAYS_INLINE s32 CPUToVRAMWriteTicks(u32 width, u32 height)
{
  // At 256x256 the pixel part adds 5 * 65536 / 4 = 81920 to the 6751 above, 88671 ticks in all.
  // The product is formed before the division, and even 1024x512 stays well inside 32 bits.
  return VRAMWriteTicks(width, height) + static_cast<s32>((CPU_TO_VRAM_QUARTER_TICKS_PER_PIXEL * width * height) / 4);
}

// GPU time of a fill: the GPU reports itself busy until it has passed.
ALWAYS_INLINE s32 FillTicks(u32 width, u32 height)
{
  // A 640x480 fill takes 10 + 240 + 25600 = 25850 ticks. An empty one still pays the setup.
  return static_cast<s32>(FILL_SETUP_TICKS + height / FILL_LINES_PER_TICK + (width * height) / FILL_PIXELS_PER_TICK);
}

// Numbers of the debug dumps of VRAM transfers, counted per run.
u32 s_cpu_to_vram_dump_id = 0;
u32 s_vram_to_cpu_dump_id = 0;

// Moves bit 10 up to the sign bit and shifts back arithmetically, so 0x3FF gives 1023, 0x400 gives
// -1024 and 0x7FF gives -1. Bits above the eleventh fall out on the way, which DispatchRectangle
// relies on to wrap its sums.
ALWAYS_INLINE s32 SignExtend11(u32 value)
{
  return static_cast<s32>(value << 21) >> 21;
}

// A polygon or line vertex: 11-bit signed coordinates, the drawing offset added after the sign extension.
ALWAYS_INLINE s32 VertexX(u32 word, s32 offset_x)
{
  // The sum is not wrapped again: x = 1000 with an offset of 100 stays 1100, where
  // DispatchRectangle would make it -948.
  return offset_x + SignExtend11(word & 0x7FFu);
}
ALWAYS_INLINE s32 VertexY(u32 word, s32 offset_y)
{
  return offset_y + SignExtend11((word >> 16) & 0x7FFu);
}
ALWAYS_INLINE GSVector2i VertexPosition(u32 word, s32 offset_x, s32 offset_y)
{
  return GSVector2i(VertexX(word, offset_x), VertexY(word, offset_y));
}

// GPUSTAT asks for one field's lines only.
ALWAYS_INLINE bool DrawsOneField(u32 gpustat)
{
  return (gpustat & GPUSTAT_ONE_FIELD_DRAWING_MASK) == GPUSTAT_ONE_FIELD_DRAWING;
}

// Drawing that blends or checks the mask bit reads each pixel before it writes it.
ALWAYS_INLINE bool ReadsBeforeWriting(GPURenderCommand rc, u32 gpustat)
{
  return rc.transparency_enable || (gpustat & GPUSTAT_CHECK_MASK_BIT);
}

// A transfer rectangle's corner and size: 10-bit x and 9-bit y, a size of 0 meaning all of VRAM's width or height.
ALWAYS_INLINE u32 TransferX(u32 word)
{
  return word & VRAM_WIDTH_MASK;
}
ALWAYS_INLINE u32 TransferY(u32 word)
{
  return (word >> 16) & VRAM_HEIGHT_MASK;
}
ALWAYS_INLINE u32 TransferWidth(u32 size)
{
  // The test is on the masked value, so 0x400 also means the full 1024 columns, not only 0.
  return ((size & VRAM_WIDTH_MASK) == 0) ? VRAM_WIDTH : (size & VRAM_WIDTH_MASK);
}
ALWAYS_INLINE u32 TransferHeight(u32 size)
{
  return (((size >> 16) & VRAM_HEIGHT_MASK) == 0) ? VRAM_HEIGHT : ((size >> 16) & VRAM_HEIGHT_MASK);
}

// Whether the FIFO holds all the command's words; when it does not, the decoder waits for that many.
ALWAYS_INLINE bool HasCommandWords(GPUState& state, u32 words)
{
  // A false result leaves the FIFO untouched, so the handler can start over from its command word
  // on a later pass. Handlers must therefore call this before they pop words or change state.
  if (state.fifo.GetSize() >= words)
    return true;
  state.command_total_words = words;
  return false;
}

// Counts a primitive of that many vertices, takes its command word off the FIFO and draws it.
bool DispatchPrimitive(GPU& gpu, GPURenderCommand rc, u32 vertices)
{
  // The caller must have checked that all words are present and set up the draw mode and palette.
  // The command word goes before the dispatch because the dispatchers expect the first vertex
  // position at the head of the FIFO; its colour survives in render_command.
  gpu.counter_vertices += vertices;
  gpu.counter_primitives++;
  gpu.render_command = rc;
  gpu.fifo.RemoveOne();
  gpu.DispatchRenderCommand();
  gpu.EndCommand();
  return true;
}

ALWAYS_INLINE bool IsPolyLineTerminator(u32 word)
{
  return (word & POLYLINE_TERMINATOR_MASK) == POLYLINE_TERMINATOR;
}

} // namespace

// Total words of a command, its command word included, from the top byte alone. For polylines it
// gives the smallest form, two vertices, and for CPU-to-VRAM writes the header without the pixel
// data.
u32 GPU::GetGP0CommandWordCount(u32 code)
{
  code &= 0xFFu;
  if (code < 0x20)
    return (code == 0x02) ? 3 : 1;

  // Bit 2 marks a texture and bit 4 shading, for polygons; rectangles reuse only bit 2 and lines
  // only bit 4.
  const u32 t = (code >> 2) & 1u;
  const u32 s = (code >> 4) & 1u;
  // Each vertex takes a position plus a word for texture and one for shading. The first colour
  // sits in the command word, so only an unshaded polygon needs an extra word for it: 0x2C, a
  // textured quad, gives 2 * 4 + 1 = 9, and 0x30, a shaded triangle, 2 * 3 + 0 = 6.
  if (code < 0x40)
    return (t + s + 1) * ((code & 0x08) ? 4 : 3) + (1 - s);
  if (code < 0x60)
    return 3 + s;
  // Size code 0 in bits 3-4 means a size word follows. 0x64 thus needs 2 + 1 + 1 = 4 words, and
  // 0x68, a fixed 1x1 without texture, only 2.
  if (code < 0x80)
    return 2 + t + (((code >> 3) & 3u) == 0 ? 1 : 0);
  if (code < 0xA0)
    return 4;
  if (code < 0xE0)
    return 3;
  return 1;
}

// Returns 0 for anything but polygons. Triangles and plain quads give their full word count, while
// the other quads give less: 8 of 9 words when textured, 7 of 8 when shaded and 10 of 12 when
// both.
u32 GPU::GetGP0CommandHeldWords(u32 code)
{
  code &= 0xFFu;
  if (code < 0x20 || code >= 0x40)
    return 0;

  // Indexed by shading in bit 1 and texture in bit 0. A shaded quad's count ends with the fourth
  // vertex's colour, before its position.
  static constexpr u32 quad_held_words[4] = {5, 8, 7, 10};
  const u32 t = (code >> 2) & 1u;
  const u32 s = (code >> 4) & 1u;
  if (code & 0x08)
    return quad_held_words[(s << 1) | t];
  // Equal to the triangle case of GetGP0CommandWordCount: 0x34, textured and shaded, gives 2 * 3 +
  // 0 + 3 = 9.
  return (t + s) * 3 + (1 - s) + 3;
}

// Starts with every entry set to the no-op handler, so codes not assigned below, such as 0x03,
// 0xE0 or 0xFF, just lose their word. An entry must not stay null, because the decoder calls
// through the table without a check.
GPU::GP0CommandHandlerTable GPU::GenerateGP0CommandHandlerTable()
{
  GP0CommandHandlerTable table = {};
  for (u32 i = 0; i < 256; i++)
    table[i] = &GPU::HandleNOPCommand;
  table[0x01] = &GPU::HandleClearCacheCommand;
  table[0x02] = &GPU::HandleFillRectangleCommand;
  table[0x1F] = &GPU::HandleInterruptRequestCommand;
  for (u32 i = 0x20; i <= 0x3F; i++)
    table[i] = &GPU::HandleRenderPolygonCommand;
  // Bit 3 tells a polyline from a single line: 0x48 goes to the polyline handler, 0x50 to the line
  // handler.
  for (u32 i = 0x40; i <= 0x5F; i++)
    table[i] = (i & 0x08) ? &GPU::HandleRenderPolyLineCommand : &GPU::HandleRenderLineCommand;
  for (u32 i = 0x60; i <= 0x7F; i++)
    table[i] = &GPU::HandleRenderRectangleCommand;
  for (u32 i = 0x80; i <= 0x9F; i++)
    table[i] = &GPU::HandleCopyRectangleVRAMToVRAMCommand;
  for (u32 i = 0xA0; i <= 0xBF; i++)
    table[i] = &GPU::HandleCopyRectangleCPUToVRAMCommand;
  for (u32 i = 0xC0; i <= 0xDF; i++)
    table[i] = &GPU::HandleCopyRectangleVRAMToCPUCommand;
  table[0xE1] = &GPU::HandleSetDrawModeCommand;
  table[0xE2] = &GPU::HandleSetTextureWindowCommand;
  table[0xE3] = &GPU::HandleSetDrawingAreaTopLeftCommand;
  table[0xE4] = &GPU::HandleSetDrawingAreaBottomRightCommand;
  table[0xE5] = &GPU::HandleSetDrawingOffsetCommand;
  table[0xE6] = &GPU::HandleSetMaskBitCommand;
  // These codes are dropped like no-ops, but with a log entry that includes the FIFO's contents.
  for (u32 i = 0xF0; i <= 0xFE; i++)
    table[i] = &GPU::HandleUnknownGP0Command;
  return table;
}

const GPU::GP0CommandHandlerTable GPU::s_GP0_command_handler_table = GPU::GenerateGP0CommandHandlerTable();

// Can be entered while already executing. The saved flag lets just the outermost call reschedule
// the tick event, after all nested work has added its ticks; CommandTickEvent sets the flag itself
// and reschedules on its own.
void GPU::ExecuteCommands()
{
  const bool was_executing = executing_commands;
  executing_commands = true;
  TryExecuteCommands();
  // Follows decoding because the loop has changed what these depend on: the words left in the
  // FIFO, the blitter state and the pending ticks.
  UpdateDMARequest();
  UpdateGPUIdle();
  executing_commands = was_executing;
  if (!was_executing)
    UpdateCommandTickEvent();
}

// Runs until the FIFO is empty, the time budget is used up, a handler lacks words or a VRAM read
// is in progress. Whatever stopped it, the state is kept in members, so a later call picks up
// where this one left off.
void GPU::TryExecuteCommands()
{
  for (;;)
  {
    // Drawing that runs too far ahead of emulated time waits for the command event; the words of a CPU-to-VRAM
    // transfer, whose time is charged from its command on, are taken as they come.
    if (pending_command_ticks > max_run_ahead && blitter_state != BlitterState::WritingVRAM)
      return;
    if (fifo.IsEmpty())
      return;

    switch (blitter_state)
    {
    case BlitterState::Idle:
    {
      const u32 code = FifoPeek(0) >> 24;
      // False means the command is incomplete and still in the FIFO. Looping again would only ask
      // the same handler the same question, so decoding stops until more words come.
      if (!(this->*s_GP0_command_handler_table[code])())
        return;
    }
    break;

    case BlitterState::ReadingVRAM:
      // Commands behind a VRAM read stay queued; decoding goes on only after the state has been
      // moved on from ReadingVRAM.
      return;

    case BlitterState::WritingVRAM:
    {
      // Bounded by the words still owed, so a command that follows the pixel data directly is left
      // in the FIFO and decoded on the next turn of the loop.
      const u32 count = std::min(fifo.GetSize(), blit_remaining_words);
      for (u32 i = 0; i < count; i++)
        blit_buffer.push_back(FifoPop());
      blit_remaining_words -= count;
      if (blit_remaining_words == 0)
        FinishVRAMWrite(true);
    }
    break;

    case BlitterState::DrawingPolyLine:
    {
      // Only a word that starts a vertex can end the line; a shaded vertex starts with its colour, so the
      // positions in between are skipped.
      const u32 shaded = render_command.shading_enable;
      // A shaded buffer holds position, colour, position and so on, the first colour being in the
      // command word. An odd size means a colour comes next and the scan starts at 0; an even size
      // means a position comes next, so the scan skips it and starts at 1.
      const u32 step = shaded ? 2 : 1;
      const u32 start = (shaded && !(polyline_buffer.size() & 1u)) ? 1 : 0;
      const u32 count = fifo.GetSize();
      u32 terminator = count;
      for (u32 i = start; i < count; i += step)
      {
        if (IsPolyLineTerminator(FifoPeek(i)))
        {
          terminator = i;
          break;
        }
      }

      // Whole FIFO entries are kept, not just their low 32 bits, because the precise-vertex lookup
      // needs the upper half too.
      for (u32 i = 0; i < terminator; i++)
        polyline_buffer.push_back(fifo.Pop());

      if (terminator < count)
      {
        // The terminator itself is not a vertex and is dropped. The buffer is cleared only after
        // the dispatch, which reads its vertices from there and not from the FIFO.
        fifo.RemoveOne();
        DispatchRenderCommand();
        polyline_buffer.clear();
        EndCommand();
      }
      else if (((polyline_buffer.size() + shaded) >> shaded) >= MAX_BUFFERED_POLYLINE_VERTICES)
      {
        // The state stays DrawingPolyLine, since the line has not ended.
        DrawBufferedPolyLineSegment();
      }
    }
    break;
    }
  }
}

// Makes the next FIFO word a command word and forgets how many words were being waited for.
void GPU::EndCommand()
{
  blitter_state = BlitterState::Idle;
  command_total_words = 0;
}

// Backend commands record the parity of the active line from crtc_state. When only one field is
// drawn, the CRTC is brought up to date first, so that the parity belongs to the moment of the
// command. This has to come before the command is built.
void GPU::SyncForInterlacedCommand()
{
  if (!force_progressive_scan && DrawsOneField(gpustat) && IsCRTCScanlinePending())
    SynchronizeCRTC();
}

bool GPU::HandleUnknownGP0Command()
{
  const u32 command = FifoPeek(0) >> 24;
  ERROR_LOG("Unimplemented GP0 command 0x{:02X}", command);

  // Built before the word is removed, so the log shows the offending command first and then what
  // followed it.
  std::string dump;
  for (u32 i = 0; i < fifo.GetSize(); i++)
    dump += fmt::format("{}{:08X}", (i > 0) ? " " : "", FifoPeek(i));
  ERROR_LOG("FIFO: {}", dump);

  // Only one word is dropped, as the real length of the command is not known; the next word is
  // decoded as a new command.
  fifo.RemoveOne();
  EndCommand();
  return true;
}

bool GPU::HandleNOPCommand()
{
  fifo.RemoveOne();
  EndCommand();
  return true;
}

bool GPU::HandleClearCacheCommand()
{
  fifo.RemoveOne();
  // Reaches the backend with the next draw that is pushed, through FillDrawCommand, while the
  // palette is invalidated at once.
  texture_changed = true;
  InvalidateCLUT();
  AddCommandTicks(ENVIRONMENT_COMMAND_TICKS);
  EndCommand();
  return true;
}

bool GPU::HandleInterruptRequestCommand()
{
  fifo.RemoveOne();
  // The status bit and the interrupt line are raised together, so software can see the request by
  // polling as well as by interrupt.
  gpustat |= GPUSTAT_IRQ;
  InterruptController::SetLineState(InterruptController::IRQ::GPU, true);
  AddCommandTicks(ENVIRONMENT_COMMAND_TICKS);
  EndCommand();
  return true;
}

bool GPU::HandleSetDrawModeCommand()
{
  const u32 word = FifoPop();
  // Bits 16-23 are cut off along with the command byte; only the low half is draw mode.
  SetDrawMode(static_cast<u16>(word & 0xFFFFu));
  AddCommandTicks(ENVIRONMENT_COMMAND_TICKS);
  EndCommand();
  return true;
}

bool GPU::HandleSetTextureWindowCommand()
{
  const u32 word = FifoPop();
  SetTextureWindow(word & 0xFFFFFFu);
  AddCommandTicks(ENVIRONMENT_COMMAND_TICKS);
  EndCommand();
  return true;
}

bool GPU::HandleSetDrawingAreaTopLeftCommand()
{
  return SetDrawingAreaCorner(&drawing_area.left, &drawing_area.top);
}

bool GPU::HandleSetDrawingAreaBottomRightCommand()
{
  return SetDrawingAreaCorner(&drawing_area.right, &drawing_area.bottom);
}

// Shared by both corners; x and y point at the members to change. FlushRender comes before the
// assignment so that earlier drawing is finished under the old area. An unchanged corner skips the
// flush, which keeps repeated area commands cheap. The backend learns of the change at the next
// dispatch.
bool GPU::SetDrawingAreaCorner(u32* x, u32* y)
{
  const u32 word = FifoPop();
  const u32 new_x = word & DRAWING_AREA_COORDINATE_MASK;
  // y starts at bit 10, directly above x: 0xE403BD3F gives x = 319 and y = 239.
  const u32 new_y = (word >> 10) & DRAWING_AREA_COORDINATE_MASK;
  if (*x != new_x || *y != new_y)
  {
    FlushRender();
    *x = new_x;
    *y = new_y;
    drawing_area_changed = true;
    SetClampedDrawingArea();
  }
  AddCommandTicks(ENVIRONMENT_COMMAND_TICKS);
  EndCommand();
  return true;
}

bool GPU::HandleSetDrawingOffsetCommand()
{
  const u32 word = FifoPop();
  const s32 x = SignExtend11(word & 0x7FFu);
  // Here y starts at bit 11, not at bit 16 as in a vertex word, and both halves are signed, from
  // -1024 to 1023.
  const s32 y = SignExtend11((word >> 11) & 0x7FFu);
  if (drawing_offset.x != x || drawing_offset.y != y)
  {
    FlushRender();
    drawing_offset.x = x;
    drawing_offset.y = y;
  }
  AddCommandTicks(ENVIRONMENT_COMMAND_TICKS);
  EndCommand();
  return true;
}

bool GPU::HandleSetMaskBitCommand()
{
  const u32 word = FifoPop();
  // 0xE6000003 sets both flags, 0x1800 in GPUSTAT; the command byte is shifted out of the word or
  // masked away.
  const u32 bits = (word << GPUSTAT_MASK_BITS_SHIFT) & GPUSTAT_MASK_BITS;
  if ((gpustat & GPUSTAT_MASK_BITS) != bits)
  {
    FlushRender();
    gpustat = (gpustat & ~GPUSTAT_MASK_BITS) | bits;
  }
  AddCommandTicks(ENVIRONMENT_COMMAND_TICKS);
  EndCommand();
  return true;
}

// Waits for the whole polygon, then settles time and texture state before dispatching. The draw
// mode and palette must be in place by then, because FillDrawCommand copies them into the backend
// command.
bool GPU::HandleRenderPolygonCommand()
{
  const GPURenderCommand rc{FifoPeek(0)};
  const u32 words = GetGP0CommandWordCount(rc.bits >> 24);
  if (!HasCommandWords(*this, words))
    return false;

  SyncForInterlacedCommand();

  // Taken before the setup is added, so HoldDMARequestThroughCurrentTicks measures this polygon
  // alone and not the work queued ahead of it.
  command_start_ticks = pending_command_ticks;
  AddCommandTicks(POLYGON_SETUP_TICKS[rc.quad_polygon][rc.shading_enable][rc.texture_enable]);
  HoldDMARequestThroughCurrentTicks();

  if (rc.texture_enable)
  {
    // The page is in the upper half of the second vertex's texture word: word 4 after command,
    // position, texture, position, or word 5 when the second vertex also has a colour. The palette
    // is in the first vertex's texture word, word 2 either way.
    const u16 page = static_cast<u16>(FifoPeek(rc.shading_enable ? 5 : 4) >> 16);
    // The merged mode outlives this polygon: a later textured rectangle, which carries no page of
    // its own, draws with it.
    SetDrawMode(static_cast<u16>((page & POLYGON_PAGE_BITS) | (draw_mode.bits & ~POLYGON_PAGE_BITS)));
    SetTexturePalette(static_cast<u16>(FifoPeek(2) >> 16));
    UpdateCLUTIfNeeded(draw_mode.GetTextureMode(), palette);
  }

  return DispatchPrimitive(*this, rc, rc.quad_polygon ? 4 : 3);
}

bool GPU::HandleRenderRectangleCommand()
{
  const GPURenderCommand rc{FifoPeek(0)};
  const u32 words = GetGP0CommandWordCount(rc.bits >> 24);
  if (!HasCommandWords(*this, words))
    return false;

  SyncForInterlacedCommand();

  if (rc.texture_enable)
  {
    // A rectangle brings only its palette; page and texture mode come from the current draw mode.
    SetTexturePalette(static_cast<u16>(FifoPeek(2) >> 16));
    UpdateCLUTIfNeeded(draw_mode.GetTextureMode(), palette);
  }
  AddCommandTicks(RECTANGLE_SETUP_TICKS);

  return DispatchPrimitive(*this, rc, 1);
}

// Charges nothing here; AddLineSegmentTicks adds both the setup and the drawing time.
bool GPU::HandleRenderLineCommand()
{
  const GPURenderCommand rc{FifoPeek(0)};
  const u32 words = GetGP0CommandWordCount(rc.bits >> 24);
  if (!HasCommandWords(*this, words))
    return false;

  SyncForInterlacedCommand();

  return DispatchPrimitive(*this, rc, 2);
}

// Takes the command word and the first two vertices, then hands over to the DrawingPolyLine state.
// These vertices are not checked for the terminator, so the buffer holds at least one segment when
// it is drawn.
bool GPU::HandleRenderPolyLineCommand()
{
  const GPURenderCommand rc{FifoPeek(0)};
  const u32 words = rc.shading_enable ? 4 : 3;
  if (!HasCommandWords(*this, words))
    return false;

  SyncForInterlacedCommand();

  command_start_ticks = pending_command_ticks;
  AddCommandTicks(POLYLINE_SETUP_TICKS);
  // Stored now because the command word leaves the FIFO here, long before the line is complete;
  // the decoder later reads the shading flag and first colour from it.
  render_command = rc;
  fifo.RemoveOne();

  polyline_buffer.clear();
  for (u32 i = 1; i < words; i++)
    polyline_buffer.push_back(fifo.Pop());

  blitter_state = BlitterState::DrawingPolyLine;
  command_total_words = 0;
  return true;
}

bool GPU::HandleFillRectangleCommand()
{
  if (!HasCommandWords(*this, 3))
    return false;

  SyncForInterlacedCommand();
  // Earlier drawing goes out ahead of the fill, which would otherwise be covered by pixels meant
  // to lie under it.
  FlushRender();

  const u32 color = FifoPop() & 0xFFFFFFu;
  const u32 pos = FifoPop();
  const u32 size = FifoPop();
  const u32 x = TransferX(pos) & ~(FILL_COLUMN_WIDTH - 1);
  const u32 y = TransferY(pos);
  // Rounded up after masking, so 1 becomes 16 and 0x3F1 becomes the full 1024. Unlike in the
  // transfers, a size of 0 stays 0 and fills nothing.
  const u32 width = ((size & VRAM_WIDTH_MASK) + (FILL_COLUMN_WIDTH - 1)) & ~(FILL_COLUMN_WIDTH - 1);
  const u32 height = (size >> 16) & VRAM_HEIGHT_MASK;

  if (width > 0 && height > 0)
    FillVRAM(x, y, width, height, color);

  counter_writes++;
  AddCommandTicks(FillTicks(width, height));
  EndCommand();
  return true;
}

// The copy may be skipped, but its time is charged either way: a 16x16 copy costs 50 + 29 * 16 + 5
// * 256 / 4 = 834 ticks.
bool GPU::HandleCopyRectangleVRAMToVRAMCommand()
{
  if (!HasCommandWords(*this, 4))
    return false;

  fifo.RemoveOne();
  const u32 src = FifoPop();
  const u32 dst = FifoPop();
  const u32 size = FifoPop();
  const u32 src_x = TransferX(src);
  const u32 src_y = TransferY(src);
  const u32 dst_x = TransferX(dst);
  const u32 dst_y = TransferY(dst);
  const u32 width = TransferWidth(size);
  const u32 height = TransferHeight(size);

  // A copy onto itself only changes something when it sets the mask bit.
  if (!(src_x == dst_x && src_y == dst_y && !(gpustat & GPUSTAT_SET_MASK_BIT)))
  {
    counter_copies++;
    FlushRender();
    CopyVRAM(src_x, src_y, dst_x, dst_y, width, height);
  }

  AddCommandTicks(VRAM_COPY_SETUP_TICKS + static_cast<s32>(VRAM_COPY_TICKS_PER_LINE * height +
                                                           (VRAM_COPY_TICKS_PER_4_PIXELS * width * height) / 4));
  EndCommand();
  return true;
}

bool GPU::HandleCopyRectangleCPUToVRAMCommand()
{
  if (!HasCommandWords(*this, 3))
    return false;

  fifo.RemoveOne();
  const u32 pos = FifoPop();
  const u32 size = FifoPop();
  const u32 x = TransferX(pos);
  const u32 y = TransferY(pos);
  if (size == 0xFFFFFFFFu) [[unlikely]]
  {
    ERROR_LOG("Ignoring likely-invalid VRAM write to ({},{})", x, y);
    return true;
  }

  const u32 width = TransferWidth(size);
  const u32 height = TransferHeight(size);
  // Two pixels a word, rounded up: 3x3 is 9 pixels and needs 5 words, the last half of which is
  // padding.
  const u32 words = (width * height + 1) / 2;
  command_total_words = 0;
  // From here on FIFO words are pixel data, not commands, until blit_remaining_words reaches 0 and
  // FinishVRAMWrite returns the state to Idle.
  blitter_state = BlitterState::WritingVRAM;
  blit_buffer.reserve(words);
  blit_remaining_words = words;
  vram_transfer = {static_cast<u16>(x), static_cast<u16>(y), static_cast<u16>(width), static_cast<u16>(height), 0, 0};
  AddCommandTicks(CPUToVRAMWriteTicks(width, height));
  return true;
}

// Sends the collected pixels to VRAM and ends the transfer. The decoder calls it when all words
// have arrived; called with words still missing, it writes the complete rows and, if asked, the
// started one.
void GPU::FinishVRAMWrite(bool send_partial_last_row)
{
  SyncForInterlacedCommand();
  FlushRender();

  const bool set_mask = (gpustat & GPUSTAT_SET_MASK_BIT) != 0;
  const bool check_mask = (gpustat & GPUSTAT_CHECK_MASK_BIT) != 0;
  const u32 width = vram_transfer.width;
  const u32 height = vram_transfer.height;
  // Each buffered word is viewed as two 16-bit pixels, so rows follow one another without padding,
  // even for odd widths.
  const u16* pixels = reinterpret_cast<const u16*>(blit_buffer.data());

  if (blit_remaining_words != 0)
  {
    const u32 total = (width * height + 1) / 2;
    // For a 3x3 write with 3 of 5 words missing, 2 words give 4 pixels. The fourth would be alone
    // on row two, so 3 remain: one full row and no partial one. With no words received the count
    // is 0 and nothing is sent.
    u32 num_pixels = (total - blit_remaining_words) * 2;

    // A lone pixel that would start a new line is dropped.
    if (num_pixels > 0 && ((num_pixels - 1) % width) == 0)
      num_pixels--;

    const u32 full_rows = num_pixels / width;
    const u32 last_row_pixels = num_pixels % width;
    WARNING_LOG("Partial VRAM write - transfer finished with {} of {} words remaining ({} full rows, {} last row)",
                blit_remaining_words, total, full_rows, last_row_pixels);

    if (full_rows > 0)
      UpdateVRAM(vram_transfer.x, vram_transfer.y, width, full_rows, pixels, set_mask, check_mask);
    if (last_row_pixels > 0 && send_partial_last_row)
    {
      // A partial row goes as a second update one line high, since an update is a full rectangle;
      // its data starts right after the full rows.
      UpdateVRAM(vram_transfer.x, vram_transfer.y + full_rows, last_row_pixels, 1, pixels + full_rows * width, set_mask,
                 check_mask);
    }
  }
  else
  {
    if (g_settings.debug_dump_cpu_to_vram_copies)
    {
      DumpVRAMToFile(fmt::format("cpu_to_vram_copy_{}.png", s_cpu_to_vram_dump_id++).c_str(), width, height,
                     width * sizeof(u16), pixels, true);
    }
    if (g_settings.texture_replacements_dump_vram_writes &&
        static_cast<s32>(width) >= g_settings.texture_replacements_dump_vram_write_width_threshold &&
        static_cast<s32>(height) >= g_settings.texture_replacements_dump_vram_write_height_threshold)
    {
      TextureReplacements::DumpVRAMWrite(width, height, pixels);
    }

    UpdateVRAM(vram_transfer.x, vram_transfer.y, width, height, pixels, set_mask, check_mask);
  }

  counter_writes++;
  // Can be cleared at once, because UpdateVRAM has copied the pixels into its command.
  blit_buffer.clear();
  blitter_state = BlitterState::Idle;
  vram_transfer = {};
}

bool GPU::HandleCopyRectangleVRAMToCPUCommand()
{
  if (!HasCommandWords(*this, 3))
    return false;

  fifo.RemoveOne();
  const u32 pos = FifoPop();
  const u32 size = FifoPop();
  vram_transfer.x = static_cast<u16>(TransferX(pos));
  vram_transfer.y = static_cast<u16>(TransferY(pos));
  // Subtracting before the mask and adding after maps 0 to 1024 and leaves 1 to 1024 as they are;
  // the height works the same way up to 512.
  vram_transfer.width = static_cast<u16>(((size - 1) & VRAM_WIDTH_MASK) + 1);
  vram_transfer.height = static_cast<u16>((((size >> 16) - 1) & VRAM_HEIGHT_MASK) + 1);

  // Drawing issued before the read has to reach VRAM first, or the read would return old pixels.
  FlushRender();

  // The last word of an odd-sized read carries the pixel to the right of the rectangle.
  const bool odd = (vram_transfer.width & 1u) && (vram_transfer.height & 1u);
  // 3x3 takes 5 words, 10 pixels, one more than the rectangle holds, so four columns are fetched.
  // Only the fetch is widened; vram_transfer keeps the requested size.
  ReadVRAM(vram_transfer.x, vram_transfer.y, vram_transfer.width + (odd ? 1 : 0), vram_transfer.height);

  if (g_settings.debug_dump_vram_to_cpu_copies)
  {
    // Gathered with the same wrap as the read itself, so a rectangle over VRAM's edge reads nothing outside it.
    const u32 width = vram_transfer.width;
    const u32 height = vram_transfer.height;
    std::vector<u16> pixels(static_cast<size_t>(width) * height);
    for (u32 row = 0; row < height; row++)
    {
      const u16* src = &g_vram[((vram_transfer.y + row) % VRAM_HEIGHT) * VRAM_WIDTH];
      for (u32 col = 0; col < width; col++)
        pixels[row * width + col] = src[(vram_transfer.x + col) % VRAM_WIDTH];
    }
    DumpVRAMToFile(fmt::format("vram_to_cpu_copy_{}.png", s_vram_to_cpu_dump_id++).c_str(), width, height,
                   width * sizeof(u16), pixels.data(), true);
  }
  counter_reads++;
  // EndCommand is not used here, as it would set the state to Idle and let the decoder run past
  // the read.
  blitter_state = BlitterState::ReadingVRAM;
  command_total_words = 0;
  return true;
}

void GPU::FillVRAM(u32 x, u32 y, u32 width, u32 height, u32 color)
{
  GPUBackendFillVRAMCommand* cmd = backend->NewFillVRAMCommand();
  FillBackendCommandParameters(cmd);
  cmd->x = static_cast<u16>(x);
  cmd->y = static_cast<u16>(y);
  cmd->width = static_cast<u16>(width);
  cmd->height = static_cast<u16>(height);
  cmd->color = color;
  backend->PushCommand(cmd);
}

// The command is allocated with room for its pixels behind the header, so num_pixels must match
// the size passed on. The mask flags are given by the caller and replace those taken from GPUSTAT.
void GPU::UpdateVRAM(u32 x, u32 y, u32 width, u32 height, const void* data, bool set_mask, bool check_mask)
{
  const u32 num_pixels = width * height;
  GPUBackendUpdateVRAMCommand* cmd = backend->NewUpdateVRAMCommand(num_pixels);
  FillBackendCommandParameters(cmd);
  cmd->params.set_mask_while_drawing = set_mask;
  cmd->params.check_mask_before_draw = check_mask;
  cmd->x = static_cast<u16>(x);
  cmd->y = static_cast<u16>(y);
  cmd->width = static_cast<u16>(width);
  cmd->height = static_cast<u16>(height);
  // Copies the pixels so that the command does not depend on the caller's buffer, which
  // FinishVRAMWrite clears straight afterwards.
  std::memcpy(cmd->data, data, num_pixels * sizeof(u16));
  backend->PushCommand(cmd);
}

void GPU::CopyVRAM(u32 src_x, u32 src_y, u32 dst_x, u32 dst_y, u32 width, u32 height)
{
  GPUBackendCopyVRAMCommand* cmd = backend->NewCopyVRAMCommand();
  FillBackendCommandParameters(cmd);
  cmd->src_x = static_cast<u16>(src_x);
  cmd->src_y = static_cast<u16>(src_y);
  cmd->dst_x = static_cast<u16>(dst_x);
  cmd->dst_y = static_cast<u16>(dst_y);
  cmd->width = static_cast<u16>(width);
  cmd->height = static_cast<u16>(height);
  backend->PushCommand(cmd);
}

void GPU::UpdateCLUT(GPUTexturePaletteReg reg, bool clut_is_8bit_)
{
  GPUBackendUpdateCLUTCommand* cmd = backend->NewUpdateCLUTCommand();
  FillBackendCommandParameters(cmd);
  cmd->reg = reg.bits;
  cmd->clut_is_8bit = clut_is_8bit_ ? 1 : 0;
  backend->PushCommand(cmd);
}

void GPU::FillBackendCommandParameters(GPUBackendCommand* cmd) const
{
  // Clears all flags first, so those a command type does not set, such as texture_changed outside
  // draws, read as 0.
  cmd->params.bits = 0;
  cmd->params.interlaced_rendering = IsInterlacedRenderingEnabled();
  cmd->params.active_line_lsb = crtc_state.active_line_lsb & 1u;
  cmd->params.set_mask_while_drawing = (gpustat >> 11) & 1u;
  cmd->params.check_mask_before_draw = (gpustat >> 12) & 1u;
}

void GPU::FillDrawCommand(GPUBackendDrawCommand* cmd, GPURenderCommand rc) const
{
  FillBackendCommandParameters(cmd);
  // Only copied here; PushDrawCommand clears the flags once the command is really on its way.
  cmd->params.texture_changed = texture_changed;
  cmd->params.texture_window_changed = texture_window_changed;
  cmd->rc = rc;
  cmd->draw_mode = draw_mode;
  cmd->palette = palette;
  cmd->window = texture_window;
}

void GPU::PushDrawCommand(GPUBackendDrawCommand* cmd)
{
  // A culled draw is never pushed, so its changes stay pending for the next one.
  texture_changed = false;
  texture_window_changed = false;
  backend->PushCommand(cmd);
}

// Expects render_command to be set and the vertex words to be waiting in the FIFO, or in
// polyline_buffer for a polyline.
void GPU::DispatchRenderCommand()
{
  // The area is sent just before the next draw, so setting both corners costs one backend command,
  // not two.
  if (drawing_area_changed)
  {
    drawing_area_changed = false;
    GPUBackendSetDrawingAreaCommand* cmd = backend->NewSetDrawingAreaCommand();
    cmd->params.bits = 0;
    cmd->new_area[0] = static_cast<s32>(drawing_area.left);
    cmd->new_area[1] = static_cast<s32>(drawing_area.top);
    cmd->new_area[2] = static_cast<s32>(drawing_area.right);
    cmd->new_area[3] = static_cast<s32>(drawing_area.bottom);
    backend->PushCommand(cmd);
  }

  const GPURenderCommand rc = render_command;
  switch (rc.GetPrimitive())
  {
  case GPUPrimitive::Rectangle:
    DispatchRectangle(rc);
    break;

  case GPUPrimitive::Line:
    if (rc.polyline)
      DispatchPolyLine(rc);
    else
      DispatchLine(rc);
    break;

  default:
    DispatchPolygon(rc);
    break;
  }
}

// Splits the 64-bit FIFO entry: the low half is the vertex word, the high half is passed along as
// the lookup's first argument. Without PGXP the native position is used with a w of 1.
void GPU::GetPreciseVertexPosition(u64 fifo_entry, s32 x, s32 y, float* out_x, float* out_y, float* out_w,
                                   bool* valid_w) const
{
  if (!g_settings.gpu_pgxp_enable)
  {
    *out_x = static_cast<float>(x);
    *out_y = static_cast<float>(y);
    *out_w = 1.0f;
    return;
  }

  const bool found = CPU::PGXP::GetPreciseVertex(static_cast<u32>(fifo_entry >> 32), static_cast<u32>(fifo_entry), x, y,
                                                 drawing_offset.x, drawing_offset.y, out_x, out_y, out_w);
  *valid_w = *valid_w && found;
}

// Pops each vertex as colour, position and texture word, where present, and keeps native positions
// for the cost and culling test. All words are popped before that test, since a culled polygon
// must still leave the FIFO at the next command.
void GPU::DispatchPolygon(GPURenderCommand rc)
{
  const u32 num_vertices = rc.quad_polygon ? 4 : 3;
  const bool shaded = rc.shading_enable;
  const bool textured = rc.texture_enable;
  const u32 first_color = rc.color_for_first_vertex;
  GSVector2i positions[4];
  u16 texcoords[4];

  if (backend->UsesPreciseVertices())
  {
    GPUBackendDrawPrecisePolygonCommand* cmd = backend->NewDrawPrecisePolygonCommand(num_vertices);
    FillDrawCommand(cmd, rc);
    bool valid_w = g_settings.gpu_pgxp_texture_correction;
    for (u32 i = 0; i < num_vertices; i++)
    {
      GPUBackendDrawPrecisePolygonCommand::Vertex& v = cmd->vertices[i];
      v.color = (shaded && i > 0) ? (FifoPop() & 0xFFFFFFu) : first_color;
      const u64 entry = fifo.Pop();
      const u32 word = static_cast<u32>(entry);
      v.native_x = VertexX(word, drawing_offset.x);
      v.native_y = VertexY(word, drawing_offset.y);
      // The cast keeps the low half, the coordinates; the upper half held the palette or page that
      // HandleRenderPolygonCommand has already read.
      v.texcoord = textured ? static_cast<u16>(FifoPop()) : 0;
      GetPreciseVertexPosition(entry, v.native_x, v.native_y, &v.x, &v.y, &v.w, &valid_w);
      positions[i] = GSVector2i(v.native_x, v.native_y);
      texcoords[i] = v.texcoord;
    }
    cmd->valid_w = valid_w;
    // The command was allocated up front, but a polygon with no visible triangle is simply not
    // pushed.
    if (AddPolygonTicks(positions, texcoords, rc))
      PushDrawCommand(cmd);
    return;
  }

  GPUBackendDrawPolygonCommand* cmd = backend->NewDrawPolygonCommand(num_vertices);
  FillDrawCommand(cmd, rc);
  for (u32 i = 0; i < num_vertices; i++)
  {
    GPUBackendDrawPolygonCommand::Vertex& v = cmd->vertices[i];
    v.color = (shaded && i > 0) ? (FifoPop() & 0xFFFFFFu) : first_color;
    const u32 word = FifoPop();
    v.x = VertexX(word, drawing_offset.x);
    v.y = VertexY(word, drawing_offset.y);
    v.texcoord = textured ? static_cast<u16>(FifoPop()) : 0;
    positions[i] = GSVector2i(v.x, v.y);
    texcoords[i] = v.texcoord;
  }

  if (AddPolygonTicks(positions, texcoords, rc))
    PushDrawCommand(cmd);
}

// Adds the drawing time of each triangle and returns whether at least one survives. Culling uses
// native positions even for precise polygons, so both paths drop the same ones.
bool GPU::AddPolygonTicks(const GSVector2i* positions, const u16* texcoords, GPURenderCommand rc)
{
  const bool is_480i = DrawsOneField(gpustat);
  const GPUTextureMode texture_mode = draw_mode.GetTextureMode();
  const bool direct_texture = rc.texture_enable && (texture_mode == GPUTextureMode::Direct16Bit ||
                                                    texture_mode == GPUTextureMode::Reserved_Direct16Bit);
  const bool slow = ReadsBeforeWriting(rc, gpustat);
  const bool plain = !rc.texture_enable && !rc.shading_enable;
  const GSVector4i area = clamped_drawing_area;

  // Texture-cache lines a triangle of `pixels` drawn pixels misses, from its texture coordinates.
  const auto cache_misses = [&](u32 i0, u32 i1, u32 i2, u32 pixels) -> u32
  {
    const auto u = [&](u32 i) { return static_cast<u32>(texcoords[i] & 0xFFu); };
    const auto v = [&](u32 i) { return static_cast<u32>(texcoords[i] >> 8); };
    // Counts both end columns. A triangle spanning u 0-15 and v 0-15 has 16 columns and 16 rows,
    // thus 4 * 16 = 64 lines missed, or 448 ticks.
    const u32 columns = std::max({u(i0), u(i1), u(i2)}) - std::min({u(i0), u(i1), u(i2)}) + 1;
    const u32 rows = std::max({v(i0), v(i1), v(i2)}) - std::min({v(i0), v(i1), v(i2)}) + 1;
    if (columns > TEXTURE_CACHE_WIDTH_16BIT)
      return pixels / TEXTURE_CACHE_LINE_TEXELS_16BIT;
    return ((columns + TEXTURE_CACHE_LINE_TEXELS_16BIT - 1) / TEXTURE_CACHE_LINE_TEXELS_16BIT) * rows;
  };

  const auto cost_triangle = [&](u32 i0, u32 i1, u32 i2) -> bool
  {
    const GSVector2i& p0 = positions[i0];
    const GSVector2i& p1 = positions[i1];
    const GSVector2i& p2 = positions[i2];
    const s32 min_x = std::min({p0.x, p1.x, p2.x});
    const s32 max_x = std::max({p0.x, p1.x, p2.x});
    const s32 min_y = std::min({p0.y, p1.y, p2.y});
    const s32 max_y = std::max({p0.y, p1.y, p2.y});
    // Both ends count, so a span of 1023 between corners passes horizontally and 1024 does not.
    // Each half of a quad is tested alone: one may be dropped while the other is drawn.
    if ((max_x + 1 - min_x) > static_cast<s32>(VRAM_WIDTH) || (max_y + 1 - min_y) > static_cast<s32>(VRAM_HEIGHT))
      return false;

    const s32 clip_left = std::max(min_x, area.x);
    const s32 clip_top = std::max(min_y, area.y);
    const s32 clip_right = std::min(max_x + 1, area.z);
    const s32 clip_bottom = std::min(max_y + 1, area.w);
    // area.z and area.w lie one past the last column and row, which is why the maxima get a 1
    // added before the comparison.
    if (clip_right <= clip_left || clip_bottom <= clip_top)
      return false;

    const auto clamp_x = [&](s32 v) { return static_cast<s64>(std::clamp(v, area.x, area.z)); };
    const auto clamp_y = [&](s32 v) { return static_cast<s64>(std::clamp(v, area.y, area.w)); };
    const s64 x0 = clamp_x(p0.x), y0 = clamp_y(p0.y);
    const s64 x1 = clamp_x(p1.x), y1 = clamp_y(p1.y);
    const s64 x2 = clamp_x(p2.x), y2 = clamp_y(p2.y);
    // Twice the signed area by the shoelace formula; abs makes the winding irrelevant. Each corner
    // is clamped to the drawing area by itself, so this is a cheap estimate and not the exact area
    // of the clipped triangle.
    const s64 area2 = x0 * y1 + x1 * y2 + x2 * y0 - (x0 * y2 + x1 * y0 + x2 * y1);
    u32 pixels = static_cast<u32>(std::abs(area2 / 2));
    u32 lines = static_cast<u32>(std::max({y0, y1, y2}) - std::min({y0, y1, y2}));
    if (is_480i)
    {
      pixels >>= 1;
      lines /= 2;
    }

    const u32 per_line = POLYGON_TICKS_PER_LINE[slow][plain];
    const u32 factor = POLYGON_QUARTER_TICKS_PER_PIXEL[slow][plain];
    // An opaque textured triangle (0,0), (100,0), (0,100) inside the area has 5000 pixels on 100
    // lines: 100 * 2 + 5000 * 4 / 4 = 5200 ticks. Adding 3 rounds quarter ticks up.
    AddCommandTicks(static_cast<s32>(lines * per_line + (pixels * factor + 3) / 4));
    if (direct_texture)
      AddCommandTicks(static_cast<s32>(cache_misses(i0, i1, i2, pixels) * TEXTURE_CACHE_MISS_TICKS));
    return true;
  };

  bool drawn = cost_triangle(0, 1, 2);
  if (rc.quad_polygon)
  {
    // Sits between the two triangles on purpose: the DMA hold covers the setup and the first one,
    // while the second is left out of it.
    HoldDMARequestThroughCurrentTicks();
    // The non-short-circuit |= matters: the second triangle must be costed even when the first is
    // already known to be drawn.
    drawn |= cost_triangle(1, 2, 3);
  }
  return drawn;
}

void GPU::DispatchRectangle(GPURenderCommand rc)
{
  GPUBackendDrawRectangleCommand* cmd = backend->NewDrawRectangleCommand();
  FillDrawCommand(cmd, rc);
  cmd->color = rc.color_for_first_vertex;

  // The offset is added before the 11-bit wrap, so rectangles always stay within -1024..1023.
  const u32 pos = FifoPop();
  // With x = 1000 and an offset of 100 the sum 1100 wraps to -948. A negative offset works too,
  // since unsigned addition keeps the low 11 bits right.
  cmd->x = SignExtend11((pos & 0x7FFu) + static_cast<u32>(drawing_offset.x));
  cmd->y = SignExtend11(((pos >> 16) & 0x7FFu) + static_cast<u32>(drawing_offset.y));

  if (rc.texture_enable)
  {
    const u32 texword = FifoPop();
    cmd->texcoord = static_cast<u16>(texword);
    cmd->palette.bits = static_cast<u16>(texword >> 16);
  }
  else
  {
    cmd->texcoord = 0;
    cmd->palette.bits = 0;
  }

  switch (rc.GetRectangleSize())
  {
  case GPUDrawRectangleSize::R1x1:
    cmd->width = cmd->height = 1;
    break;
  case GPUDrawRectangleSize::R8x8:
    cmd->width = cmd->height = 8;
    break;
  case GPUDrawRectangleSize::R16x16:
    cmd->width = cmd->height = 16;
    break;
  default:
  {
    const u32 size = FifoPop();
    // Unlike a transfer size, 0 stays 0 here; such a rectangle fails the clip test below and is
    // dropped.
    cmd->width = static_cast<u16>(size & VRAM_WIDTH_MASK);
    cmd->height = static_cast<u16>((size >> 16) & VRAM_HEIGHT_MASK);
  }
  break;
  }

  const GSVector4i area = clamped_drawing_area;
  const s32 clip_left = std::max(cmd->x, area.x);
  const s32 clip_top = std::max(cmd->y, area.y);
  const s32 clip_right = std::min(cmd->x + static_cast<s32>(cmd->width), area.z);
  const s32 clip_bottom = std::min(cmd->y + static_cast<s32>(cmd->height), area.w);
  // Leaves after all words have been popped, so the FIFO is in step. Past this point w and h are
  // at least 1, which the division by w below depends on.
  if (clip_right <= clip_left || clip_bottom <= clip_top)
    return;

  const u32 w = static_cast<u32>(clip_right - clip_left);
  const u32 h = static_cast<u32>(clip_bottom - clip_top);
  // A textured rectangle's blending costs the console nothing more than drawing it opaque.
  const bool reads = rc.texture_enable ? (gpustat & GPUSTAT_CHECK_MASK_BIT) != 0 : ReadsBeforeWriting(rc, gpustat);
  // Counted in eighths of a tick a line. An opaque 16x16 sprite with a 4-bit texture costs 16 * 4
  // + 16 + 6 * 16 = 176 a line, so 16 lines make 2816 / 8 = 352 ticks besides the setup.
  u32 line_cost;
  if (reads)
    line_cost = w * 6 + 64;
  else
    line_cost = (w & ~1u) * 4 + 16;

  if (rc.texture_enable)
  {
    // Fits in a byte even at w = 1, where it is 128. It is used only for widths up to 128, so it
    // is at least 1 there.
    const u32 w_ratio = static_cast<u8>(128 / w);
    switch (draw_mode.GetTextureMode())
    {
    case GPUTextureMode::Palette4Bit:
      line_cost += 6 * w;
      break;
    case GPUTextureMode::Palette8Bit:
      if (w >= 129)
        line_cost += 11 * w;
      else if (w * h < 2049)
        line_cost += (11 * w) / 2;
      else
        line_cost += (w_ratio * (w / 4) * 44) / 2;
      break;
    default:
      if (w >= 129)
        line_cost += 20 * w;
      else if (w * h < 1025)
        line_cost += 5 * w;
      else
        line_cost += w_ratio * (w / 4) * 40;
      break;
    }
  }

  // A floor for narrow rectangles: an opaque untextured one a pixel wide would come to only 16.
  if (w >= 1 && w <= 7)
    line_cost = std::max(line_cost, 36u);

  const bool is_480i = DrawsOneField(gpustat);
  const u32 lines = is_480i ? std::max(h / 2, 1u) : h;
  AddCommandTicks(static_cast<s32>((lines * line_cost + 7) / 8));
  PushDrawCommand(cmd);
}

// Returns false, with no time charged, for a segment too long to draw. Otherwise the setup is
// charged even if the segment lies outside the drawing area, and visible tells whether anything
// shows.
bool GPU::AddLineSegmentTicks(GSVector2i p0, GSVector2i p1, GPURenderCommand rc, bool* visible)
{
  const s32 min_x = std::min(p0.x, p1.x);
  const s32 max_x = std::max(p0.x, p1.x);
  const s32 min_y = std::min(p0.y, p1.y);
  const s32 max_y = std::max(p0.y, p1.y);
  if ((max_x + 1 - min_x) > static_cast<s32>(VRAM_WIDTH) || (max_y + 1 - min_y) > static_cast<s32>(VRAM_HEIGHT))
  {
    *visible = false;
    return false;
  }

  AddCommandTicks(rc.shading_enable ? SHADED_LINE_SEGMENT_SETUP_TICKS : LINE_SEGMENT_SETUP_TICKS);

  const GSVector4i area = clamped_drawing_area;
  const s32 clip_left = std::max(min_x, area.x);
  const s32 clip_top = std::max(min_y, area.y);
  const s32 clip_right = std::min(max_x + 1, area.z);
  const s32 clip_bottom = std::min(max_y + 1, area.w);
  *visible = (clip_right > clip_left && clip_bottom > clip_top);
  if (!*visible)
    return true;

  const u32 dx = static_cast<u32>(clip_right - clip_left);
  const u32 dy = static_cast<u32>(clip_bottom - clip_top);
  // The longer side gives the number of pixels stepped. An opaque flat line from x = 0 to 99 on
  // one row costs 100 + 16 / 4 = 104 ticks besides its 60 of setup.
  u32 length = std::max(dx, dy);
  u32 height = dy;
  if (DrawsOneField(gpustat))
  {
    height = std::max(dy / 2, 1u);
    // Shortens the line in step with its rows: 200 pixels over 100 rows become 100 over 50. dy is
    // at least 1, as invisible segments have already returned.
    length = length * height / dy;
  }

  const u32 factor = LINE_QUARTER_TICKS_PER_LINE[ReadsBeforeWriting(rc, gpustat)];
  AddCommandTicks(static_cast<s32>(length + (factor * height + 3) / 4));
  return true;
}

// Pops every word before the test, like the polygon path, but allocates the backend command only
// once the line is known to be visible.
void GPU::DispatchLine(GPURenderCommand rc)
{
  const u32 first_color = rc.color_for_first_vertex;
  const u64 entry0 = fifo.Pop();
  const u32 color1 = rc.shading_enable ? (FifoPop() & 0xFFFFFFu) : first_color;
  const u64 entry1 = fifo.Pop();

  const GSVector2i p0 = VertexPosition(static_cast<u32>(entry0), drawing_offset.x, drawing_offset.y);
  const GSVector2i p1 = VertexPosition(static_cast<u32>(entry1), drawing_offset.x, drawing_offset.y);

  bool visible;
  if (!AddLineSegmentTicks(p0, p1, rc, &visible) || !visible)
    return;

  if (backend->UsesPreciseVertices())
  {
    GPUBackendDrawPreciseLineCommand* cmd = backend->NewDrawPreciseLineCommand(2);
    FillDrawCommand(cmd, rc);
    cmd->palette.bits = 0;
    SetPreciseLineVertex(&cmd->vertices[0], entry0, p0, first_color);
    SetPreciseLineVertex(&cmd->vertices[1], entry1, p1, color1);
    PushDrawCommand(cmd);
    return;
  }

  GPUBackendDrawLineCommand* cmd = backend->NewDrawLineCommand(2);
  FillDrawCommand(cmd, rc);
  cmd->palette.bits = 0;
  cmd->vertices[0] = {p0.x, p0.y, first_color};
  cmd->vertices[1] = {p1.x, p1.y, color1};
  PushDrawCommand(cmd);
}

void GPU::SetPreciseLineVertex(GPUBackendDrawPreciseLineCommand::Vertex* vertex, u64 fifo_entry, GSVector2i position,
                               u32 color) const
{
  vertex->native_x = position.x;
  vertex->native_y = position.y;
  vertex->color = color;
  if (g_settings.gpu_pgxp_enable)
  {
    // Required by the lookup but not used, as line vertices carry no w.
    float w;
    CPU::PGXP::GetPreciseVertex(static_cast<u32>(fifo_entry >> 32), static_cast<u32>(fifo_entry), position.x,
                                position.y, drawing_offset.x, drawing_offset.y, &vertex->x, &vertex->y, &w);
  }
  else
  {
    vertex->x = static_cast<float>(position.x);
    vertex->y = static_cast<float>(position.y);
  }
}

// Reads the vertices from polyline_buffer and leaves it unchanged; the caller clears or trims it.
// All segments go out as one command, whether or not each is visible, so the test here only
// affects time.
void GPU::DispatchPolyLine(GPURenderCommand rc)
{
  const u32 shaded = rc.shading_enable;
  // Three shaded entries, position, colour, position, give (3 + 1) >> 1 = 2 vertices. A fourth, a
  // colour still waiting for its position, gives 5 >> 1 = 2 and is ignored.
  const u32 num_vertices = static_cast<u32>((polyline_buffer.size() + shaded) >> shaded);
  const u32 first_color = rc.color_for_first_vertex;
  const bool precise = backend->UsesPreciseVertices();

  GPUBackendDrawLineCommand* cmd = nullptr;
  GPUBackendDrawPreciseLineCommand* pcmd = nullptr;
  if (precise)
  {
    pcmd = backend->NewDrawPreciseLineCommand(num_vertices);
    FillDrawCommand(pcmd, rc);
    pcmd->palette.bits = 0;
  }
  else
  {
    cmd = backend->NewDrawLineCommand(num_vertices);
    FillDrawCommand(cmd, rc);
    cmd->palette.bits = 0;
  }

  size_t index = 0;
  GSVector2i prev = GSVector2i::zero();
  for (u32 i = 0; i < num_vertices; i++)
  {
    const u32 color = (shaded && i > 0) ? (static_cast<u32>(polyline_buffer[index++]) & 0xFFFFFFu) : first_color;
    const u64 entry = polyline_buffer[index++];
    const GSVector2i pos = VertexPosition(static_cast<u32>(entry), drawing_offset.x, drawing_offset.y);
    if (precise)
      SetPreciseLineVertex(&pcmd->vertices[i], entry, pos, color);
    else
      cmd->vertices[i] = {pos.x, pos.y, color};

    if (i > 0)
    {
      // Called before the last segment is charged, so the DMA hold covers everything up to it but
      // not the segment itself.
      if (i == num_vertices - 1)
        HoldDMARequestThroughCurrentTicks();
      bool visible;
      AddLineSegmentTicks(prev, pos, rc, &visible);
    }
    prev = pos;
  }

  PushDrawCommand(precise ? static_cast<GPUBackendDrawCommand*>(pcmd) : static_cast<GPUBackendDrawCommand*>(cmd));
}

// Draws what has been collected and reduces the buffer to the point where the next part must
// start.
void GPU::DrawBufferedPolyLineSegment()
{
  DispatchRenderCommand();

  // Collection continues from the last vertex drawn, with its colour.
  const size_t count = polyline_buffer.size();
  if (!render_command.shading_enable)
  {
    const u64 last = polyline_buffer.back();
    polyline_buffer.clear();
    polyline_buffer.push_back(last);
    return;
  }

  const bool even = (count & 1u) == 0;
  // An odd count ends in a position, an even one in a colour still without its position. With 5
  // entries the last vertex is at index 4 and its colour at 3; with 6 they are at the same places,
  // and entry 5 is carried over.
  const size_t p_index = even ? (count - 2) : (count - 1);
  const u64 p = polyline_buffer[p_index];
  const u64 c = polyline_buffer[p_index - 1];
  const u64 last = polyline_buffer.back();
  // The first vertex's colour is taken from the command word, so the last colour has to move
  // there; the top byte with the command's flags is kept.
  render_command.bits = (render_command.bits & 0xFF000000u) | (static_cast<u32>(c) & 0xFFFFFFu);
  polyline_buffer.clear();
  polyline_buffer.push_back(p);
  if (even)
    polyline_buffer.push_back(last);
}

// Only counts. The event is rescheduled once by UpdateCommandTickEvent after decoding, not for
// each charge.
void GPU::AddCommandTicks(s32 ticks)
{
  pending_command_ticks += ticks;
}

// Marks the point in the pending time up to which DMA is held, but only when the command has by
// itself used more than max_run_ahead. A later call within the same command moves the point
// further out.
void GPU::HoldDMARequestThroughCurrentTicks()
{
  if ((pending_command_ticks - command_start_ticks) > max_run_ahead)
    dma_hold_ticks = pending_command_ticks;
}

// Despite the name, this is the time that has passed since the event last ran and is not yet taken
// off pending_command_ticks.
s32 GPU::GetPendingCommandTicks() const
{
  return command_tick_event->IsActive() ? command_tick_event->GetTicksSinceLastExecution() : 0;
}

// True when enough time has passed to finish the pending work, or to end the DMA hold, but the
// event has not run yet to account for it.
bool GPU::IsCommandCompletionPending() const
{
  if (pending_command_ticks <= 0)
    return false;
  const s32 elapsed = GetPendingCommandTicks();
  return (elapsed >= pending_command_ticks || (dma_hold_ticks > 0 && elapsed >= dma_hold_ticks));
}

void GPU::UpdateCommandTickEvent()
{
  // Idle time is not credited: a negative balance is reset to 0, so the next command starts from a
  // clean count.
  if (pending_command_ticks <= 0)
  {
    pending_command_ticks = 0;
    dma_hold_ticks = 0;
    command_tick_event->Deactivate();
    return;
  }

  // The hold was copied from the pending total, which can only have grown since, so it is due
  // first. With 900 ticks pending, a hold of 600 and 50 elapsed, the event is set for 550; the
  // floor of 1 covers targets already passed.
  const s32 target = (dma_hold_ticks > 0) ? dma_hold_ticks : pending_command_ticks;
  command_tick_event->SetIntervalAndSchedule(std::max(target - GetPendingCommandTicks(), 1));
}

void GPU::CommandTickEventCallback(void* param, s32 ticks, s32 ticks_late)
{
  static_cast<GPU*>(param)->CommandTickEvent(ticks);
}

// Pays off the elapsed time, then resumes decoding, which may have stopped at max_run_ahead. The
// flag is set around ExecuteCommands so that the rescheduling happens here, once, with the final
// tick count.
void GPU::CommandTickEvent(s32 ticks)
{
  pending_command_ticks -= ticks;
  dma_hold_ticks = std::max(dma_hold_ticks - ticks, 0);

  executing_commands = true;
  ExecuteCommands();
  UpdateCommandTickEvent();
  executing_commands = false;
}
