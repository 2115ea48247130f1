/*
 * Gives the core one fixed-width enum for each choice it passes around, from regions and CPU modes
 * to display, memory card and controller options. Values count up from 0 without gaps and each
 * enum ends in Count, so Count equals the number of real values and can size a table or bound a
 * check. Count is not itself a choice. A new value therefore belongs before Count, and tables
 * indexed by the enum must grow with it.
 */
#pragma once

#include "common/types.h"

// Enumerations shared across the core. Each is stored in settings by name
// (see Settings), so the value order is part of the settings format.

enum class ConsoleRegion : u32
{
  Auto,
  NTSC_J,
  NTSC_U,
  PAL,
  Count
};

// Not interchangeable with ConsoleRegion by a cast: that enum starts with Auto, so PAL is 3 there
// and 2 here. A conversion has to map the names one by one.
enum class DiscRegion : u8
{
  NTSC_J,
  NTSC_U,
  PAL,
  Other,
  NonPS1,
  Count
};

enum class CPUExecutionMode : u8
{
  Interpreter,
  CachedInterpreter,
  Recompiler,
  NewRec,
  Count
};

enum class CPUFastmemMode : u8
{
  Disabled,
  MMap,
  LUT,
  Count
};

enum class GPURenderer : u8
{
  Automatic,
  Metal,
  Vulkan,
  OpenGL,
  Software,
  Count
};

enum class GPUTextureFilter : u8
{
  Nearest,
  Bilinear,
  BilinearBinAlpha,
  JINC2,
  JINC2BinAlpha,
  xBR,
  xBRBinAlpha,
  MMPX,
  Cubic,
  Count
};

enum class GPULineDetectMode : u8
{
  Disabled,
  Quads,
  BasicTriangles,
  AggressiveTriangles,
  Count
};

enum class GPUDownsampleMode : u8
{
  Disabled,
  Box,
  Adaptive,
  Count
};

enum class GPUWireframeMode : u8
{
  Disabled,
  OverlayWireframe,
  OnlyWireframe,
  Count
};

enum class DisplayDeinterlacingMode : u8
{
  Disabled,
  Weave,
  Blend,
  Adaptive,
  Count
};

enum class DisplayCropMode : u8
{
  None,
  Overscan,
  Borders,
  Count
};

enum class DisplayAspectRatio : u8
{
  Auto,
  MatchWindow,
  Custom,
  R4_3,
  R16_9,
  R19_9,
  R20_9,
  PAR1_1,
  Count
};

enum class DisplayAlignment : u8
{
  LeftOrTop,
  Center,
  RightOrBottom,
  Count
};

enum class DisplayRotation : u8
{
  Normal,
  Rotate90,
  Rotate180,
  Rotate270,
  Count
};

enum class DisplayScalingMode : u8
{
  Nearest,
  NearestInteger,
  BilinearSmooth,
  BilinearSharp,
  BilinearInteger,
  Count
};

enum class DisplayExclusiveFullscreenControl : u8
{
  Automatic,
  Disallowed,
  Allowed,
  Count
};

enum class DisplayScreenshotMode : u8
{
  ScreenResolution,
  InternalResolution,
  UncorrectedInternalResolution,
  Count
};

enum class DisplayScreenshotFormat : u8
{
  PNG,
  JPEG,
  WebP,
  Count
};

enum class MemoryCardType : u32
{
  None,
  Shared,
  PerGame,
  PerGameTitle,
  PerGameFileTitle,
  NonPersistent,
  Count
};

enum class MultitapMode : u32
{
  Disabled,
  Port1Only,
  Port2Only,
  BothPorts,
  Count
};

enum class ParallelPortDevice : u8
{
  None,
  XplorerCart,
  Count
};

// Value order is the stored order, not the date order (VC2 comes before VC1).
enum class CDROMMechaconVersion : u8
{
  VC0A,
  VC0B,
  VC1A,
  VC1B,
  VD1,
  VC2,
  VC1,
  VC2J,
  VC2A,
  VC2B,
  VC3A,
  VC3B,
  VC3C,
  Count
};

enum class SaveStateCompressionMode : u8
{
  Uncompressed,
  DeflateLow,
  DeflateDefault,
  DeflateHigh,
  ZstLow,
  ZstDefault,
  ZstHigh,
  Count
};

enum class ControllerType : u8
{
  None,
  DigitalController,
  AnalogController,
  AnalogJoystick,
  GunCon,
  PlayStationMouse,
  NeGcon,
  NeGconRumble,
  Justifier,
  Count
};

// Enough for BothPorts in MultitapMode: two console ports with four multitap slots each give 2 * 4
// = 8.
static constexpr u32 NUM_CONTROLLER_AND_CARD_PORTS = 8;
