#include "core/cdrom/cdrom.h"

#include "common/assert.h"
#include "common/fifo_queue.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/progress_callback.h"

#include "util/cd_image/cd_image.h"
#include "util/cd_image/iso_reader.h"
#include "util/imgui/imgui_manager.h"
#include "util/state_wrapper.h"
#include "util/translation.h"

#include "core/cdrom/cdrom_async_reader.h"
#include "core/hw/dma.h"
#include "core/hw/interrupt_controller.h"
#include "core/hw/mdec.h"
#include "core/hw/spu.h"
#include "core/system/host_interface_progress_callback.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/timing_event.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

LOG_CHANNEL(CDROM);

namespace CDROM
{
namespace
{

enum : u32
{
  RAW_SECTOR_OUTPUT_SIZE = 2340,
  DATA_SECTOR_OUTPUT_SIZE = 2048,
  SECTOR_SYNC_SIZE = 12,
  SECTOR_HEADER_SIZE = 4,
  XA_SUBHEADER_SIZE = 4,
  XA_ADPCM_SAMPLES_PER_SECTOR_4BIT = 4032,
  XA_ADPCM_SAMPLES_PER_SECTOR_8BIT = 2016,
  XA_RESAMPLE_RING_BUFFER_SIZE = 32,
  XA_RESAMPLE_ZIGZAG_TABLE_SIZE = 29,
  XA_RESAMPLE_18900_TABLE_SIZE = 25,
  XA_RESAMPLE_NUM_ZIGZAG_TABLES = 7,
  NUM_SECTOR_BUFFERS = 8,
  PARAM_FIFO_SIZE = 16,
  RESPONSE_FIFO_SIZE = 16,
  AUDIO_FIFO_SIZE = 44100 * 2,
  AUDIO_FIFO_LOW_WATERMARK = 10,
  CDDA_FRAMES_PER_SECTOR = 588,

  INIT_TICKS = 4000000,
  // Init with the motor running: the controller's reset ends with the head parked; a head that must travel there
  // takes longer than one already parked.
  INIT_PARKED_TICKS = 58000,
  INIT_PARKING_TICKS = 521000,
  // Acknowledge delays of the controller's processor: Setloc checks and converts its position first, and while
  // sectors stream in it serves them before it looks at the command register.
  ACK_TICKS = 25000,
  ACK_NO_DISC_TICKS = 15000,
  ACK_INIT_TICKS = 80000,
  ACK_SETLOC_TICKS = 34000,
  ACK_WHILE_READING_EXTRA_TICKS = 45000,
  // A recorded lead-out reads this far past its start; beyond it the drive finds no track.
  LEAD_OUT_READABLE_SECTORS = 18000,
  ID_READ_TICKS = 33868,
  MOTOR_ON_RESPONSE_TICKS = 400000,
  SPIN_UP_FROM_STOPPED_TICKS = 62000000,
  SHELL_CLOSE_TICKS = 67737600,
  DISC_CHANGE_MIN_TICKS = 67737600,
  DISC_CHANGE_MIN_POLLS = 30,
  RESEEK_TICKS = 30000,
  MIN_SEEK_SPEEDUP_TICKS = 30000,
  SINGLE_SPEED_SECTOR_TICKS = 451584,
  DOUBLE_SPEED_SECTOR_TICKS = 225792,
  SPEED_CHANGE_TO_DOUBLE_TICKS = 18627840,
  SPEED_CHANGE_TO_SINGLE_TICKS = 28111104,
  SPEED_CHANGE_BACK_TICKS = 32175360,
  SPEED_CHANGE_DURING_SEEK_TICKS = 5419008,
  STOP_MOTOR_OFF_TICKS = 7000,
  PAUSE_NOT_READING_TICKS = 7400,

  MINIMUM_INTERRUPT_DELAY = 1000,
  INTERRUPT_DELAY_CYCLES = 500,
  MISSED_SECTOR_INTERRUPT_DELAY = 5000,

  MAX_FAST_FORWARD_RATE = 12,
  FAST_FORWARD_RATE_STEP = 4,
};

static constexpr u16 COMMAND_NONE = 0xFFFF;

// Where Init parks the head, seven sectors before the first track's index 1: the subchannel under the head, and the
// sector whose header the decoder holds.
static constexpr u32 INIT_PARK_LBA = 150 - 7;
static constexpr u32 INIT_PARK_HEADER_LBA = 150 - 3;

enum class Interrupt : u8
{
  INT1 = 0x01, // data ready
  INT2 = 0x02, // second response
  INT3 = 0x03, // first response
  INT4 = 0x04, // data end
  INT5 = 0x05, // error
};

enum class Command : u16
{
  Sync = 0x00,
  Getstat = 0x01,
  Setloc = 0x02,
  Play = 0x03,
  Forward = 0x04,
  Backward = 0x05,
  ReadN = 0x06,
  Standby = 0x07,
  Stop = 0x08,
  Pause = 0x09,
  Init = 0x0A,
  Mute = 0x0B,
  Demute = 0x0C,
  Setfilter = 0x0D,
  Setmode = 0x0E,
  Getmode = 0x0F,
  GetlocL = 0x10,
  GetlocP = 0x11,
  ReadT = 0x12,
  GetTN = 0x13,
  GetTD = 0x14,
  SeekL = 0x15,
  SeekP = 0x16,
  SetClock = 0x17,
  GetClock = 0x18,
  Test = 0x19,
  GetID = 0x1A,
  ReadS = 0x1B,
  Reset = 0x1C,
  GetQ = 0x1D,
  ReadTOC = 0x1E,
  VideoCD = 0x1F,
};

enum class DriveState : u8
{
  Idle,
  ShellOpening,
  UNUSED_Resetting,
  SeekingPhysical,
  SeekingLogical,
  UNUSED_ReadingID,
  UNUSED_ReadingTOC,
  Reading,
  Playing,
  UNUSED_Pausing,
  Stopping,
  ChangingSession,
  SpinningUp,
  SeekingImplicit,
  ChangingSpeedOrTOCRead,
  Count,
};

// Status register (port 0).
enum : u8
{
  STATUS_INDEX_MASK = 0x03,
  STATUS_ADPBUSY = 0x04,
  STATUS_PRMEMPTY = 0x08,
  STATUS_PRMWRDY = 0x10,
  STATUS_RSLRRDY = 0x20,
  STATUS_DRQSTS = 0x40,
  STATUS_BUSYSTS = 0x80,
};

// Secondary status: the stat byte of every response.
enum : u8
{
  STAT_ERROR = 0x01,
  STAT_MOTOR_ON = 0x02,
  STAT_SEEK_ERROR = 0x04,
  STAT_ID_ERROR = 0x08,
  STAT_SHELL_OPEN = 0x10,
  STAT_READING = 0x20,
  STAT_SEEKING = 0x40,
  STAT_PLAYING_CDDA = 0x80,
  STAT_ACTIVE_BITS = STAT_READING | STAT_SEEKING | STAT_PLAYING_CDDA,
};

enum : u8
{
  MODE_CDDA = 0x01,
  MODE_AUTO_PAUSE = 0x02,
  MODE_REPORT_AUDIO = 0x04,
  MODE_XA_FILTER = 0x08,
  MODE_IGNORE_BIT = 0x10,
  MODE_READ_RAW_SECTOR = 0x20,
  MODE_XA_ENABLE = 0x40,
  MODE_DOUBLE_SPEED = 0x80,
  // Double speed without XA-ADPCM or CD-DA: the reads a speed-up may shorten.
  MODE_SPEEDUP_MASK = MODE_DOUBLE_SPEED | MODE_XA_ENABLE | MODE_CDDA,
};

enum : u8
{
  REQUEST_SMEN = 0x20,
  REQUEST_BFWR = 0x40,
  REQUEST_BFRD = 0x80,
};

enum : u8
{
  SUBMODE_AUDIO = 0x04,
  SUBMODE_REALTIME = 0x40,
  SUBMODE_EOF = 0x80,
};

enum : u8
{
  CODING_STEREO = 0x01,
  CODING_18900HZ = 0x04,
  CODING_8BIT = 0x10,
};

enum : u8
{
  ERROR_REASON_SEEK_FAILED = 0x04,
  ERROR_REASON_NOT_READY_SECOND = 0x08,
  ERROR_REASON_INVALID_ARGUMENT = 0x10,
  ERROR_REASON_INCORRECT_NUMBER_OF_PARAMETERS = 0x20,
  ERROR_REASON_INVALID_COMMAND = 0x40,
  ERROR_REASON_NOT_READY = 0x80,
};

enum : u32
{
  VOLUME_LEFT_TO_LEFT = 0,
  VOLUME_LEFT_TO_RIGHT = 1,
  VOLUME_RIGHT_TO_LEFT = 2,
  VOLUME_RIGHT_TO_RIGHT = 3,
};

struct CommandInfo
{
  const char* name;
  u8 min_parameters;
  u8 max_parameters;
};

struct SectorBuffer
{
  std::array<u8, RAW_SECTOR_OUTPUT_SIZE> data;
  u32 position;
  u32 size;
};

using VolumeMatrix = std::array<u8, 4>;

} // namespace

static constexpr std::array<CommandInfo, 256> s_command_info = []
{
  std::array<CommandInfo, 256> info{};
  for (CommandInfo& row : info)
    row = {"Unknown", 0, 0};
  const CommandInfo named[32] = {
      {"Sync", 0, 0},     {"Getstat", 0, 0},  {"Setloc", 3, 3},  {"Play", 0, 1},      {"Forward", 0, 0},
      {"Backward", 0, 0}, {"ReadN", 0, 0},    {"Standby", 0, 0}, {"Stop", 0, 0},      {"Pause", 0, 0},
      {"Init", 0, 0},     {"Mute", 0, 0},     {"Demute", 0, 0},  {"Setfilter", 2, 2}, {"Setmode", 1, 1},
      {"Getmode", 0, 0},  {"GetlocL", 0, 0},  {"GetlocP", 0, 0}, {"ReadT", 1, 1},     {"GetTN", 0, 0},
      {"GetTD", 1, 1},    {"SeekL", 0, 0},    {"SeekP", 0, 0},   {"SetClock", 0, 0},  {"GetClock", 0, 0},
      {"Test", 1, 16},    {"GetID", 0, 0},    {"ReadS", 0, 0},   {"Reset", 0, 0},     {"GetQ", 2, 2},
      {"ReadTOC", 0, 0},  {"VideoCD", 6, 16},
  };
  for (u32 i = 0; i < 32; i++)
    info[i] = named[i];
  return info;
}();

static constexpr std::array<const char*, static_cast<size_t>(DriveState::Count)> s_drive_state_names = {{
    "Idle",
    "Opening Shell",
    "Resetting",
    "Seeking (Physical)",
    "Seeking (Logical)",
    "Reading ID",
    "Reading TOC",
    "Reading",
    "Playing",
    "Pausing",
    "Stopping",
    "Changing Session",
    "Spinning Up",
    "Seeking (Implicit)",
    "Changing Speed/Implicit TOC Read",
}};

// Year, month, day and version of each controller revision, as the Test 0x20 command answers them.
static constexpr std::array<std::array<u8, 4>, static_cast<size_t>(CDROMMechaconVersion::Count)> s_mechacon_versions = {
    {
        {{0x94, 0x09, 0x19, 0xC0}},
        {{0x94, 0x11, 0x18, 0xC0}},
        {{0x95, 0x05, 0x16, 0xC1}},
        {{0x95, 0x07, 0x24, 0xC1}},
        {{0x95, 0x07, 0x24, 0xD1}},
        {{0x96, 0x08, 0x15, 0xC2}},
        {{0x96, 0x08, 0x18, 0xC1}},
        {{0x96, 0x09, 0x12, 0xC2}},
        {{0x97, 0x01, 0x10, 0xC2}},
        {{0x97, 0x08, 0x14, 0xC2}},
        {{0x98, 0x06, 0x10, 0xC3}},
        {{0x99, 0x02, 0x01, 0xC3}},
        {{0xA1, 0x03, 0x06, 0xC3}},
    }};

static constexpr std::array<s8, 16> s_xa_adpcm_filter_table_pos = {
    {0, 60, 115, 98, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
static constexpr std::array<s8, 16> s_xa_adpcm_filter_table_neg = {
    {0, 0, -52, -55, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};

static constexpr s16 s_xa_resample_18900_table[XA_RESAMPLE_NUM_ZIGZAG_TABLES][XA_RESAMPLE_18900_TABLE_SIZE] = {
    {0,     -5,   17,    -35, 70,   -23, -68, 347, -839, 2062, -4681, 15367, 21472,
     -5882, 2810, -1352, 635, -235, 26,  43,  -35, 16,   -8,   2,     0},
    {0,     -2,   10,    -34, 65,   -84, 52, 9,   -266, 1024, -2680, 9036, 26516,
     -6016, 3021, -1571, 848, -365, 107, 10, -16, 17,   -8,   3,     -1},
    {-2,    0,    3,     -19, 60,   -75, 162, -227, 306, -67, -615, 3229, 29883,
     -4532, 2488, -1471, 882, -424, 166, -27, 5,    6,   -8,  3,    -1},
    {-1,    3,    -2,   -5,  31,   -74, 179, -402, 689, -926, 1272, -1446, 31033,
     -1446, 1272, -926, 689, -402, 179, -74, 31,   -5,  -2,   3,    -1},
    {-1,   3,    -8,  6,   5,    -27, 166, -424, 882, -1471, 2488, -4532, 29883,
     3229, -615, -67, 306, -227, 162, -75, 60,   -19, 3,     0,    -2},
    {-1,   3,     -8,   17,   -16, 10, 107, -365, 848, -1571, 3021, -6016, 26516,
     9036, -2680, 1024, -266, 9,   52, -84, 65,   -34, 10,    -2,   0},
    {0,     2,     -8,   16,   -35, 43,  26,  -235, 635, -1352, 2810, -5882, 21472,
     15367, -4681, 2062, -839, 347, -68, -23, 70,   -35, 17,    -5,   0},
};

static constexpr s16 s_xa_resample_37800_table[XA_RESAMPLE_NUM_ZIGZAG_TABLES][XA_RESAMPLE_ZIGZAG_TABLE_SIZE] = {
    {0,    0,     0,     0,    0,     -2,  10,   -34, 65, -84, 52, 9,  -266, 1024, -2680,
     9036, 26516, -6016, 3021, -1571, 848, -365, 107, 10, -16, 17, -8, 3,    -1},
    {0,     0,     0,    -2,    0,   3,    -19, 60,  -75, 162, -227, 306, -67, -615, 3229,
     29883, -4532, 2488, -1471, 882, -424, 166, -27, 5,   6,   -8,   3,   -1,  0},
    {0,     0,    -1,   3,   -2,   -5,  31,  -74, 179, -402, 689, -926, 1272, -1446, 31033,
     -1446, 1272, -926, 689, -402, 179, -74, 31,  -5,  -2,   3,   -1,   0,    0},
    {0,    -1,  3,   -8,   6,   5,   -27, 166, -424, 882, -1471, 2488, -4532, 29883, 3229,
     -615, -67, 306, -227, 162, -75, 60,  -19, 3,    0,   -2,    0,    0,     0},
    {-1,   3,    -8, 17, -16, 10, 107, -365, 848, -1571, 3021, -6016, 26516, 9036, -2680,
     1024, -266, 9,  52, -84, 65, -34, 10,   -1,  0,     1,    0,     0,     0},
    {2,    -8,  16,  -35, 43, 26,  -235, 635, -1352, 2810, -5882, 21472, 15367, -4681, 2062,
     -839, 347, -68, -23, 70, -35, 17,   -5,  0,     0,    0,     0,     0,     0},
    {-5,  17,   -35, 70, -23, -68, 347, -839, 2062, -4681, 15367, 21472, -5882, 2810, -1352,
     635, -235, 26,  43, -35, 16,  -8,  2,    0,    0,     0,     0,     0,     0},
};

// Minutes at or below the first value have the second value of sectors per track.
static constexpr std::array<std::pair<u8, u8>, 14> s_sectors_per_track_table = {{
    {0, 8},
    {4, 9},
    {7, 10},
    {11, 11},
    {16, 12},
    {23, 13},
    {27, 14},
    {32, 15},
    {39, 16},
    {44, 17},
    {52, 18},
    {60, 19},
    {67, 20},
    {74, 21},
}};

static void ExecuteCommand(void* param, s32 ticks, s32 ticks_late);
static void ExecuteCommandSecondResponse(void* param, s32 ticks, s32 ticks_late);
static void DeliverAsyncInterruptEvent(void* param, s32 ticks, s32 ticks_late);
static void ExecuteDrive(void* param, s32 ticks, s32 ticks_late);

static TimingEvent s_command_event("CDROM Command Event", 1, 1, &CDROM::ExecuteCommand, nullptr);
static TimingEvent s_command_second_response_event("CDROM Command Second Response Event", 1, 1,
                                                   &CDROM::ExecuteCommandSecondResponse, nullptr);
static TimingEvent s_async_interrupt_event("CDROM Async Interrupt Event", INTERRUPT_DELAY_CYCLES, 1,
                                           &CDROM::DeliverAsyncInterruptEvent, nullptr);
static TimingEvent s_drive_event("CDROM Drive Event", 1, 1, &CDROM::ExecuteDrive, nullptr);

static CDROMAsyncReader s_reader;

// The controller and drive, saved field by field (DoState); the timing events and the reader live apart.
struct CDROMState
{
  DiscRegion disc_region = DiscRegion::Other;
  u8 status = STATUS_PRMEMPTY | STATUS_PRMWRDY;
  u8 interrupt_enable_register = 0x1F;
  u8 interrupt_flag_register = 0;
  u8 request_register = 0;
  u8 pending_async_interrupt = 0;
  u32 last_interrupt_time = 0;
  u16 command = COMMAND_NONE;
  u16 command_second_response = COMMAND_NONE;
  VolumeMatrix next_cd_audio_volume_matrix = {{0x80, 0x00, 0x00, 0x80}};
  VolumeMatrix cd_audio_volume_matrix = {{0x80, 0x00, 0x00, 0x80}};
  bool adpcm_muted = false;
  FIFOQueue<u8, PARAM_FIFO_SIZE> param_fifo;
  FIFOQueue<u8, RESPONSE_FIFO_SIZE> response_fifo;
  FIFOQueue<u8, RESPONSE_FIFO_SIZE> async_response_fifo;
  std::array<SectorBuffer, NUM_SECTOR_BUFFERS> sector_buffers{};
  u32 current_read_sector_buffer = 0;
  u32 current_write_sector_buffer = 0;
  u8 secondary_status = 0;
  u8 mode = MODE_READ_RAW_SECTOR;
  CDImage::Position setloc_position = {};
  bool setloc_pending = false;
  bool read_after_seek = false;
  bool play_after_seek = false;
  bool muted = false;
  u8 xa_filter_file_number = 0;
  u8 xa_filter_channel_number = 0;
  u8 xa_current_file_number = 0;
  u8 xa_current_channel_number = 0;
  bool xa_current_set = false;
  u8 xa_current_codinginfo = 0;
  s8 fast_forward_rate = 0;
  u8 async_command_parameter = 0;
  std::array<u8, SECTOR_HEADER_SIZE> last_sector_header{};
  std::array<u8, XA_SUBHEADER_SIZE> last_sector_subheader{};
  bool last_sector_header_valid = false;
  CDImage::SubChannelQ last_subq{};
  bool stopped_for_disc_change = false;
  u32 disc_change_status_polls = 0;
  u32 disc_change_stop_time = 0;
  DriveState drive_state = DriveState::Idle;
  u32 current_lba = 0;
  u32 physical_lba = 0;
  u32 physical_lba_update_tick = 0;
  u32 physical_lba_update_carry = 0;
  u32 seek_start_lba = 0;
  u32 seek_end_lba = 0;
  u32 requested_lba = 0;
  u32 seek_jitter_state = 0x51424344;
  u8 play_track_number_bcd = 0xFF;
  bool cdda_auto_pause_pending = false;
  u8 cdda_report_start_delay = 0;
  u8 last_cdda_report_frame_nibble = 0xFF;
  std::array<s32, 4> xa_last_samples{};
  std::array<std::array<s16, XA_RESAMPLE_RING_BUFFER_SIZE>, 2> xa_resample_ring_buffer{};
  u8 xa_resample_p = 0;
  u8 xa_resample_sixstep = 6;
  HeapFIFOQueue<u32, AUDIO_FIFO_SIZE> audio_fifo;
  // The frontend holds the lid open: it closes only when the frontend closes it.
  bool shell_held_open = false;
};

static CDROMState s_state;

// The debug window's map of the disc's file system: first sector from the start of track 1 -> (last sector, name).
static FileMap s_file_map;
static bool s_file_map_created = false;
static bool s_show_current_file = false;

static_assert(sizeof(CDImage::SubChannelQ) == 12);

static const u8* QBytes(const CDImage::SubChannelQ& subq)
{
  return reinterpret_cast<const u8*>(&subq);
}

static u8 BinaryToBCD(u8 value)
{
  return static_cast<u8>(((value / 10) << 4) | (value % 10));
}

static u8 PackedBCDToBinary(u8 value)
{
  return static_cast<u8>((value >> 4) * 10 + (value & 0x0F));
}

static const char* CommandName(u16 command)
{
  return s_command_info[command & 0xFF].name;
}

// Fixed tick counts follow the CPU overclock.
static u32 ScaleTicks(u32 ticks)
{
  return g_settings.cpu_overclock_active ? System::ScaleTicksToOverclock(ticks) : ticks;
}

static u32 Now()
{
  return System::GetGlobalTickCounter();
}

static bool IsDiscReady()
{
  return s_reader.HasMedia() && s_state.drive_state != DriveState::ShellOpening;
}

static bool IsMotorOn()
{
  return (s_state.secondary_status & STAT_MOTOR_ON) != 0;
}

static bool IsDoubleSpeed()
{
  return (s_state.mode & MODE_DOUBLE_SPEED) != 0;
}

static bool IsSeeking()
{
  return s_state.drive_state == DriveState::SeekingLogical || s_state.drive_state == DriveState::SeekingPhysical ||
         s_state.drive_state == DriveState::SeekingImplicit;
}

static bool IsReadingOrPlaying()
{
  return s_state.drive_state == DriveState::Reading || s_state.drive_state == DriveState::Playing;
}

static bool CanReadSpeedup()
{
  return (s_state.mode & MODE_SPEEDUP_MASK) == MODE_DOUBLE_SPEED &&
         !(g_settings.cdrom_disable_speedup_on_mdec && MDEC::IsActive());
}

static u32 MaxReadSpeedupCycles()
{
  return std::max<u32>(g_settings.cdrom_max_read_speedup_cycles, 1);
}

static u32 MaxSeekSpeedupCycles()
{
  return std::max<u32>(g_settings.cdrom_max_seek_speedup_cycles, 1);
}

static std::string LBAToMSFString(u32 lba)
{
  return fmt::format("{:02d}:{:02d}:{:02d}", lba / 4500, (lba / 75) % 60, lba % 75);
}

static u32 GetSectorsPerTrack(u32 lba)
{
  const u32 minutes = lba / 4500;
  for (const auto& [max_minute, sectors] : s_sectors_per_track_table)
  {
    if (max_minute >= minutes)
      return sectors;
  }
  return 22;
}

static u32 GetOneTrackBack(u32 lba)
{
  const u32 spt = GetSectorsPerTrack(lba);
  return (lba >= spt) ? (lba - spt) : 0;
}

// The image keeps 90 seconds of lead-out, but a disc's recorded lead-out goes on further, and a data disc's carries
// sector headers: the drive makes those sectors itself.
static u32 GetLeadOutStart()
{
  return s_reader.GetMedia()->GetTrackIndexPosition(CDImage::LEAD_OUT_TRACK_NUMBER, 0);
}

static bool IsInLeadOut(u32 lba)
{
  return s_reader.HasMedia() && lba >= GetLeadOutStart() && (lba - GetLeadOutStart()) < LEAD_OUT_READABLE_SECTORS;
}

static bool IsPastEndOfDisc(u32 lba)
{
  return s_reader.HasMedia() && lba >= GetLeadOutStart() + LEAD_OUT_READABLE_SECTORS;
}

static void MakeLeadOutSector(u32 lba, CDImage::SubChannelQ* subq, u8* raw)
{
  const CDImage* media = s_reader.GetMedia();
  const u32 start = GetLeadOutStart();
  const CDImage::Index* index = media->GetIndexForDiscPosition(start);
  if (subq)
    media->GenerateSubChannelQ(subq, *index, lba - start);
  if (!raw)
    return;

  std::memset(raw, 0, CDImage::RAW_SECTOR_SIZE);
  if (index->control & 0x40)
  {
    std::memcpy(raw, CDImage::SECTOR_SYNC_PATTERN.data(), SECTOR_SYNC_SIZE);
    const std::array<u8, 3> msf = CDImage::Position::FromLBA(lba).ToBCD();
    std::memcpy(&raw[SECTOR_SYNC_SIZE], msf.data(), msf.size());
    raw[SECTOR_SYNC_SIZE + 3] = 2;
  }
}

// Reads a sector away from the reader's queue: the head's position while it holds or seeks.
static bool ReadSectorUncached(u32 lba, CDImage::SubChannelQ* subq, CDROMAsyncReader::SectorBuffer* raw)
{
  if (!IsInLeadOut(lba))
    return s_reader.ReadSectorUncached(lba, subq, raw);
  MakeLeadOutSector(lba, subq, raw ? raw->data() : nullptr);
  return true;
}

struct DriveSector
{
  u32 lba;
  const CDImage::SubChannelQ* subq;
  const u8* raw;
};

static CDImage::SubChannelQ s_lead_out_subq;
static CDROMAsyncReader::SectorBuffer s_lead_out_sector;

// The sector the drive asked for last (s_state.requested_lba), once it has been read.
static bool WaitForSector(DriveSector* sector)
{
  if (IsInLeadOut(s_state.requested_lba))
  {
    MakeLeadOutSector(s_state.requested_lba, &s_lead_out_subq, s_lead_out_sector.data());
    *sector = {s_state.requested_lba, &s_lead_out_subq, s_lead_out_sector.data()};
    return true;
  }

  if (!s_reader.WaitForReadToComplete())
    return false;
  *sector = {s_reader.GetBufferedSectorLBA(), &s_reader.GetSectorSubQ(), s_reader.GetSectorBuffer().data()};
  return true;
}

// The header and subheader of a raw sector become the last ones read.
static void StoreHeader(const u8* raw)
{
  std::memcpy(s_state.last_sector_header.data(), &raw[SECTOR_SYNC_SIZE], SECTOR_HEADER_SIZE);
  std::memcpy(s_state.last_sector_subheader.data(), &raw[SECTOR_SYNC_SIZE + SECTOR_HEADER_SIZE], XA_SUBHEADER_SIZE);
  s_state.last_sector_header_valid = true;
}

static void UpdateInterruptRequest()
{
  InterruptController::SetLineState(InterruptController::IRQ::CDROM,
                                    (s_state.interrupt_flag_register & s_state.interrupt_enable_register) != 0);
}

static void SetInterrupt(Interrupt interrupt)
{
  s_state.interrupt_flag_register = static_cast<u8>(interrupt);
  UpdateInterruptRequest();
}

static void RefreshStatusRegister()
{
  const bool bfrd = (s_state.request_register & REQUEST_BFRD) != 0;
  s_state.status = (s_state.status & STATUS_INDEX_MASK) | (s_state.param_fifo.IsEmpty() ? STATUS_PRMEMPTY : 0) |
                   (!s_state.param_fifo.IsFull() ? STATUS_PRMWRDY : 0) |
                   (!s_state.response_fifo.IsEmpty() ? STATUS_RSLRRDY : 0) | (bfrd ? STATUS_DRQSTS : 0) |
                   ((s_state.command != COMMAND_NONE) ? STATUS_BUSYSTS : 0);
  DMA::SetRequest(DMA::Channel::CDROM, bfrd);
}

static void UpdateCommandEvent()
{
  if (s_state.command != COMMAND_NONE && s_state.interrupt_flag_register == 0 && s_state.pending_async_interrupt == 0)
    s_command_event.Activate();
  else
    s_command_event.Deactivate();
}

static void SendACKAndStat()
{
  s_state.response_fifo.Push(s_state.secondary_status);
  SetInterrupt(Interrupt::INT3);
}

static void SendErrorResponse(u8 reason)
{
  s_state.response_fifo.Push(s_state.secondary_status | STAT_ERROR);
  s_state.response_fifo.Push(reason);
  SetInterrupt(Interrupt::INT5);
}

static void EndCommand()
{
  s_state.param_fifo.Clear();
  s_state.command = COMMAND_NONE;
  s_command_event.Deactivate();
  RefreshStatusRegister();
}

static void DropAsyncInterrupt()
{
  s_state.pending_async_interrupt = 0;
  s_async_interrupt_event.Deactivate();
  s_state.async_response_fifo.Clear();
}

static void DeliverAsyncInterrupt()
{
  if (s_state.interrupt_flag_register != 0)
  {
    if (!s_async_interrupt_event.IsActive())
      s_async_interrupt_event.Schedule(INTERRUPT_DELAY_CYCLES);
    return;
  }

  s_async_interrupt_event.Deactivate();
  if (s_state.pending_async_interrupt == 0)
    return;

  if (s_state.pending_async_interrupt == static_cast<u8>(Interrupt::INT1))
    s_state.current_read_sector_buffer = s_state.current_write_sector_buffer;

  s_state.response_fifo.Clear();
  while (!s_state.async_response_fifo.IsEmpty() && !s_state.response_fifo.IsFull())
    s_state.response_fifo.Push(s_state.async_response_fifo.Pop());

  s_state.interrupt_flag_register = s_state.pending_async_interrupt;
  s_state.pending_async_interrupt = 0;
  UpdateInterruptRequest();
  RefreshStatusRegister();
  UpdateCommandEvent();
}

static void DeliverAsyncInterruptEvent(void*, s32, s32)
{
  DeliverAsyncInterrupt();
}

static void QueueDeliverAsyncInterrupt()
{
  const u32 diff = Now() - s_state.last_interrupt_time;
  if (diff >= MINIMUM_INTERRUPT_DELAY)
  {
    DeliverAsyncInterrupt();
  }
  else
  {
    DEV_LOG("Delaying async interrupt {} because it's been {} cycles since last interrupt",
            s_state.pending_async_interrupt, diff);
    s_async_interrupt_event.Schedule(INTERRUPT_DELAY_CYCLES);
  }
}

// Every producer fills the async FIFO afresh before it calls this, so the FIFO only ever holds the bytes of the
// newest interrupt. A newer interrupt therefore replaces one that is still pending (the older one is lost, as its
// bytes already are), and the controller goes on with the newer one.
static void SetAsyncInterrupt(Interrupt interrupt)
{
  if (s_state.interrupt_flag_register == static_cast<u8>(interrupt))
  {
    DEV_LOG("Not setting async interrupt {} because there is already one unacknowledged", static_cast<u8>(interrupt));
    s_state.async_response_fifo.Clear();
    return;
  }

  if (s_state.pending_async_interrupt != 0)
  {
    WARNING_LOG("Replacing pending async interrupt {} with {}", s_state.pending_async_interrupt,
                static_cast<u8>(interrupt));
  }

  s_state.pending_async_interrupt = static_cast<u8>(interrupt);
  if (s_state.interrupt_flag_register != 0 || s_state.command != COMMAND_NONE)
    return;

  QueueDeliverAsyncInterrupt();
}

static void SetAsyncResponse(Interrupt interrupt, std::initializer_list<u8> bytes)
{
  s_state.async_response_fifo.Clear();
  for (const u8 byte : bytes)
    s_state.async_response_fifo.Push(byte);
  SetAsyncInterrupt(interrupt);
}

// The answer of a finished operation: INT2 with stat while a disc is ready, else the not-ready error.
static void SendCompletionResponse()
{
  if (IsDiscReady())
    SetAsyncResponse(Interrupt::INT2, {s_state.secondary_status});
  else
    SetAsyncResponse(Interrupt::INT5,
                     {static_cast<u8>(s_state.secondary_status | STAT_ERROR), ERROR_REASON_NOT_READY_SECOND});
}

static void EmptySectorBuffers()
{
  s_state.current_read_sector_buffer = 0;
  s_state.current_write_sector_buffer = 0;
  for (SectorBuffer& sb : s_state.sector_buffers)
  {
    sb.position = 0;
    sb.size = 0;
  }
  s_state.request_register &= ~REQUEST_BFRD;
  s_state.status &= ~STATUS_DRQSTS;
}

static void ResetAudioDecodeState()
{
  s_state.cdda_auto_pause_pending = false;
  s_state.xa_current_file_number = 0;
  s_state.xa_current_channel_number = 0;
  s_state.xa_current_set = false;
  s_state.xa_last_samples.fill(0);
  for (auto& ring : s_state.xa_resample_ring_buffer)
    ring.fill(0);
  s_state.xa_resample_p = 0;
  s_state.xa_resample_sixstep = 6;
  s_state.audio_fifo.Clear();
}

static void ClearCommandSecondResponse()
{
  if (s_state.command_second_response != COMMAND_NONE)
  {
    DEV_LOG("Cancelling pending command 0x{:02X} ({}) second response", s_state.command_second_response,
            CommandName(s_state.command_second_response));
  }
  s_state.command_second_response = COMMAND_NONE;
  s_command_second_response_event.Deactivate();
}

static void QueueCommandSecondResponse(Command command, s32 ticks)
{
  ClearCommandSecondResponse();
  s_state.command_second_response = static_cast<u16>(command);
  s_command_second_response_event.SetIntervalAndSchedule(std::max(ticks, 1));
}

static void DrainMissedSector();

static void CheckForSectorBufferReadComplete()
{
  SectorBuffer& sb = s_state.sector_buffers[s_state.current_read_sector_buffer];
  if (!(sb.position < sb.size))
  {
    s_state.request_register &= ~REQUEST_BFRD;
    s_state.status &= ~STATUS_DRQSTS;
  }

  // At the fastest read speed-up the next sector comes as soon as this one has been taken.
  if (g_settings.cdrom_read_speedup == 0 && s_state.drive_state == DriveState::Reading && CanReadSpeedup() &&
      sb.position >= ((s_state.mode & MODE_READ_RAW_SECTOR) ? 2060u : 2048u))
  {
    const s32 ticks = static_cast<s32>(ScaleTicks(MaxReadSpeedupCycles()));
    if (s_drive_event.GetTicksUntilNextExecution() > ticks)
      s_drive_event.Schedule(ticks);
  }

  if (sb.position >= sb.size)
  {
    sb.position = 0;
    sb.size = 0;
  }

  DrainMissedSector();
}

static void DrainMissedSector()
{
  const SectorBuffer& wb = s_state.sector_buffers[s_state.current_write_sector_buffer];
  if (wb.position == 0 && wb.size > 0 && s_state.pending_async_interrupt == 0 &&
      s_state.drive_state == DriveState::Reading)
  {
    DEV_LOG("Sending additional INT1 for missed sector in buffer {}", s_state.current_write_sector_buffer);
    s_state.async_response_fifo.Push(s_state.secondary_status);
    s_state.pending_async_interrupt = static_cast<u8>(Interrupt::INT1);
    s_async_interrupt_event.Schedule(
        std::min<s32>(s_drive_event.GetTicksUntilNextExecution(), MISSED_SECTOR_INTERRUPT_DELAY));
  }
}

static s32 GetAckDelay(u8 command)
{
  if (command == static_cast<u8>(Command::Init))
    return ACK_INIT_TICKS;
  if (!IsDiscReady())
    return ACK_NO_DISC_TICKS;

  s32 ticks = (command == static_cast<u8>(Command::Setloc)) ? ACK_SETLOC_TICKS : ACK_TICKS;
  if (IsReadingOrPlaying())
    ticks += ACK_WHILE_READING_EXTRA_TICKS;
  return ticks;
}

static void BeginCommand(u8 command)
{
  s32 ack_delay = GetAckDelay(command);

  if (s_state.command != COMMAND_NONE)
  {
    if (s_command_info[s_state.command & 0xFF].min_parameters > s_command_info[command].min_parameters)
    {
      WARNING_LOG("Ignoring command 0x{:02X} ({}) and emptying FIFO as 0x{:02X} ({}) is still pending", command,
                  CommandName(command), s_state.command, CommandName(s_state.command));
      s_state.param_fifo.Clear();
      return;
    }

    WARNING_LOG("Cancelling pending command 0x{:02X} ({}) for new command 0x{:02X} ({})", s_state.command,
                CommandName(s_state.command), command, CommandName(command));
    if (s_command_event.IsActive())
    {
      const s32 elapsed = s_command_event.GetInterval() - s_command_event.GetTicksUntilNextExecution();
      ack_delay = std::max(ack_delay - elapsed, 1);
      s_command_event.Deactivate();

      if (s_state.pending_async_interrupt != 0)
      {
        WARNING_LOG("Delivering pending interrupt after command {} cancellation for {}.", CommandName(s_state.command),
                    CommandName(command));
        QueueDeliverAsyncInterrupt();
      }
    }
  }

  s_state.command = command;
  s_command_event.SetIntervalAndSchedule(ack_delay);
  UpdateCommandEvent();
}

static void ApplyVolumes(u8 control)
{
  const bool muted = (control & 0x01) != 0;
  const bool apply = (control & 0x20) != 0;
  if (muted == s_state.adpcm_muted && (!apply || s_state.next_cd_audio_volume_matrix == s_state.cd_audio_volume_matrix))
    return;

  // Audio already due is produced with the old settings.
  if (s_drive_event.IsActive() && s_drive_event.GetTicksUntilNextExecution() <= 0)
    s_drive_event.InvokeEarly(false);
  SPU::GeneratePendingSamples();

  s_state.adpcm_muted = muted;
  if (apply)
    s_state.cd_audio_volume_matrix = s_state.next_cd_audio_volume_matrix;
}

} // namespace CDROM

u8 CDROM::ReadRegister(u32 offset)
{
  const u32 index = s_state.status & STATUS_INDEX_MASK;
  switch (offset)
  {
  case 0:
    return s_state.status;

  case 1:
  {
    if (s_state.response_fifo.IsEmpty())
    {
      DEV_LOG("Response FIFO empty on read");
      return 0;
    }
    const u8 value = s_state.response_fifo.Pop();
    RefreshStatusRegister();
    return value;
  }

  case 2:
  {
    SectorBuffer& sb = s_state.sector_buffers[s_state.current_read_sector_buffer];
    if ((s_state.request_register & REQUEST_BFRD) && sb.position < sb.size)
    {
      const u8 value = sb.data[sb.position++];
      CheckForSectorBufferReadComplete();
      return value;
    }
    WARNING_LOG("Sector buffer overread (BDRD={}, buffer={}, pos={}, size={})",
                (s_state.request_register & REQUEST_BFRD) != 0, s_state.current_read_sector_buffer, sb.position,
                sb.size);
    return 0;
  }

  case 3:
    return ((index & 1) ? s_state.interrupt_flag_register : s_state.interrupt_enable_register) | 0xE0;

  default:
    WARNING_LOG("Unknown CDROM register read: offset=0x{:02X}, index={}", offset, index);
    return 0;
  }
}

void CDROM::WriteRegister(u32 offset, u8 value)
{
  if (offset == 0)
  {
    s_state.status = (s_state.status & ~STATUS_INDEX_MASK) | (value & STATUS_INDEX_MASK);
    return;
  }

  const u32 index = s_state.status & STATUS_INDEX_MASK;
  switch (index * 4 + offset)
  {
  case 0 * 4 + 1:
    BeginCommand(value);
    RefreshStatusRegister();
    return;

  case 0 * 4 + 2:
    if (s_state.param_fifo.IsFull())
    {
      WARNING_LOG("Parameter FIFO overflow");
      s_state.param_fifo.RemoveOne();
    }
    s_state.param_fifo.Push(value);
    RefreshStatusRegister();
    return;

  case 0 * 4 + 3:
  {
    s_state.request_register = value;
    SectorBuffer& sb = s_state.sector_buffers[s_state.current_read_sector_buffer];
    if (!(value & REQUEST_BFRD))
      sb.position = 0;
    else if (sb.size == 0)
      WARNING_LOG("Setting BFRD without a buffer ready.");
    if (value & REQUEST_SMEN)
      DEV_LOG("Sound map enable set");
    if (value & REQUEST_BFWR)
      DEV_LOG("Buffer write enable set");
    RefreshStatusRegister();
    return;
  }

  case 1 * 4 + 1:
    DEV_LOG("Sound map data out <- 0x{:02X}", value);
    return;

  case 1 * 4 + 2:
    s_state.interrupt_enable_register = value & 0x1F;
    UpdateInterruptRequest();
    return;

  case 1 * 4 + 3:
  {
    const u8 old_flag = s_state.interrupt_flag_register;
    s_state.interrupt_flag_register &= static_cast<u8>(~value | 0xE0);
    if (s_state.interrupt_flag_register == 0)
    {
      if (old_flag != 0)
        s_state.last_interrupt_time = Now();
      UpdateInterruptRequest();
      // A queued interrupt goes out before a command written meanwhile: the command event only runs while none
      // is queued, so holding the interrupt for the command would stall both.
      if (s_state.pending_async_interrupt != 0)
        QueueDeliverAsyncInterrupt();
      else
        UpdateCommandEvent();
    }

    if (value & 0x40)
    {
      s_state.param_fifo.Clear();
      RefreshStatusRegister();
    }
    return;
  }

  case 2 * 4 + 1:
    DEV_LOG("Sound map coding info <- 0x{:02X}", value);
    return;

  case 2 * 4 + 2:
    s_state.next_cd_audio_volume_matrix[VOLUME_LEFT_TO_LEFT] = value;
    return;

  case 2 * 4 + 3:
    s_state.next_cd_audio_volume_matrix[VOLUME_LEFT_TO_RIGHT] = value;
    return;

  case 3 * 4 + 1:
    s_state.next_cd_audio_volume_matrix[VOLUME_RIGHT_TO_RIGHT] = value;
    return;

  case 3 * 4 + 2:
    s_state.next_cd_audio_volume_matrix[VOLUME_RIGHT_TO_LEFT] = value;
    return;

  case 3 * 4 + 3:
    ApplyVolumes(value);
    return;

  default:
    WARNING_LOG("Unknown CDROM register write: offset=0x{:02X}, index={}, reg={}, value=0x{:02X}", offset, index,
                offset + 3 * index - 1, value);
    return;
  }
}

void CDROM::DMARead(u32* words, u32 word_count)
{
  SectorBuffer& sb = s_state.sector_buffers[s_state.current_read_sector_buffer];
  const u32 bytes_wanted = word_count * 4;
  u32 bytes_copied = 0;
  if ((s_state.request_register & REQUEST_BFRD) && sb.position < sb.size)
  {
    bytes_copied = std::min(bytes_wanted, sb.size - sb.position);
    std::memcpy(words, sb.data.data() + sb.position, bytes_copied);
    sb.position += bytes_copied;
  }

  if (bytes_copied < bytes_wanted)
  {
    std::memset(reinterpret_cast<u8*>(words) + bytes_copied, 0, bytes_wanted - bytes_copied);
    WARNING_LOG("Sector buffer overread by {} bytes", bytes_wanted - bytes_copied);
  }

  CheckForSectorBufferReadComplete();
}

//////////////////////////////////////////////////////////////////////////
// Command set
//////////////////////////////////////////////////////////////////////////

namespace CDROM
{

static void BeginSeeking(bool logical, bool read_after_seek, bool play_after_seek);
static bool CompleteSeek();
static void BeginReading(s32 ticks_late = 0, bool after_seek = false);
static void BeginPlaying(u8 track, s32 ticks_late = 0, bool after_seek = false);
static void StartMotor();
static void StopMotor();
static s32 SoftReset(s32 ticks_late);
static void ParkAfterInit();
static void ExecuteShellOpen();
static u32 GetTicksForPause();
static void UpdatePhysicalPosition(bool update_header);
static void UpdatePositionWhileSeeking();
static void SetHoldPosition(u32 lba, u32 physical_lba, bool update_subq = false);
static u32 GetNextSectorToBeRead();
static void DoIDRead();
static void ExecuteTestCommand();
static void ChangeSpeed(bool double_speed);

static void PushResponse(std::initializer_list<u8> bytes)
{
  for (const u8 byte : bytes)
    s_state.response_fifo.Push(byte);
  SetInterrupt(Interrupt::INT3);
}

} // namespace CDROM

void CDROM::ExecuteCommand(void*, s32 ticks, s32 ticks_late)
{
  const u16 command = s_state.command;
  const CommandInfo& ci = s_command_info[command & 0xFF];
  if (command > 0x1F)
  {
    ERROR_LOG("Unknown CDROM command 0x{:04X} with {} parameters", command, s_state.param_fifo.GetSize());
    SendErrorResponse(ERROR_REASON_INVALID_COMMAND);
    EndCommand();
    return;
  }

  const u32 param_count = s_state.param_fifo.GetSize();
  if (param_count < ci.min_parameters || param_count > ci.max_parameters)
  {
    WARNING_LOG("Incorrect parameters for command 0x{:02X} ({}), expecting {}-{} got {}", command, ci.name,
                ci.min_parameters, ci.max_parameters, param_count);
    SendErrorResponse(ERROR_REASON_INCORRECT_NUMBER_OF_PARAMETERS);
    EndCommand();
    return;
  }

  if (!s_state.response_fifo.IsEmpty())
    s_state.response_fifo.Clear();
  if (s_state.command_second_response != COMMAND_NONE && s_state.command_second_response != command)
    ClearCommandSecondResponse();
  s_command_event.Deactivate();
  if (command != static_cast<u16>(Command::Getstat))
    ClearDiscChangeWait();

  DEBUG_LOG("CDROM executing command 0x{:02X} ({}), stat = 0x{:02X}", command, ci.name, s_state.secondary_status);

  switch (static_cast<Command>(command))
  {
  case Command::Getstat:
  {
    SendACKAndStat();
    if (IsDiscReady())
      s_state.secondary_status &= ~STAT_SHELL_OPEN;
    if (s_state.stopped_for_disc_change && !IsMotorOn())
      s_state.disc_change_status_polls++;
    EndCommand();
    return;
  }

  case Command::Setloc:
  {
    const u8 mm = s_state.param_fifo.Peek(0);
    const u8 ss = s_state.param_fifo.Peek(1);
    const u8 ff = s_state.param_fifo.Peek(2);
    if ((mm & 0x0F) > 9 || (ss & 0x0F) > 9 || (ff & 0x0F) > 9 || mm > 0x99 || ss > 0x5F || ff > 0x74)
    {
      WARNING_LOG("Invalid/out of range seek to {:02X}:{:02X}:{:02X}", mm, ss, ff);
      SendErrorResponse(ERROR_REASON_INVALID_ARGUMENT);
    }
    else
    {
      DEBUG_LOG("CDROM setloc command ({:02X}, {:02X}, {:02X})", mm, ss, ff);
      SendACKAndStat();
      s_state.setloc_position = CDImage::Position::FromBCD(mm, ss, ff);
      s_state.setloc_pending = true;
    }
    EndCommand();
    return;
  }

  case Command::Play:
  {
    const u8 track = s_state.param_fifo.IsEmpty() ? 0 : PackedBCDToBinary(s_state.param_fifo.Peek(0));
    if (!IsDiscReady())
    {
      SendErrorResponse(ERROR_REASON_NOT_READY);
      EndCommand();
      return;
    }

    SendACKAndStat();
    if (track == 0 && (!s_state.setloc_pending || s_state.setloc_position.ToLBA() == GetNextSectorToBeRead()) &&
        (s_state.drive_state == DriveState::Playing || (IsSeeking() && s_state.play_after_seek)))
    {
      DEV_LOG("Ignoring play command with no/same setloc, already playing/playing after seek");
      s_state.fast_forward_rate = 0;
      s_state.setloc_pending = false;
    }
    else
    {
      BeginPlaying(track);
    }
    EndCommand();
    return;
  }

  case Command::Forward:
  case Command::Backward:
  {
    if (s_state.drive_state != DriveState::Playing || !s_reader.HasMedia())
    {
      SendErrorResponse(ERROR_REASON_NOT_READY);
    }
    else
    {
      SendACKAndStat();
      if (command == static_cast<u16>(Command::Forward))
        s_state.fast_forward_rate = static_cast<s8>(
            std::min<s32>(std::max<s32>(s_state.fast_forward_rate, 0) + FAST_FORWARD_RATE_STEP, MAX_FAST_FORWARD_RATE));
      else
        s_state.fast_forward_rate =
            static_cast<s8>(std::max<s32>(std::min<s32>(s_state.fast_forward_rate, 0) - FAST_FORWARD_RATE_STEP,
                                          -static_cast<s32>(MAX_FAST_FORWARD_RATE)));
    }
    EndCommand();
    return;
  }

  case Command::ReadN:
  case Command::ReadS:
  {
    if (!IsDiscReady())
    {
      SendErrorResponse(ERROR_REASON_NOT_READY);
    }
    else if ((IsMediaAudioCD() || !DoesMediaRegionMatchConsole()) && !(s_state.mode & MODE_CDDA))
    {
      SendErrorResponse(ERROR_REASON_INVALID_COMMAND);
    }
    else
    {
      SendACKAndStat();
      if (s_state.setloc_pending && s_state.setloc_position.ToLBA() != GetNextSectorToBeRead())
      {
        BeginReading();
      }
      else if (s_state.drive_state == DriveState::Reading || (IsSeeking() && s_state.read_after_seek))
      {
        DEV_LOG("Ignoring read command with {} setloc, already reading/reading after seek",
                s_state.setloc_pending ? "pending" : "same");
        s_state.setloc_pending = false;
      }
      else
      {
        BeginReading();
      }
    }
    EndCommand();
    return;
  }

  case Command::Standby:
  {
    if (IsMotorOn())
    {
      SendErrorResponse(ERROR_REASON_INCORRECT_NUMBER_OF_PARAMETERS);
    }
    else if (!IsDiscReady())
    {
      SendErrorResponse(ERROR_REASON_NOT_READY);
    }
    else
    {
      SendACKAndStat();
      if (s_state.command_second_response != static_cast<u16>(Command::Standby))
      {
        s_state.secondary_status |= STAT_MOTOR_ON;
        StartMotor();
        QueueCommandSecondResponse(Command::Standby, MOTOR_ON_RESPONSE_TICKS);
      }
    }
    EndCommand();
    return;
  }

  case Command::Stop:
  {
    const bool motor_on = IsMotorOn();
    const u32 stop_ticks = GetTicksForStop(motor_on, s_state.current_lba);
    s_state.secondary_status &= ~STAT_ACTIVE_BITS;
    SendACKAndStat();

    s_state.stopped_for_disc_change = true;
    s_state.disc_change_status_polls = 0;
    s_state.disc_change_stop_time = Now();
    DropAsyncInterrupt();
    ClearCommandSecondResponse();
    if (s_state.drive_state == DriveState::Stopping)
    {
      s_state.command_second_response = static_cast<u16>(Command::Stop);
    }
    else if (motor_on)
    {
      s_state.drive_state = DriveState::Stopping;
      s_drive_event.SetIntervalAndSchedule(static_cast<s32>(stop_ticks));
      s_state.command_second_response = static_cast<u16>(Command::Stop);
    }
    else
    {
      StopMotor();
      QueueCommandSecondResponse(Command::Stop, static_cast<s32>(stop_ticks));
    }
    EndCommand();
    return;
  }

  case Command::Pause:
  {
    const u32 pause_ticks = GetTicksForPause();
    if (s_state.drive_state == DriveState::Reading && (QBytes(s_state.last_subq)[0] & 0x40))
      SetHoldPosition(s_state.current_lba, GetOneTrackBack(s_state.current_lba));

    ClearCommandSecondResponse();
    SendACKAndStat();

    if (s_state.drive_state == DriveState::SeekingLogical || s_state.drive_state == DriveState::SeekingPhysical ||
        (IsReadingOrPlaying() && (s_state.secondary_status & STAT_SEEKING)))
    {
      WARNING_LOG("CDROM Pause command while seeking - sending error response");
      SendErrorResponse(ERROR_REASON_NOT_READY);
      EndCommand();
      return;
    }

    DropAsyncInterrupt();
    if (s_state.drive_state != DriveState::Stopping)
    {
      s_state.drive_state = DriveState::Idle;
      s_drive_event.Deactivate();
    }
    s_state.secondary_status &= ~STAT_ACTIVE_BITS;
    ResetAudioDecodeState();
    QueueCommandSecondResponse(Command::Pause, static_cast<s32>(pause_ticks));
    EndCommand();
    return;
  }

  case Command::Init:
  {
    if (s_state.command_second_response == static_cast<u16>(Command::Init))
    {
      EndCommand();
      return;
    }
    SendACKAndStat();
    const s32 reset_ticks = SoftReset(ticks_late);
    QueueCommandSecondResponse(Command::Init, reset_ticks);
    EndCommand();
    return;
  }

  case Command::Mute:
  case Command::Demute:
  {
    s_state.muted = (command == static_cast<u16>(Command::Mute));
    SendACKAndStat();
    EndCommand();
    return;
  }

  case Command::Setfilter:
  {
    s_state.xa_filter_file_number = s_state.param_fifo.Peek(0);
    s_state.xa_filter_channel_number = s_state.param_fifo.Peek(1);
    s_state.xa_current_set = false;
    SendACKAndStat();
    EndCommand();
    return;
  }

  case Command::Setmode:
  {
    const u8 mode = s_state.param_fifo.Peek(0);
    const bool speed_change = ((mode ^ s_state.mode) & MODE_DOUBLE_SPEED) != 0;
    s_state.mode = mode;
    SendACKAndStat();
    if (speed_change)
      ChangeSpeed((mode & MODE_DOUBLE_SPEED) != 0);
    EndCommand();
    return;
  }

  case Command::Getmode:
  {
    PushResponse({s_state.secondary_status, s_state.mode, 0x00, s_state.xa_filter_file_number,
                  s_state.xa_filter_channel_number});
    EndCommand();
    return;
  }

  case Command::GetlocL:
  {
    if (!s_state.last_sector_header_valid)
    {
      DEV_LOG("CDROM GetlocL command - header invalid, status 0x{:02X}", s_state.secondary_status);
      SendErrorResponse(ERROR_REASON_NOT_READY);
    }
    else
    {
      UpdatePhysicalPosition(true);
      for (const u8 byte : s_state.last_sector_header)
        s_state.response_fifo.Push(byte);
      for (const u8 byte : s_state.last_sector_subheader)
        s_state.response_fifo.Push(byte);
      SetInterrupt(Interrupt::INT3);
    }
    EndCommand();
    return;
  }

  case Command::GetlocP:
  {
    // A disc that does not turn gives no subchannel.
    if (!IsDiscReady() || !IsMotorOn())
    {
      SendErrorResponse(ERROR_REASON_NOT_READY);
    }
    else
    {
      if (IsSeeking())
        UpdatePositionWhileSeeking();
      else
        UpdatePhysicalPosition(false);
      const u8* q = QBytes(s_state.last_subq);
      PushResponse({q[1], q[2], q[3], q[4], q[5], q[7], q[8], q[9]});
    }
    EndCommand();
    return;
  }

  case Command::ReadT:
  {
    const u8 session = s_state.param_fifo.Peek(0);
    if (!IsDiscReady() || IsReadingOrPlaying())
    {
      SendErrorResponse(ERROR_REASON_NOT_READY);
    }
    else if (session == 0)
    {
      SendErrorResponse(ERROR_REASON_INVALID_ARGUMENT);
    }
    else
    {
      ClearCommandSecondResponse();
      SendACKAndStat();
      s_state.async_command_parameter = session;
      s_state.command_second_response = static_cast<u16>(Command::ReadT);
      s_state.drive_state = DriveState::ChangingSession;
      s_drive_event.SetIntervalAndSchedule(static_cast<s32>(System::GetTicksPerSecond() / 2));
    }
    EndCommand();
    return;
  }

  case Command::GetTN:
  {
    if (!IsDiscReady())
    {
      SendErrorResponse(ERROR_REASON_NOT_READY);
    }
    else
    {
      const u8 last = static_cast<u8>(s_reader.GetMedia()->GetTrackCount());
      DEBUG_LOG("GetTN -> {} {}", 1, last);
      PushResponse({s_state.secondary_status, BinaryToBCD(1), BinaryToBCD(last)});
    }
    EndCommand();
    return;
  }

  case Command::GetTD:
  {
    const u8 track_bcd = s_state.param_fifo.Peek(0);
    if (!IsDiscReady())
    {
      SendErrorResponse(ERROR_REASON_NOT_READY);
    }
    else if (track_bcd > 0x9F || (track_bcd & 0x0F) > 9)
    {
      WARNING_LOG("Invalid track number in GetTD: {:02X}", track_bcd);
      SendErrorResponse(ERROR_REASON_INVALID_ARGUMENT);
    }
    else
    {
      const CDImage* media = s_reader.GetMedia();
      const u8 track = PackedBCDToBinary(track_bcd);
      if (track > media->GetTrackCount())
      {
        SendErrorResponse(ERROR_REASON_INVALID_ARGUMENT);
      }
      else
      {
        // Track 0 answers where the lead-out begins, which an image's own sector count need not be.
        const CDImage::Position pos =
            (track == 0) ? CDImage::Position::FromLBA(media->GetTrackIndexPosition(CDImage::LEAD_OUT_TRACK_NUMBER, 0))
                         : media->GetTrackStartMSFPosition(track);
        DEBUG_LOG("GetTD {} -> {} {}", track, pos.minute, pos.second);
        PushResponse({s_state.secondary_status, BinaryToBCD(pos.minute), BinaryToBCD(pos.second)});
      }
    }
    EndCommand();
    return;
  }

  case Command::SeekL:
  case Command::SeekP:
  {
    if (!IsDiscReady())
    {
      SendErrorResponse(ERROR_REASON_NOT_READY);
    }
    else
    {
      SendACKAndStat();
      BeginSeeking(command == static_cast<u16>(Command::SeekL), false, false);
    }
    EndCommand();
    return;
  }

  case Command::SetClock:
  case Command::GetClock:
  case Command::Reset:
  case Command::GetQ:
  {
    ERROR_LOG("Unknown CDROM command 0x{:04X} with {} parameters, please report", command, param_count);
    SendErrorResponse(ERROR_REASON_INVALID_COMMAND);
    EndCommand();
    return;
  }

  case Command::Test:
  {
    ExecuteTestCommand();
    EndCommand();
    return;
  }

  case Command::GetID:
  {
    ClearCommandSecondResponse();
    if (!IsDiscReady())
    {
      SendErrorResponse(ERROR_REASON_NOT_READY);
    }
    else
    {
      SendACKAndStat();
      if (s_state.drive_state == DriveState::SpinningUp)
      {
        QueueCommandSecondResponse(Command::GetID, s_drive_event.GetTicksUntilNextExecution() + ID_READ_TICKS);
      }
      else
      {
        DropAsyncInterrupt();
        DoIDRead();
      }
    }
    EndCommand();
    return;
  }

  case Command::ReadTOC:
  {
    ClearCommandSecondResponse();
    if (!IsDiscReady())
    {
      SendErrorResponse(ERROR_REASON_NOT_READY);
    }
    else
    {
      SendACKAndStat();
      SetHoldPosition(0, 0);
      QueueCommandSecondResponse(Command::ReadTOC, static_cast<s32>(System::GetTicksPerSecond() / 2));
    }
    EndCommand();
    return;
  }

  case Command::VideoCD:
  {
    // The parameters stay queued: the next command sees them.
    SendErrorResponse(ERROR_REASON_INVALID_COMMAND);
    s_state.command = COMMAND_NONE;
    s_command_event.Deactivate();
    RefreshStatusRegister();
    return;
  }

  case Command::Sync:
  default:
  {
    SendErrorResponse(ERROR_REASON_INVALID_COMMAND);
    EndCommand();
    return;
  }
  }
}

void CDROM::ExecuteTestCommand()
{
  const u8 subcommand = s_state.param_fifo.Pop();
  switch (subcommand)
  {
  case 0x04:
    s_state.secondary_status |= STAT_MOTOR_ON;
    PushResponse({s_state.secondary_status});
    return;

  case 0x05:
    PushResponse({0x00, 0x00});
    return;

  case 0x20:
  {
    const auto& version =
        s_mechacon_versions[static_cast<size_t>(g_settings.cdrom_mechacon_version) % s_mechacon_versions.size()];
    PushResponse({version[0], version[1], version[2], version[3]});
    return;
  }

  case 0x22:
  {
    std::string_view text;
    switch (System::GetRegion())
    {
    case ConsoleRegion::PAL:
      text = "for Europe";
      break;
    case ConsoleRegion::NTSC_J:
      text = "for Japan";
      break;
    default:
      text = "for U/C";
      break;
    }
    for (const char ch : text)
      s_state.response_fifo.Push(static_cast<u8>(ch));
    SetInterrupt(Interrupt::INT3);
    return;
  }

  case 0x60:
  {
    if (s_state.param_fifo.GetSize() < 2)
    {
      SendErrorResponse(ERROR_REASON_INCORRECT_NUMBER_OF_PARAMETERS);
      return;
    }
    const u16 address = static_cast<u16>(s_state.param_fifo.Peek(0) | (s_state.param_fifo.Peek(1) << 8));
    DEV_LOG("Read memory from 0x{:04X}, returning zero", address);
    PushResponse({0x00});
    return;
  }

  default:
    ERROR_LOG("Unknown test command 0x{:02X}, {} parameters", subcommand, s_state.param_fifo.GetSize());
    SendErrorResponse(ERROR_REASON_INVALID_COMMAND);
    return;
  }
}

void CDROM::ExecuteCommandSecondResponse(void*, s32 ticks, s32 ticks_late)
{
  switch (static_cast<Command>(s_state.command_second_response))
  {
  case Command::Init:
    if (s_state.command != COMMAND_NONE)
    {
      WARNING_LOG("Cancelling pending command 0x{:02X} ({}) due to init completion.", s_state.command,
                  CommandName(s_state.command));
      EndCommand();
    }
    [[fallthrough]];

  case Command::Standby:
  case Command::Stop:
  case Command::Pause:
  case Command::ReadTOC:
    SendCompletionResponse();
    break;

  case Command::GetID:
    DoIDRead();
    break;

  default:
    break;
  }

  s_state.command_second_response = COMMAND_NONE;
  s_command_second_response_event.Deactivate();
}

void CDROM::DoIDRead()
{
  const bool ready = IsDiscReady();
  s_state.secondary_status = (s_state.secondary_status & 0x1D) | (ready ? STAT_MOTOR_ON : 0);

  u8 stat = s_state.secondary_status;
  u8 flags = 0;
  Interrupt interrupt = Interrupt::INT2;
  std::array<u8, 4> region = {};
  switch (s_state.disc_region)
  {
  case DiscRegion::NTSC_J:
    region = {{'S', 'C', 'E', 'I'}};
    break;
  case DiscRegion::NTSC_U:
    region = {{'S', 'C', 'E', 'A'}};
    break;
  case DiscRegion::PAL:
    region = {{'S', 'C', 'E', 'E'}};
    break;
  default:
    break;
  }

  const bool region_ok = !g_settings.cdrom_region_check ||
                         (s_state.disc_region != DiscRegion::Other &&
                          System::GetRegion() == System::GetConsoleRegionForDiscRegion(s_state.disc_region));
  if (!ready)
  {
    stat |= STAT_ID_ERROR;
    flags = 0x40;
    interrupt = Interrupt::INT5;
  }
  else if (IsMediaAudioCD())
  {
    stat |= STAT_ID_ERROR;
    flags = 0x90;
    interrupt = Interrupt::INT5;
  }
  else if (s_state.disc_region == DiscRegion::NonPS1 || !region_ok)
  {
    stat |= STAT_ID_ERROR;
    flags = 0x80;
    interrupt = Interrupt::INT5;
  }

  SetAsyncResponse(interrupt, {stat, flags, 0x20, 0x00, region[0], region[1], region[2], region[3]});
}

void CDROM::ChangeSpeed(bool double_speed)
{
  if (double_speed && !IsMotorOn())
    return;
  if (s_state.drive_state == DriveState::ShellOpening || s_state.drive_state == DriveState::Stopping ||
      s_state.drive_state == DriveState::SeekingImplicit)
  {
    return;
  }

  const s32 change =
      static_cast<s32>(ScaleTicks(double_speed ? SPEED_CHANGE_TO_DOUBLE_TICKS : SPEED_CHANGE_TO_SINGLE_TICKS));
  if (s_state.drive_state == DriveState::ChangingSpeedOrTOCRead)
  {
    const s32 ticks = std::max(
        static_cast<s32>(ScaleTicks(SPEED_CHANGE_BACK_TICKS)) - s_drive_event.GetTicksSinceLastExecution(), change);
    DEV_LOG("Speed changed back after {} ticks, change completes in {} ticks",
            s_drive_event.GetTicksSinceLastExecution(), ticks);
    s_drive_event.Schedule(ticks);
  }
  else if (s_state.drive_state == DriveState::SeekingPhysical || s_state.drive_state == DriveState::SeekingLogical)
  {
    const s32 remaining = s_drive_event.GetTicksUntilNextExecution();
    const s32 ticks =
        (remaining < change) ? change : (remaining + static_cast<s32>(ScaleTicks(SPEED_CHANGE_DURING_SEEK_TICKS)));
    DEV_LOG("Speed change during seek moves completion from {} to {} ticks", remaining, ticks);
    s_drive_event.Schedule(ticks);
  }
  else if (s_state.drive_state == DriveState::Idle)
  {
    DEV_LOG("Drive is idle, speed change takes {} ticks", change);
    s_state.drive_state = DriveState::ChangingSpeedOrTOCRead;
    s_drive_event.SetIntervalAndSchedule(change);
  }
  else
  {
    DEV_LOG("Drive is {}, delaying event by {} ticks for speed change to {}-speed", GetDriveStateName(), change,
            double_speed ? "double" : "single");
    s_drive_event.Delay(change);
    if (IsReadingOrPlaying())
    {
      WARNING_LOG("Speed change while reading/playing, reads will be temporarily delayed.");
      s_drive_event.interval = static_cast<s32>(GetTicksForRead());
    }
  }
}

//////////////////////////////////////////////////////////////////////////
// Drive
//////////////////////////////////////////////////////////////////////////

const char* CDROM::GetDriveStateName()
{
  return s_drive_state_names[static_cast<size_t>(s_state.drive_state)];
}

u32 CDROM::GetTicksForRead()
{
  const u32 tps = System::GetTicksPerSecond();
  if (g_settings.cdrom_read_speedup > 1 && s_state.drive_state != DriveState::Playing && CanReadSpeedup())
    return tps / (g_settings.cdrom_read_speedup * 150);
  return IsDoubleSpeed() ? (tps / 150) : (tps / 75);
}

u32 CDROM::GetTicksForSeek(u32 new_lba, bool ignore_speed_change)
{
  if (g_settings.cdrom_seek_speedup == 0)
    return ScaleTicks(MaxSeekSpeedupCycles());

  if (IsSeeking())
    UpdatePositionWhileSeeking();
  else
    UpdatePhysicalPosition(false);

  const u32 tps = System::GetTicksPerSecond();
  const u32 sector_ticks = IsDoubleSpeed() ? DOUBLE_SPEED_SECTOR_TICKS : SINGLE_SPEED_SECTOR_TICKS;

  u32 base_ticks = 0;
  u32 from;
  if (IsMotorOn() && s_state.drive_state != DriveState::Stopping)
  {
    from = IsSeeking() ? s_state.seek_end_lba : s_state.physical_lba;
  }
  else
  {
    // The motor spins up first.
    base_ticks = (s_state.drive_state == DriveState::SpinningUp)
                     ? static_cast<u32>(s_drive_event.GetTicksUntilNextExecution())
                     : tps;
    if (s_state.drive_state == DriveState::Stopping)
      base_ticks += static_cast<u32>(s_drive_event.GetTicksUntilNextExecution());
    if (s_state.drive_state == DriveState::ShellOpening || s_state.drive_state == DriveState::SpinningUp ||
        s_state.drive_state == DriveState::Stopping)
    {
      s_state.drive_state = DriveState::Idle;
      s_drive_event.Deactivate();
    }
    from = 0;
  }

  const bool forward = new_lba > from;
  const u32 distance = forward ? (new_lba - from) : (from - new_lba);
  const u32 spt = GetSectorsPerTrack(from);
  const u32 back = (from >= spt) ? (from - spt) : 0;

  u32 ticks;
  if (forward && distance <= spt)
  {
    ticks = base_ticks + sector_ticks * std::max<u32>(distance, 2);
  }
  else if (!forward && new_lba >= back)
  {
    const u32 sectors = new_lba - back;
    ticks = base_ticks + sector_ticks * (sectors ? sectors : 1);
  }
  else if (distance > 7199)
  {
    const float fdistance = static_cast<float>(distance);
    const float seconds =
        (std::log(fdistance) / 12.688498f) * 0.85f * 0.4f + 0.05f + (fdistance / 324000.0f) * 0.85f * 0.6f;
    ticks = base_ticks + static_cast<u32>(seconds * 33868800.0f);
  }
  else
  {
    const float r = std::clamp(static_cast<float>(from) / 4500.0f, 1.0f, 72.0f);
    const s32 threshold = static_cast<s32>(std::log(r) * -63.1333f + 330.0f);
    const float seconds = (static_cast<s32>(distance) < threshold) ? 0.05f : 0.1f;
    ticks = base_ticks + static_cast<u32>(seconds * 33868800.0f);
  }

  if (s_state.drive_state == DriveState::ChangingSpeedOrTOCRead && !ignore_speed_change)
  {
    const u32 left = static_cast<u32>(s_drive_event.GetTicksUntilNextExecution());
    ticks = IsMotorOn() ? std::max(ticks, left) : (ticks + left);
    DEV_LOG("Seek time for {} LBAs: {} ({:.3f} ms) ({} for speed change/implicit TOC read)", distance, ticks,
            (static_cast<float>(ticks) / static_cast<float>(tps)) * 1000.0f, left);
  }
  else
  {
    DEV_LOG("Seek time for {} LBAs: {} ({:.3f} ms)", distance, ticks,
            (static_cast<float>(ticks) / static_cast<float>(tps)) * 1000.0f);
  }

  u32 x = s_state.seek_jitter_state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  s_state.seek_jitter_state = x;
  ticks += x % (sector_ticks + 16935) + 16934;

  if (g_settings.cdrom_seek_speedup > 1)
    ticks = std::max<u32>(ticks / g_settings.cdrom_seek_speedup, MIN_SEEK_SPEEDUP_TICKS);

  return ScaleTicks(ticks);
}

u32 CDROM::GetTicksForStop(bool motor_was_on, u32 lba)
{
  if (!motor_was_on)
    return ScaleTicks(STOP_MOTOR_OFF_TICKS);

  static const double base = 13863626.0 - 10610730.954136414;
  const double t = 0.025 / std::sqrt(static_cast<double>(lba) / 75.0 * 6.620845632622846e-7 + 0.0006250000000000001) *
                       10610730.954136414 +
                   base;
  const double speed_factor = IsDoubleSpeed() ? 1.864294232980607 : 1.0;
  return ScaleTicks(static_cast<u32>(t * speed_factor));
}

u32 CDROM::GetTicksForPause()
{
  if (!IsReadingOrPlaying())
    return PAUSE_NOT_READING_TICKS;

  if (s_state.drive_state == DriveState::Reading && g_settings.cdrom_read_speedup == 0 && CanReadSpeedup())
    return ScaleTicks(std::max(MaxReadSpeedupCycles(), MaxSeekSpeedupCycles()));

  const u32 spt = GetSectorsPerTrack(s_state.current_lba);
  const u32 sectors = (s_state.drive_state == DriveState::Reading) ? (spt - 2) : spt;
  const s32 time = static_cast<s32>(sectors * GetTicksForRead()) - s_drive_event.GetTicksSinceLastExecution();
  return static_cast<u32>(std::max<s32>(time, IsDoubleSpeed() ? 1000000 : 2000000));
}

void CDROM::SetHoldPosition(u32 lba, u32 physical_lba, bool update_subq)
{
  if (update_subq && physical_lba != s_state.physical_lba && IsDiscReady())
  {
    CDImage::SubChannelQ subq;
    if (ReadSectorUncached(physical_lba, &subq, nullptr))
    {
      if (subq.IsCRCValid())
        s_state.last_subq = subq;
    }
    else
    {
      ERROR_LOG("Failed to read subq for sector {} for physical position", physical_lba);
    }
  }

  s_state.current_lba = lba;
  s_state.physical_lba = physical_lba;
  s_state.physical_lba_update_tick = Now();
  s_state.physical_lba_update_carry = 0;
}

void CDROM::UpdatePositionWhileSeeking()
{
  const float until = static_cast<float>(s_drive_event.GetTicksUntilNextExecution());
  const float interval = static_cast<float>(std::max(s_drive_event.GetInterval(), 1));
  const float ratio = until / interval;
  const float progress = (ratio > 1.0f) ? 0.0f : (1.0f - ratio);

  u32 position;
  if (s_state.seek_end_lba > s_state.seek_start_lba)
  {
    const u32 step = static_cast<u32>(static_cast<float>(s_state.seek_end_lba - s_state.seek_start_lba) * progress);
    position = s_state.seek_start_lba + std::max<u32>(step, 1);
  }
  else if (s_state.seek_end_lba < s_state.seek_start_lba)
  {
    const u32 step = static_cast<u32>(static_cast<float>(s_state.seek_start_lba - s_state.seek_end_lba) * progress);
    position = s_state.seek_start_lba - std::max<u32>(step, 1);
  }
  else
  {
    return;
  }

  DEV_LOG("Update position while seeking from {} to {} - {} ({:.2f})", s_state.seek_start_lba, s_state.seek_end_lba,
          position, progress);

  CDImage::SubChannelQ subq;
  if (ReadSectorUncached(position, &subq, nullptr) && subq.IsCRCValid())
    s_state.last_subq = subq;

  s_state.physical_lba = position;
  s_state.physical_lba_update_tick = Now();
  s_state.physical_lba_update_carry = 0;
}

void CDROM::UpdatePhysicalPosition(bool update_header)
{
  const u32 now = Now();
  if (IsSeeking() || IsReadingOrPlaying() || !IsMotorOn())
  {
    // Before the first sector of a seek, read or play the head waits at the hold position.
    if ((s_state.secondary_status & (STAT_MOTOR_ON | STAT_READING | STAT_PLAYING_CDDA)) == STAT_MOTOR_ON &&
        s_state.current_lba != s_state.physical_lba)
    {
      DEV_LOG("Jumping to hold position [{}->{}] while {} first sector", s_state.physical_lba, s_state.current_lba,
              (s_state.drive_state == DriveState::Reading) ? "reading" : "playing");
      SetHoldPosition(s_state.current_lba, s_state.current_lba, true);
    }
    return;
  }

  const u32 period = GetTicksForRead();
  const u32 elapsed = (now - s_state.physical_lba_update_tick) + s_state.physical_lba_update_carry;
  if (elapsed < period)
    return;

  const u32 steps = elapsed / period;
  const u32 new_carry = elapsed % period;

  u32 base, length;
  if (s_state.last_sector_header_valid)
  {
    base = s_state.current_lba + 2;
    length = 4;
  }
  else
  {
    base = s_state.current_lba;
    length = GetSectorsPerTrack(s_state.current_lba);
  }
  const u32 start = (base >= (length - 1)) ? (base - (length - 1)) : base;
  if (s_state.physical_lba < start)
    s_state.physical_lba = start;

  const u32 new_physical_lba = start + ((s_state.physical_lba - start + steps) % length);
  if (new_physical_lba == s_state.physical_lba)
    return;

  s_state.physical_lba = new_physical_lba;

  CDImage::SubChannelQ subq;
  CDROMAsyncReader::SectorBuffer raw;
  if (ReadSectorUncached(new_physical_lba, &subq, update_header ? &raw : nullptr))
  {
    if (subq.IsCRCValid())
      s_state.last_subq = subq;
    if (update_header)
      StoreHeader(raw.data());
  }
  else
  {
    ERROR_LOG("Failed to read subq for sector {} for physical position", new_physical_lba);
  }

  s_state.physical_lba_update_tick = now;
  s_state.physical_lba_update_carry = new_carry;
}

u32 CDROM::GetNextSectorToBeRead()
{
  if (!IsSeeking() && !IsReadingOrPlaying())
    return s_state.current_lba;

  DriveSector sector;
  return WaitForSector(&sector) ? sector.lba : s_state.requested_lba;
}

void CDROM::StartMotor()
{
  if (s_state.drive_state == DriveState::SpinningUp)
  {
    DEV_LOG("Starting motor - already spinning up");
    return;
  }

  DEV_LOG("Starting motor");
  s_state.drive_state = DriveState::SpinningUp;
  s_drive_event.SetIntervalAndSchedule(static_cast<s32>(System::GetTicksPerSecond()));
}

void CDROM::StopMotor()
{
  s_state.secondary_status &= 0x1D;
  s_state.drive_state = DriveState::Idle;
  s_drive_event.Deactivate();
  s_state.current_lba = 0;
  s_state.physical_lba = 0;
  s_state.physical_lba_update_tick = Now();
  s_state.physical_lba_update_carry = 0;
  s_state.last_sector_header_valid = false;
}

s32 CDROM::SoftReset(s32 ticks_late)
{
  const bool was_spinning_up = (s_state.drive_state == DriveState::SpinningUp);
  const bool was_stopped =
      s_state.drive_state == DriveState::Stopping || was_spinning_up ||
      ((s_state.drive_state == DriveState::Idle || s_state.drive_state == DriveState::ChangingSpeedOrTOCRead) &&
       !IsMotorOn());
  const s32 remaining =
      (was_spinning_up || s_state.drive_state == DriveState::Stopping) ? s_drive_event.GetTicksUntilNextExecution() : 0;

  ClearCommandSecondResponse();
  // An open lid keeps its own course: the motor runs down and the lid closes as before.
  const bool shell_open = (s_state.drive_state == DriveState::ShellOpening);
  if (!shell_open)
  {
    s_state.drive_state = DriveState::Idle;
    s_drive_event.Deactivate();
  }
  const bool ready = IsDiscReady();
  if (shell_open)
    s_state.secondary_status = (s_state.secondary_status & STAT_MOTOR_ON) | STAT_SHELL_OPEN;
  else
    s_state.secondary_status = !ready ? STAT_SHELL_OPEN : (was_stopped ? 0 : STAT_MOTOR_ON);
  s_state.mode = MODE_READ_RAW_SECTOR;
  s_state.request_register = 0;
  DropAsyncInterrupt();
  s_state.setloc_position = {};
  s_state.setloc_pending = false;
  s_state.read_after_seek = false;
  s_state.play_after_seek = false;
  s_state.muted = false;
  s_state.adpcm_muted = false;
  s_state.cdda_report_start_delay = 0;
  s_state.last_cdda_report_frame_nibble = 0xFF;
  EmptySectorBuffers();
  ResetAudioDecodeState();
  s_state.param_fifo.Clear();
  s_state.async_response_fifo.Clear();
  RefreshStatusRegister();

  if (was_stopped && ready)
  {
    const s32 ticks = remaining + (was_spinning_up ? 0 : static_cast<s32>(ScaleTicks(SPIN_UP_FROM_STOPPED_TICKS)));
    DEV_LOG("CDROM init from stopped motor ticks = {}", ticks);
    s_state.current_lba = 0;
    s_state.physical_lba = 0;
    s_state.physical_lba_update_tick = Now();
    s_state.physical_lba_update_carry = 0;
    s_state.drive_state = DriveState::SpinningUp;
    s_drive_event.SetIntervalAndSchedule(ticks);
    return ticks - ticks_late + 1000;
  }

  if (!ready)
    return INIT_TICKS - ticks_late;

  // The reset ends with the head parked before the first track, back at single speed; the answer follows.
  UpdatePhysicalPosition(false);
  const bool parked = (s_state.current_lba == INIT_PARK_HEADER_LBA);
  const s32 ticks =
      std::max(static_cast<s32>(ScaleTicks(parked ? INIT_PARKED_TICKS : INIT_PARKING_TICKS)) - ticks_late, 1);
  DEV_LOG("CDROM init total disc ticks = {} (head {})", ticks, parked ? "parked" : "parking");
  s_state.drive_state = DriveState::SeekingImplicit;
  s_drive_event.SetIntervalAndSchedule(ticks);
  s_state.seek_start_lba = s_state.current_lba;
  s_state.seek_end_lba = INIT_PARK_HEADER_LBA;
  s_state.requested_lba = INIT_PARK_HEADER_LBA;
  s_reader.QueueReadSector(INIT_PARK_HEADER_LBA);
  return ticks + 1;
}

void CDROM::ParkAfterInit()
{
  s_state.drive_state = DriveState::Idle;
  s_drive_event.Deactivate();

  DriveSector sector;
  if (WaitForSector(&sector))
  {
    if (sector.subq->IsCRCValid() && (QBytes(*sector.subq)[0] & 0x40))
      StoreHeader(sector.raw);
  }
  else
  {
    ERROR_LOG("Failed to read sector {} to park the head", INIT_PARK_HEADER_LBA);
  }

  // The head sits on the sector it read; the hold takes the subchannel where it parks.
  s_state.physical_lba = INIT_PARK_HEADER_LBA;
  SetHoldPosition(INIT_PARK_HEADER_LBA, INIT_PARK_LBA, true);
}

void CDROM::BeginSeeking(bool logical, bool read_after_seek, bool play_after_seek)
{
  if (!s_state.setloc_pending)
    WARNING_LOG("Seeking without setloc set");

  s_state.read_after_seek = read_after_seek;
  s_state.play_after_seek = play_after_seek;
  s_state.setloc_pending = false;

  const u32 target = s_state.setloc_position.ToLBA();
  u32 seek_time;
  if (logical && !read_after_seek && !play_after_seek && target > 1 && target == s_state.seek_end_lba &&
      target == s_state.physical_lba + 2 && (Now() - s_state.physical_lba_update_tick) < GetTicksForRead())
  {
    // The drive still holds just before the sector it found last.
    seek_time = ScaleTicks(RESEEK_TICKS);
  }
  else
  {
    seek_time = GetTicksForSeek(target, play_after_seek);
  }

  ClearCommandSecondResponse();
  DropAsyncInterrupt();
  EmptySectorBuffers();
  ResetAudioDecodeState();
  if (!read_after_seek && !play_after_seek)
    s_state.command_second_response = static_cast<u16>(logical ? Command::SeekL : Command::SeekP);

  s_state.secondary_status = (s_state.secondary_status & 0x1D) | STAT_MOTOR_ON | STAT_SEEKING;
  s_state.last_sector_header_valid = false;
  s_state.drive_state = logical ? DriveState::SeekingLogical : DriveState::SeekingPhysical;
  s_drive_event.SetIntervalAndSchedule(static_cast<s32>(seek_time));

  s_state.seek_start_lba = s_state.current_lba;
  s_state.seek_end_lba = target;
  s_state.requested_lba = target;
  s_reader.QueueReadSector(target);
}

namespace CDROM
{
// Holding in the lead-out the drive reports the header of the sector before its target and the subchannel three
// sectors past it.
static void HoldInLeadOut(u32 lba)
{
  CDROMAsyncReader::SectorBuffer raw;
  MakeLeadOutSector(lba - 1, nullptr, raw.data());
  StoreHeader(raw.data());
  SetHoldPosition(lba - 1, lba + 3, true);
}
} // namespace CDROM

bool CDROM::CompleteSeek()
{
  const bool logical = (s_state.drive_state == DriveState::SeekingLogical);
  s_state.drive_state = DriveState::Idle;
  s_drive_event.Deactivate();

  DriveSector sector;
  if (!WaitForSector(&sector))
    return false;

  const u32 lba = sector.lba;
  s_state.current_lba = lba;
  s_state.physical_lba = lba;
  s_state.physical_lba_update_tick = Now();
  s_state.physical_lba_update_carry = 0;

  bool seek_okay = true;
  const CDImage::SubChannelQ& subq = *sector.subq;
  if (subq.IsCRCValid())
  {
    s_state.last_subq = subq;
    const u8* q = QBytes(subq);
    const CDImage::Position pos = CDImage::Position::FromLBA(lba);
    const u8 mm = BinaryToBCD(pos.minute), ss = BinaryToBCD(pos.second), ff = BinaryToBCD(pos.frame);
    seek_okay = (q[7] == mm && q[8] == ss && q[9] == ff);

    // A data disc's lead-out is data too: a logical seek finds its headers.
    if (q[0] & 0x40)
    {
      if (logical)
      {
        StoreHeader(sector.raw);
        seek_okay = seek_okay && s_state.last_sector_header[0] == mm && s_state.last_sector_header[1] == ss &&
                    s_state.last_sector_header[2] == ff;
        if (seek_okay && !s_state.read_after_seek && !s_state.play_after_seek)
        {
          if (q[1] == CDImage::LEAD_OUT_TRACK_NUMBER)
            HoldInLeadOut(lba);
          else
            SetHoldPosition(lba, (lba >= 2) ? (lba - 2) : 0, true);
        }
      }
    }
    else if (logical)
    {
      WARNING_LOG("Logical seek to non-data sector [{:02x}:{:02x}:{:02x}]{}", mm, ss, ff,
                  s_state.read_after_seek ? ", reading after seek" : "");
      seek_okay = seek_okay && (!s_state.read_after_seek || (s_state.mode & MODE_CDDA));
    }
  }

  return seek_okay;
}

namespace CDROM
{
static void DoSeekComplete(s32 ticks_late)
{
  const bool logical = (s_state.drive_state == DriveState::SeekingLogical);
  const Command seek_command = logical ? Command::SeekL : Command::SeekP;
  if (CompleteSeek())
  {
    if (s_state.read_after_seek)
    {
      BeginReading(ticks_late, true);
    }
    else if (s_state.play_after_seek)
    {
      BeginPlaying(0, ticks_late, true);
    }
    else
    {
      s_state.secondary_status &= ~STAT_ACTIVE_BITS;
      if (s_state.command_second_response == static_cast<u16>(seek_command))
      {
        s_state.command_second_response = COMMAND_NONE;
        SetAsyncResponse(Interrupt::INT2, {s_state.secondary_status});
      }
      else
      {
        DEV_LOG("Not sending {} completion, a later command replaced it", CommandName(static_cast<u16>(seek_command)));
      }
    }
  }
  else
  {
    WARNING_LOG("{} seek to [{}] failed", logical ? "Logical" : "Physical",
                LBAToMSFString(s_state.setloc_position.ToLBA()));
    if (s_state.command_second_response == static_cast<u16>(seek_command))
      s_state.command_second_response = COMMAND_NONE;
    s_state.secondary_status &= ~STAT_ACTIVE_BITS;
    // Past the end of the disc there is no track to hold on: the drive stops its motor.
    if (IsPastEndOfDisc(s_state.seek_end_lba))
    {
      WARNING_LOG("Seek to LBA {} is past the end of the disc, stopping the motor", s_state.seek_end_lba);
      StopMotor();
    }
    SetAsyncResponse(Interrupt::INT5,
                     {static_cast<u8>(s_state.secondary_status | STAT_SEEK_ERROR), ERROR_REASON_SEEK_FAILED});
    s_state.last_sector_header_valid = false;
  }

  s_state.setloc_pending = false;
  s_state.read_after_seek = false;
  s_state.play_after_seek = false;
  RefreshStatusRegister();
}
} // namespace CDROM

void CDROM::BeginReading(s32 ticks_late, bool after_seek)
{
  if (!after_seek && s_state.setloc_pending)
  {
    BeginSeeking(true, true, false);
    return;
  }

  if (IsSeeking())
  {
    DEV_LOG("Read command while seeking, scheduling read after seek {} -> {} finishes in {} ticks",
            s_state.seek_start_lba, s_state.seek_end_lba, s_drive_event.GetTicksUntilNextExecution());
    if (s_state.drive_state == DriveState::SeekingImplicit)
      s_state.drive_state = DriveState::SeekingLogical;
    s_state.read_after_seek = true;
    s_state.play_after_seek = false;
    return;
  }

  const u32 period = GetTicksForRead();
  const u32 seek = after_seek ? 0 : GetTicksForSeek(s_state.current_lba, false);

  ClearCommandSecondResponse();
  DropAsyncInterrupt();
  EmptySectorBuffers();
  ResetAudioDecodeState();
  if (!after_seek)
    s_state.secondary_status = (s_state.secondary_status & 0x1D) | STAT_MOTOR_ON | STAT_SEEKING;

  s_state.drive_state = DriveState::Reading;
  s_drive_event.interval = static_cast<s32>(period);
  s_drive_event.Schedule(static_cast<s32>(period + seek) - ticks_late);
  s_state.requested_lba = s_state.current_lba;
  s_state.seek_start_lba = 0;
  s_state.seek_end_lba = 0;
  s_reader.QueueReadSector(s_state.current_lba);
}

void CDROM::BeginPlaying(u8 track, s32 ticks_late, bool after_seek)
{
  s_state.cdda_report_start_delay = 60;
  s_state.last_cdda_report_frame_nibble = 0xFF;
  s_state.play_track_number_bcd = BinaryToBCD(track);
  s_state.fast_forward_rate = 0;

  if (track != 0)
  {
    const CDImage* media = s_reader.GetMedia();
    const u32 track_count = media->GetTrackCount();
    if (track > track_count)
    {
      // The track under the head plays instead.
      u8 current = 1;
      for (u32 i = 1; i <= track_count; i++)
      {
        if (media->GetTrackStartPosition(static_cast<u8>(i)) <= s_state.current_lba)
          current = static_cast<u8>(i);
      }
      track = current;
      s_state.play_track_number_bcd = BinaryToBCD(track);
    }

    s_state.setloc_position = media->GetTrackStartMSFPosition(track);
    s_state.setloc_pending = true;
    BeginSeeking(false, false, true);
    return;
  }

  if (s_state.setloc_pending)
  {
    BeginSeeking(false, false, true);
    return;
  }

  const u32 seek = after_seek ? 0 : GetTicksForSeek(s_state.current_lba, true);
  ClearCommandSecondResponse();
  DropAsyncInterrupt();
  EmptySectorBuffers();
  ResetAudioDecodeState();

  const u32 tps = System::GetTicksPerSecond();
  s_state.drive_state = DriveState::Playing;
  s_drive_event.interval = static_cast<s32>(IsDoubleSpeed() ? (tps / 150) : (tps / 75));
  s_drive_event.Schedule(static_cast<s32>(seek) + s_drive_event.interval - ticks_late);
  s_state.requested_lba = s_state.current_lba;
  s_reader.QueueReadSector(s_state.current_lba);
}

//////////////////////////////////////////////////////////////////////////
// Sector delivery
//////////////////////////////////////////////////////////////////////////

namespace CDROM
{
static void DoSectorRead();
static void ProcessDataSector(const u8* raw);
static void ProcessXAADPCMSector(const u8* raw);
static void ProcessCDDASector(const u8* raw, const u8* q, bool subq_valid);

template<bool IS_STEREO, bool IS_8BIT>
static void DecodeXAADPCMChunks(const u8* chunk_ptr, s16* samples);
template<bool STEREO>
static void ResampleXAADPCM(const s16* frames_in, u32 num_frames);
template<bool STEREO>
static void ResampleXAADPCM18900(const s16* frames_in, u32 num_frames);
} // namespace CDROM

void CDROM::ExecuteDrive(void*, s32 ticks, s32 ticks_late)
{
  switch (s_state.drive_state)
  {
  case DriveState::ShellOpening:
    ExecuteShellOpen();
    break;

  case DriveState::UNUSED_Resetting:
  case DriveState::UNUSED_ReadingTOC:
    s_state.drive_state = DriveState::Idle;
    s_drive_event.Deactivate();
    SendCompletionResponse();
    break;

  case DriveState::SeekingPhysical:
  case DriveState::SeekingLogical:
    DoSeekComplete(ticks_late);
    break;

  case DriveState::UNUSED_ReadingID:
    s_state.drive_state = DriveState::Idle;
    s_drive_event.Deactivate();
    DoIDRead();
    break;

  case DriveState::Reading:
  case DriveState::Playing:
    DoSectorRead();
    break;

  case DriveState::UNUSED_Pausing:
    s_state.drive_state = DriveState::Idle;
    s_drive_event.Deactivate();
    s_state.secondary_status &= ~STAT_ACTIVE_BITS;
    SendCompletionResponse();
    break;

  case DriveState::Stopping:
    StopMotor();
    if (s_state.command_second_response == static_cast<u16>(Command::Stop))
    {
      s_state.command_second_response = COMMAND_NONE;
      SendCompletionResponse();
    }
    else
    {
      DEV_LOG("Not sending {} completion, a later command replaced it", "Stop");
    }
    break;

  case DriveState::ChangingSession:
    s_state.drive_state = DriveState::Idle;
    s_drive_event.Deactivate();
    s_state.secondary_status = (s_state.secondary_status & 0x1D) | STAT_MOTOR_ON;
    if (s_state.command_second_response == static_cast<u16>(Command::ReadT))
    {
      s_state.command_second_response = COMMAND_NONE;
      if (s_state.async_command_parameter == 1)
      {
        SetAsyncResponse(Interrupt::INT2, {s_state.secondary_status});
      }
      else
      {
        SetAsyncResponse(Interrupt::INT5, {static_cast<u8>((s_state.secondary_status & 0x1D) | 0x06), 0x40});
      }
    }
    else
    {
      DEV_LOG("Not sending {} completion, a later command replaced it", "ReadT");
    }
    break;

  case DriveState::SpinningUp:
    s_state.drive_state = DriveState::Idle;
    s_drive_event.Deactivate();
    s_state.secondary_status = (s_state.secondary_status & 0x1F) | STAT_MOTOR_ON;
    break;

  case DriveState::SeekingImplicit:
    ParkAfterInit();
    break;

  case DriveState::ChangingSpeedOrTOCRead:
  case DriveState::Idle:
  default:
    s_state.drive_state = DriveState::Idle;
    s_drive_event.Deactivate();
    break;
  }
}

void CDROM::DoSectorRead()
{
  DriveSector sector;
  if (!WaitForSector(&sector))
  {
    DropAsyncInterrupt();
    SetAsyncResponse(Interrupt::INT5, {static_cast<u8>(s_state.secondary_status | STAT_ERROR), ERROR_REASON_NOT_READY});
    s_state.secondary_status &= ~STAT_ACTIVE_BITS;
    s_state.drive_state = DriveState::Idle;
    s_drive_event.Deactivate();
    return;
  }

  const bool playing = (s_state.drive_state == DriveState::Playing);
  s_state.current_lba = sector.lba;
  s_state.physical_lba = s_state.current_lba;
  s_state.physical_lba_update_tick = Now();
  s_state.physical_lba_update_carry = 0;
  s_state.secondary_status =
      (s_state.secondary_status & 0x1F) | STAT_MOTOR_ON | (playing ? STAT_PLAYING_CDDA : STAT_READING);

  const CDImage::SubChannelQ& subq = *sector.subq;
  const bool subq_valid = subq.IsCRCValid();
  if (subq_valid)
  {
    s_state.last_subq = subq;
    if (g_settings.cdrom_subq_skew)
      s_reader.GetMedia()->GenerateSubChannelQ(&s_state.last_subq, s_state.current_lba + 2);
  }
  else
  {
    DEV_LOG("Sector {} [{}] has invalid subchannel Q", s_state.current_lba, LBAToMSFString(s_state.current_lba));
  }

  // Decisions follow the sector itself; an unreadable Q falls back to the last known position.
  const u8* q = subq_valid ? QBytes(subq) : QBytes(s_state.last_subq);
  if (q[1] == CDImage::LEAD_OUT_TRACK_NUMBER)
  {
    DEV_LOG("Read reached lead-out area of disc at LBA {}, stopping", s_state.current_lba);
    DropAsyncInterrupt();
    SetAsyncResponse(Interrupt::INT4, {s_state.secondary_status});
    s_state.secondary_status &= ~STAT_ACTIVE_BITS;
    s_state.drive_state = DriveState::Idle;
    StopMotor();
    return;
  }

  const u8* raw = sector.raw;
  u32 next_sector = s_state.current_lba + 1;
  if (q[0] & 0x40)
  {
    StoreHeader(raw);

    if (!playing)
    {
      if ((s_state.mode & MODE_XA_ENABLE) && s_state.last_sector_header[3] == 2 &&
          (s_state.last_sector_subheader[2] & (SUBMODE_AUDIO | SUBMODE_REALTIME)) == (SUBMODE_AUDIO | SUBMODE_REALTIME))
      {
        ProcessXAADPCMSector(raw);
      }
      else
      {
        ProcessDataSector(raw);
      }
    }
    else
    {
      DEV_LOG("Skipping sector {} as it is a {} sector and we're not {}", s_state.current_lba, "data", "reading");
    }
  }
  else
  {
    if (s_state.mode & MODE_AUTO_PAUSE)
    {
      if (s_state.cdda_auto_pause_pending)
      {
        DEV_LOG("Auto pause at the start of track {:02x} (LBA {})", q[1], s_state.current_lba);
        s_state.cdda_auto_pause_pending = false;
        DropAsyncInterrupt();
        SetAsyncResponse(Interrupt::INT4, {s_state.secondary_status});
        s_state.secondary_status &= ~STAT_ACTIVE_BITS;
        s_state.drive_state = DriveState::Idle;
        s_drive_event.Deactivate();
        return;
      }

      if (s_state.play_track_number_bcd == 0)
      {
        s_state.play_track_number_bcd = q[1];
      }
      else if (q[1] != s_state.play_track_number_bcd)
      {
        DEV_LOG("Pending auto pause at the start of track {:02x} (LBA {})", q[1], s_state.current_lba);
        s_state.cdda_auto_pause_pending = true;
      }
    }

    if (playing || (s_state.mode & MODE_CDDA))
    {
      ProcessCDDASector(raw, q, subq_valid);
      if (s_state.fast_forward_rate != 0)
        next_sector = static_cast<u32>(static_cast<s32>(s_state.current_lba) + s_state.fast_forward_rate);
    }
    else
    {
      DEV_LOG("Skipping sector {} as it is a {} sector and we're not {}", s_state.current_lba, "audio", "playing");
    }
  }

  s_state.requested_lba = next_sector;
  s_reader.QueueReadSector(next_sector);
}

void CDROM::ProcessDataSector(const u8* raw)
{
  const u32 w = (s_state.current_write_sector_buffer + 1) % NUM_SECTOR_BUFFERS;
  const u8 header_mode = raw[SECTOR_SYNC_SIZE + 3];
  DEBUG_LOG("Read sector {} [{}]: mode {} submode 0x{:02X} into buffer {}", s_state.current_lba,
            LBAToMSFString(s_state.current_lba), header_mode, raw[SECTOR_SYNC_SIZE + 6], w);

  SectorBuffer& sb = s_state.sector_buffers[w];
  if (sb.position == 0 && sb.size > 0)
    DEV_LOG("Sector buffer {} was not read, previous sector dropped", w);
  if (s_state.mode & MODE_IGNORE_BIT)
    WARNING_LOG("SetMode.4 bit set on read of sector {}", s_state.current_lba);

  u32 size;
  if (s_state.mode & MODE_READ_RAW_SECTOR)
  {
    if (header_mode == 1)
    {
      std::memcpy(sb.data.data(), raw + SECTOR_SYNC_SIZE, SECTOR_HEADER_SIZE);
      std::memset(sb.data.data() + SECTOR_HEADER_SIZE, 0, 8);
      std::memcpy(sb.data.data() + 12, raw + 16, DATA_SECTOR_OUTPUT_SIZE);
      size = 2060;
    }
    else
    {
      std::memcpy(sb.data.data(), raw + SECTOR_SYNC_SIZE, RAW_SECTOR_OUTPUT_SIZE);
      size = RAW_SECTOR_OUTPUT_SIZE;
    }
  }
  else
  {
    if (header_mode == 1)
    {
      std::memcpy(sb.data.data(), raw + 16, DATA_SECTOR_OUTPUT_SIZE);
    }
    else if (header_mode == 2)
    {
      std::memcpy(sb.data.data(), raw + 24, DATA_SECTOR_OUTPUT_SIZE);
    }
    else
    {
      WARNING_LOG("Ignoring non-MODE1/MODE2 sector at {}", s_state.current_lba);
      return;
    }
    size = DATA_SECTOR_OUTPUT_SIZE;
  }

  sb.size = size;
  sb.position = 0;
  s_state.current_write_sector_buffer = w;
  System::OnCDROMDataSectorRead();

  if (s_state.pending_async_interrupt != 0)
  {
    WARNING_LOG("Data interrupt was not delivered");
    DropAsyncInterrupt();
  }

  if (s_state.interrupt_flag_register != 0)
  {
    const u32 diff = (s_state.current_write_sector_buffer - s_state.current_read_sector_buffer) % NUM_SECTOR_BUFFERS;
    if (diff > 1)
      WARNING_LOG("Interrupt not processed in time, missed {} sectors", diff - 1);
  }

  SetAsyncResponse(Interrupt::INT1, {s_state.secondary_status});
}

void CDROM::ProcessXAADPCMSector(const u8* raw)
{
  const u8 file = raw[16];
  const u8 channel = raw[17];
  const u8 submode = raw[18];
  const u8 coding = raw[19];

  if ((s_state.mode & MODE_XA_FILTER) &&
      (file != s_state.xa_filter_file_number || channel != s_state.xa_filter_channel_number))
    return;

  if (s_state.xa_current_set)
  {
    if (file != s_state.xa_current_file_number || channel != s_state.xa_current_channel_number)
      return;
  }
  else if (channel != 0xFF || ((s_state.mode & MODE_XA_FILTER) && s_state.xa_filter_channel_number == 0xFF))
  {
    s_state.xa_current_file_number = file;
    s_state.xa_current_channel_number = channel;
    s_state.xa_current_set = true;
  }
  else
  {
    DEV_LOG("Skipping XA file with file number {} and channel number {} (submode 0x{:02X} coding 0x{:02X})", file,
            channel, submode, coding);
    return;
  }

  if (submode & SUBMODE_EOF)
  {
    s_state.xa_current_file_number = 0;
    s_state.xa_current_channel_number = 0;
    s_state.xa_current_set = false;
  }

  SPU::GeneratePendingSamples();

  const bool stereo = (coding & CODING_STEREO) != 0;
  const bool eight_bit = (coding & CODING_8BIT) != 0;
  const u32 frames =
      (eight_bit ? XA_ADPCM_SAMPLES_PER_SECTOR_8BIT : XA_ADPCM_SAMPLES_PER_SECTOR_4BIT) >> (stereo ? 1 : 0);
  if (s_state.audio_fifo.GetSize() > AUDIO_FIFO_LOW_WATERMARK)
  {
    DEV_LOG("Dropping {} XA frames because audio FIFO still has {} frames", frames, s_state.audio_fifo.GetSize());
    return;
  }

  s_state.xa_current_codinginfo = coding;

  std::array<s16, XA_ADPCM_SAMPLES_PER_SECTOR_4BIT> samples;
  const u8* data = raw + 24;
  if (eight_bit)
  {
    if (stereo)
      DecodeXAADPCMChunks<true, true>(data, samples.data());
    else
      DecodeXAADPCMChunks<false, true>(data, samples.data());
  }
  else
  {
    if (stereo)
      DecodeXAADPCMChunks<true, false>(data, samples.data());
    else
      DecodeXAADPCMChunks<false, false>(data, samples.data());
  }

  if (s_state.muted || s_state.adpcm_muted || g_settings.cdrom_mute_cd_audio)
    return;

  if (coding & CODING_18900HZ)
  {
    if (stereo)
      ResampleXAADPCM18900<true>(samples.data(), frames);
    else
      ResampleXAADPCM18900<false>(samples.data(), frames);
  }
  else
  {
    if (stereo)
      ResampleXAADPCM<true>(samples.data(), frames);
    else
      ResampleXAADPCM<false>(samples.data(), frames);
  }
}

void CDROM::ProcessCDDASector(const u8* raw, const u8* q, bool subq_valid)
{
  if (s_state.drive_state == DriveState::Playing && (s_state.mode & MODE_REPORT_AUDIO) && subq_valid)
  {
    if (s_state.cdda_report_start_delay > 0)
    {
      s_state.cdda_report_start_delay--;
    }
    else
    {
      const u8 frame_nibble = q[9] >> 4;
      if (frame_nibble != s_state.last_cdda_report_frame_nibble)
      {
        s_state.last_cdda_report_frame_nibble = frame_nibble;

        // Peak of one channel over the sector, the channel chosen by the absolute second.
        const u32 channel = q[8] & 1;
        s32 peak = 0;
        for (u32 i = 0; i < CDDA_FRAMES_PER_SECTOR; i++)
        {
          s16 sample;
          std::memcpy(&sample, raw + i * 4 + channel * 2, sizeof(sample));
          peak = std::max<s32>(peak, sample);
        }
        const u8 peak_low = static_cast<u8>(peak);
        const u8 peak_high = static_cast<u8>(((peak >> 8) & 0x7F) | (channel << 7));

        DropAsyncInterrupt();
        if (q[9] & 0x10)
        {
          SetAsyncResponse(Interrupt::INT1, {s_state.secondary_status, q[1], q[2], q[3], static_cast<u8>(q[4] | 0x80),
                                             q[5], peak_low, peak_high});
        }
        else
        {
          SetAsyncResponse(Interrupt::INT1,
                           {s_state.secondary_status, q[1], q[2], q[7], q[8], q[9], peak_low, peak_high});
        }
      }
    }
  }

  if (s_state.muted || s_state.cdda_auto_pause_pending || g_settings.cdrom_mute_cd_audio)
    return;

  SPU::GeneratePendingSamples();

  const u32 step = IsDoubleSpeed() ? 2 : 1;
  const u32 count = CDDA_FRAMES_PER_SECTOR / step;
  const u32 space = s_state.audio_fifo.GetSpace();
  if (space < count)
  {
    const u32 drop = count - space;
    DEV_LOG("Dropping {} frames from audio FIFO", drop);
    s_state.audio_fifo.Remove(drop);
  }

  for (u32 i = 0; i < count; i++)
  {
    u32 frame;
    std::memcpy(&frame, raw + i * step * 4, sizeof(frame));
    s_state.audio_fifo.Push(frame);
  }
}

u32 CDROM::GetAudioFrame()
{
  const u32 frame = s_state.audio_fifo.IsEmpty() ? 0u : s_state.audio_fifo.Pop();
  const s32 left = static_cast<s16>(frame);
  const s32 right = static_cast<s16>(frame >> 16);
  const s32 out_left = std::clamp(((left * s_state.cd_audio_volume_matrix[VOLUME_LEFT_TO_LEFT]) >> 7) +
                                      ((right * s_state.cd_audio_volume_matrix[VOLUME_RIGHT_TO_LEFT]) >> 7),
                                  -32768, 32767);
  const s32 out_right = std::clamp(((left * s_state.cd_audio_volume_matrix[VOLUME_LEFT_TO_RIGHT]) >> 7) +
                                       ((right * s_state.cd_audio_volume_matrix[VOLUME_RIGHT_TO_RIGHT]) >> 7),
                                   -32768, 32767);
  return (static_cast<u32>(static_cast<u16>(out_left))) | (static_cast<u32>(static_cast<u16>(out_right)) << 16);
}

//////////////////////////////////////////////////////////////////////////
// XA-ADPCM
//////////////////////////////////////////////////////////////////////////

template<bool IS_STEREO, bool IS_8BIT>
void CDROM::DecodeXAADPCMChunks(const u8* chunk_ptr, s16* samples)
{
  static constexpr u32 NUM_CHUNKS = 18;
  static constexpr u32 CHUNK_SIZE = 128;
  static constexpr u32 NUM_UNITS = IS_8BIT ? 4 : 8;
  static constexpr u32 SAMPLES_PER_UNIT = 28;

  for (u32 chunk = 0; chunk < NUM_CHUNKS; chunk++)
  {
    const u8* headers = chunk_ptr + 4;
    const u8* data = chunk_ptr + 16;
    for (u32 unit = 0; unit < NUM_UNITS; unit++)
    {
      const u8 header = headers[unit];
      const u8 shift = ((header & 0x0F) > 12) ? 9 : (header & 0x0F);
      const u8 filter = header >> 4;
      const s32 pos = s_xa_adpcm_filter_table_pos[filter];
      const s32 neg = s_xa_adpcm_filter_table_neg[filter];
      s32* last = &s_state.xa_last_samples[(IS_STEREO && (unit & 1)) ? 2 : 0];

      s16* out =
          IS_STEREO ? (samples + (unit / 2) * SAMPLES_PER_UNIT * 2 + (unit & 1)) : (samples + unit * SAMPLES_PER_UNIT);
      constexpr u32 stride = IS_STEREO ? 2 : 1;
      for (u32 t = 0; t < SAMPLES_PER_UNIT; t++)
      {
        s16 raw;
        if constexpr (IS_8BIT)
          raw = static_cast<s16>(static_cast<u16>(data[4 * t + unit]) << 8);
        else
          raw = static_cast<s16>(static_cast<u16>((data[4 * t + unit / 2] >> ((unit & 1) * 4)) & 0x0F) << 12);

        s32 sample = static_cast<s32>(raw) >> shift;
        sample += ((last[0] * pos) >> 6) + ((last[1] * neg) >> 6);
        sample = std::clamp(sample, -32768, 32767);
        last[1] = last[0];
        last[0] = sample;
        *out = static_cast<s16>(sample);
        out += stride;
      }
    }

    samples += NUM_UNITS * SAMPLES_PER_UNIT;
    chunk_ptr += CHUNK_SIZE;
  }
}

static s16 ZigZagInterpolate37800(const std::array<s16, CDROM::XA_RESAMPLE_RING_BUFFER_SIZE>& ring, u32 phase, u32 p)
{
  s32 sum = 0;
  for (u32 k = 0; k < CDROM::XA_RESAMPLE_ZIGZAG_TABLE_SIZE; k++)
    sum += (static_cast<s32>(ring[(p - k) & 31]) * CDROM::s_xa_resample_37800_table[phase][k]) >> 15;
  return static_cast<s16>(std::clamp(sum, -32768, 32767));
}

static s16 ZigZagInterpolate18900(const std::array<s16, CDROM::XA_RESAMPLE_RING_BUFFER_SIZE>& ring, u32 phase, u32 p)
{
  s32 sum = 0;
  for (u32 k = 0; k < CDROM::XA_RESAMPLE_18900_TABLE_SIZE; k++)
    sum += static_cast<s32>(ring[(p - 25 + k) & 31]) * CDROM::s_xa_resample_18900_table[phase][k];
  return static_cast<s16>(std::clamp(sum >> 15, -32768, 32767));
}

static void PushAudioFrame(s16 left, s16 right)
{
  CDROM::s_state.audio_fifo.Push(static_cast<u32>(static_cast<u16>(left)) |
                                 (static_cast<u32>(static_cast<u16>(right)) << 16));
}

template<bool STEREO>
void CDROM::ResampleXAADPCM(const s16* frames_in, u32 num_frames)
{
  u32 p = s_state.xa_resample_p;
  u32 sixstep = s_state.xa_resample_sixstep;
  for (u32 i = 0; i < num_frames; i++)
  {
    if constexpr (STEREO)
    {
      s_state.xa_resample_ring_buffer[0][p] = frames_in[i * 2];
      s_state.xa_resample_ring_buffer[1][p] = frames_in[i * 2 + 1];
    }
    else
    {
      s_state.xa_resample_ring_buffer[0][p] = frames_in[i];
    }
    p = (p + 1) & 31;
    sixstep--;

    if (sixstep == 0)
    {
      for (u32 phase = 0; phase < XA_RESAMPLE_NUM_ZIGZAG_TABLES; phase++)
      {
        const s16 left = ZigZagInterpolate37800(s_state.xa_resample_ring_buffer[0], phase, p);
        const s16 right = STEREO ? ZigZagInterpolate37800(s_state.xa_resample_ring_buffer[1], phase, p) : left;
        PushAudioFrame(left, right);
      }
      sixstep = 6;
    }
  }

  s_state.xa_resample_p = static_cast<u8>(p);
  s_state.xa_resample_sixstep = static_cast<u8>(sixstep);
}

template<bool STEREO>
void CDROM::ResampleXAADPCM18900(const s16* frames_in, u32 num_frames)
{
  if (num_frames == 0)
    return;

  u32 p = s_state.xa_resample_p;
  u32 sixstep = s_state.xa_resample_sixstep;
  u32 taken = 0;
  for (;;)
  {
    if (sixstep >= 7)
    {
      sixstep -= 7;
      p = (p + 1) & 31;
      if constexpr (STEREO)
      {
        s_state.xa_resample_ring_buffer[0][p] = frames_in[taken * 2];
        s_state.xa_resample_ring_buffer[1][p] = frames_in[taken * 2 + 1];
      }
      else
      {
        s_state.xa_resample_ring_buffer[0][p] = frames_in[taken];
      }
      taken++;
    }

    const s16 left = ZigZagInterpolate18900(s_state.xa_resample_ring_buffer[0], sixstep, p);
    const s16 right = STEREO ? ZigZagInterpolate18900(s_state.xa_resample_ring_buffer[1], sixstep, p) : left;
    PushAudioFrame(left, right);
    sixstep += 3;
    if (taken == num_frames)
      break;
  }

  s_state.xa_resample_p = static_cast<u8>(p);
  s_state.xa_resample_sixstep = static_cast<u8>(sixstep);
}

//////////////////////////////////////////////////////////////////////////
// Lifecycle and media
//////////////////////////////////////////////////////////////////////////

void CDROM::Initialize()
{
  if (g_settings.cdrom_readahead_sectors > 0)
    s_reader.StartThread(g_settings.cdrom_readahead_sectors);
  // A new system starts with the lid closed.
  s_state.shell_held_open = false;
  Reset();
}

void CDROM::Reset()
{
  ClearDiscChangeWait();
  s_state.command = COMMAND_NONE;
  s_command_event.Deactivate();
  s_state.command_second_response = COMMAND_NONE;
  s_command_second_response_event.Deactivate();
  // A lid the frontend holds open stays open.
  s_state.drive_state = s_state.shell_held_open ? DriveState::ShellOpening : DriveState::Idle;
  s_drive_event.Deactivate();

  s_state.status = 0;
  s_state.secondary_status = IsDiscReady() ? STAT_MOTOR_ON : STAT_SHELL_OPEN;
  s_state.mode = MODE_READ_RAW_SECTOR;
  s_state.interrupt_enable_register = 0x1F;
  s_state.interrupt_flag_register = 0;
  s_state.last_interrupt_time = Now() - MINIMUM_INTERRUPT_DELAY;
  s_state.pending_async_interrupt = 0;
  s_async_interrupt_event.Deactivate();

  s_state.setloc_position = {};
  s_state.seek_start_lba = 0;
  s_state.seek_end_lba = 0;
  s_state.setloc_pending = false;
  s_state.read_after_seek = false;
  s_state.play_after_seek = false;
  s_state.muted = false;
  s_state.adpcm_muted = false;
  s_state.xa_filter_file_number = 0;
  s_state.xa_filter_channel_number = 0;
  s_state.last_sector_header.fill(0);
  s_state.last_sector_subheader.fill(0);
  s_state.last_sector_header_valid = false;
  s_state.last_subq = {};
  s_state.cdda_report_start_delay = 0;
  s_state.last_cdda_report_frame_nibble = 0xFF;
  s_state.seek_jitter_state = 0x51424344;
  s_state.next_cd_audio_volume_matrix = {{0x80, 0x00, 0x00, 0x80}};
  s_state.cd_audio_volume_matrix = s_state.next_cd_audio_volume_matrix;

  s_state.request_register = 0;
  EmptySectorBuffers();
  ResetAudioDecodeState();
  s_state.param_fifo.Clear();
  s_state.response_fifo.Clear();
  s_state.async_response_fifo.Clear();
  RefreshStatusRegister();
  UpdateInterruptRequest();

  SetHoldPosition(0, 0, true);
}

void CDROM::Shutdown()
{
  s_command_event.Deactivate();
  s_command_second_response_event.Deactivate();
  s_async_interrupt_event.Deactivate();
  s_drive_event.Deactivate();
  s_reader.StopThread();
  s_reader.RemoveMedia().reset();
  s_state.disc_region = DiscRegion::NonPS1;
  s_file_map.clear();
  s_file_map_created = false;
}

namespace CDROM
{
// What each state version added to this section.
static constexpr u32 PHYSICAL_POSITION_VERSION = 49; // physical LBA and its update tick, fast-forward rate
static constexpr u32 SECOND_RESPONSE_VERSION = 53;
static constexpr u32 DRIFT_CARRY_VERSION = 54;
static constexpr u32 LAST_INTERRUPT_TIME_VERSION = 57;
static constexpr u32 SECTOR_BUFFER_POSITION_VERSION = 65; // request register, buffer positions and sizes
static constexpr u32 REPORT_START_DELAY_VERSION = 70;
static constexpr u32 COMMAND_EVENT_ACTIVE_VERSION = 71;
static constexpr u32 ASYNC_EVENT_ACTIVE_VERSION = 77;
static constexpr u32 AUTO_PAUSE_VERSION = 79;
static constexpr u32 SEEK_JITTER_VERSION = 80;
static constexpr u32 DRIVE_COMPLETED_SECOND_RESPONSE_VERSION = 81; // older states stored none for drive completions
static constexpr u32 WHOLE_SECTOR_BUFFER_VERSION = 92;             // all bytes of a buffer, not only the unread ones
static constexpr u32 SHELL_HELD_OPEN_VERSION = 95;                 // a lid the frontend holds open
} // namespace CDROM

bool CDROM::DoState(StateWrapper& sw)
{
  const u32 version = sw.GetVersion();
  const bool reading = sw.IsReading();
  ClearDiscChangeWait();

  sw.Do(&s_state.command);
  sw.DoEx(&s_state.command_second_response, SECOND_RESPONSE_VERSION, COMMAND_NONE);
  sw.Do(&s_state.drive_state);
  sw.Do(&s_state.status);
  sw.Do(&s_state.secondary_status);
  sw.Do(&s_state.mode);
  sw.DoEx(&s_state.request_register, SECTOR_BUFFER_POSITION_VERSION, static_cast<u8>(0));

  bool command_event_active = s_command_event.IsActive();
  sw.Do(&command_event_active);
  sw.Do(&s_state.interrupt_enable_register);
  sw.Do(&s_state.interrupt_flag_register);
  sw.DoEx(&s_state.last_interrupt_time, LAST_INTERRUPT_TIME_VERSION, Now() - MINIMUM_INTERRUPT_DELAY);
  sw.Do(&s_state.pending_async_interrupt);
  bool async_event_active = s_async_interrupt_event.IsActive();
  sw.DoEx(&async_event_active, ASYNC_EVENT_ACTIVE_VERSION, false);

  sw.Do(&s_state.setloc_position.minute);
  sw.Do(&s_state.setloc_position.second);
  sw.Do(&s_state.setloc_position.frame);
  sw.Do(&s_state.current_lba);
  sw.Do(&s_state.seek_start_lba);
  sw.Do(&s_state.seek_end_lba);
  sw.DoEx(&s_state.physical_lba, PHYSICAL_POSITION_VERSION, s_state.current_lba);
  sw.DoEx(&s_state.physical_lba_update_tick, PHYSICAL_POSITION_VERSION, static_cast<u32>(0));
  sw.DoEx(&s_state.physical_lba_update_carry, DRIFT_CARRY_VERSION, static_cast<u32>(0));
  sw.Do(&s_state.setloc_pending);
  sw.Do(&s_state.read_after_seek);
  sw.Do(&s_state.play_after_seek);
  sw.Do(&s_state.muted);
  sw.Do(&s_state.adpcm_muted);
  sw.Do(&s_state.xa_filter_file_number);
  sw.Do(&s_state.xa_filter_channel_number);
  sw.Do(&s_state.xa_current_file_number);
  sw.Do(&s_state.xa_current_channel_number);
  sw.Do(&s_state.xa_current_set);
  sw.DoBytes(s_state.last_sector_header.data(), s_state.last_sector_header.size());
  sw.DoBytes(s_state.last_sector_subheader.data(), s_state.last_sector_subheader.size());
  sw.Do(&s_state.last_sector_header_valid);
  sw.DoBytes(&s_state.last_subq, sizeof(s_state.last_subq));
  sw.DoEx(&s_state.cdda_auto_pause_pending, AUTO_PAUSE_VERSION, false);
  sw.DoEx(&s_state.seek_jitter_state, SEEK_JITTER_VERSION, static_cast<u32>(0x51424344));
  sw.DoEx(&s_state.cdda_report_start_delay, REPORT_START_DELAY_VERSION, static_cast<u8>(0));
  sw.Do(&s_state.last_cdda_report_frame_nibble);
  sw.Do(&s_state.play_track_number_bcd);
  sw.Do(&s_state.async_command_parameter);
  sw.DoEx(&s_state.fast_forward_rate, PHYSICAL_POSITION_VERSION, static_cast<s8>(0));
  sw.DoBytes(s_state.cd_audio_volume_matrix.data(), s_state.cd_audio_volume_matrix.size());
  sw.DoBytes(s_state.next_cd_audio_volume_matrix.data(), s_state.next_cd_audio_volume_matrix.size());
  for (s32& sample : s_state.xa_last_samples)
    sw.Do(&sample);
  for (auto& ring : s_state.xa_resample_ring_buffer)
  {
    for (s16& sample : ring)
      sw.Do(&sample);
  }
  sw.Do(&s_state.xa_resample_p);
  sw.Do(&s_state.xa_resample_sixstep);
  // The 18900 Hz resampler takes 7 off the phase once and then indexes its 7 rows.
  if (reading && (s_state.xa_resample_p >= XA_RESAMPLE_RING_BUFFER_SIZE || s_state.xa_resample_sixstep >= 14 ||
                  (s_state.command != COMMAND_NONE && s_state.command > 0xFF) ||
                  (s_state.command_second_response != COMMAND_NONE && s_state.command_second_response > 0xFF) ||
                  static_cast<u8>(s_state.drive_state) >= static_cast<u8>(DriveState::Count)))
  {
    return false;
  }

  sw.Do(&s_state.param_fifo);
  sw.Do(&s_state.response_fifo);
  sw.Do(&s_state.async_response_fifo);

  if (version >= SECTOR_BUFFER_POSITION_VERSION)
  {
    sw.Do(&s_state.current_read_sector_buffer);
    sw.Do(&s_state.current_write_sector_buffer);
    if (reading && (s_state.current_read_sector_buffer >= NUM_SECTOR_BUFFERS ||
                    s_state.current_write_sector_buffer >= NUM_SECTOR_BUFFERS))
    {
      return false;
    }

    for (SectorBuffer& sb : s_state.sector_buffers)
    {
      sw.Do(&sb.size);
      sw.Do(&sb.position);
      if (reading && (sb.size > RAW_SECTOR_OUTPUT_SIZE || sb.position > sb.size))
        return false;
      if (version >= WHOLE_SECTOR_BUFFER_VERSION)
        sw.DoBytes(sb.data.data(), sb.size);
      else
        sw.DoBytes(sb.data.data() + sb.position, sb.size - sb.position);
    }
  }
  else
  {
    u32 old_fifo_size = 0;
    sw.Do(&old_fifo_size);
    for (u32 i = 0; i < old_fifo_size && !sw.HasError(); i++)
    {
      u8 skipped = 0;
      sw.Do(&skipped);
    }
    sw.Do(&s_state.current_read_sector_buffer);
    sw.Do(&s_state.current_write_sector_buffer);
    if (s_state.current_read_sector_buffer >= NUM_SECTOR_BUFFERS ||
        s_state.current_write_sector_buffer >= NUM_SECTOR_BUFFERS)
      return false;
    for (SectorBuffer& sb : s_state.sector_buffers)
    {
      sw.DoBytes(sb.data.data(), sb.data.size());
      sw.Do(&sb.size);
      sb.position = 0;
      if (sb.size > RAW_SECTOR_OUTPUT_SIZE)
        return false;
    }
    if (old_fifo_size != 0)
    {
      SectorBuffer& sb = s_state.sector_buffers[s_state.current_read_sector_buffer];
      sb.size = (s_state.mode & MODE_READ_RAW_SECTOR) ? RAW_SECTOR_OUTPUT_SIZE : DATA_SECTOR_OUTPUT_SIZE;
      sb.position = (sb.size > old_fifo_size) ? (sb.size - old_fifo_size) : 0;
      if (sb.size > old_fifo_size)
        s_state.request_register |= REQUEST_BFRD;
      else
        s_state.request_register &= ~REQUEST_BFRD;
      RefreshStatusRegister();
    }
  }

  sw.Do(&s_state.audio_fifo);
  sw.Do(&s_state.requested_lba);
  sw.DoEx(&s_state.shell_held_open, SHELL_HELD_OPEN_VERSION, false);

  if (sw.HasError())
    return false;

  if (reading)
  {
    if (s_reader.HasMedia())
      s_reader.QueueReadSector(s_state.requested_lba);

    if (version < COMMAND_EVENT_ACTIVE_VERSION)
      command_event_active = (s_state.command != COMMAND_NONE && s_state.interrupt_flag_register == 0 &&
                              s_state.pending_async_interrupt == 0);
    if (command_event_active)
      s_command_event.Activate();
    else
      s_command_event.Deactivate();

    if (s_state.drive_state != DriveState::Idle)
      s_drive_event.Activate();
    else
      s_drive_event.Deactivate();

    if (async_event_active)
      s_async_interrupt_event.Activate();
    else
      s_async_interrupt_event.Deactivate();

    if (version < DRIVE_COMPLETED_SECOND_RESPONSE_VERSION && s_state.command_second_response == COMMAND_NONE)
    {
      if ((s_state.drive_state == DriveState::SeekingLogical || s_state.drive_state == DriveState::SeekingPhysical) &&
          !s_state.read_after_seek && !s_state.play_after_seek)
      {
        s_state.command_second_response =
            static_cast<u16>((s_state.drive_state == DriveState::SeekingLogical) ? Command::SeekL : Command::SeekP);
      }
      else if (s_state.drive_state == DriveState::ChangingSession)
      {
        s_state.command_second_response = static_cast<u16>(Command::ReadT);
      }
    }

    const u16 second = s_state.command_second_response;
    const bool drive_completes =
        second == static_cast<u16>(Command::SeekL) || second == static_cast<u16>(Command::SeekP) ||
        second == static_cast<u16>(Command::ReadT) ||
        (second == static_cast<u16>(Command::Stop) && s_state.drive_state == DriveState::Stopping);
    if (second == COMMAND_NONE || drive_completes)
      s_command_second_response_event.Deactivate();
    else
      s_command_second_response_event.Activate();
  }

  return true;
}

void CDROM::CPUClockChanged()
{
  if (IsReadingOrPlaying())
    s_drive_event.interval = static_cast<s32>(GetTicksForRead());
}

void CDROM::DisableReadSpeedup()
{
  if (s_state.drive_state != DriveState::Reading || (s_state.mode & MODE_SPEEDUP_MASK) != MODE_DOUBLE_SPEED)
    return;

  const u32 tps = System::GetTicksPerSecond();
  u32 interval;
  if (g_settings.cdrom_read_speedup < 2 || (g_settings.cdrom_disable_speedup_on_mdec && MDEC::IsActive()))
    interval = tps / 150;
  else
    interval = tps / (g_settings.cdrom_read_speedup * 150);

  s_drive_event.interval = static_cast<s32>(interval);
  const s32 since = s_drive_event.GetTicksSinceLastExecution();
  const s32 until = s_drive_event.GetTicksUntilNextExecution();
  if (since + until < static_cast<s32>(interval))
    s_drive_event.Schedule(static_cast<s32>(interval) - since);
}

void CDROM::InsertMedia(std::unique_ptr<CDImage> media, DiscRegion region)
{
  if (HasMedia() && s_state.drive_state != DriveState::ShellOpening)
    RemoveMedia(true).reset();

  INFO_LOG("Inserting new media, disc region: {}, console region: {}", Settings::GetDiscRegionName(region),
           Settings::GetConsoleRegionName(System::GetRegion()));
  s_state.disc_region = region;
  s_reader.SetMedia(std::move(media));
  SetHoldPosition(0, 0, true);
  if (s_state.drive_state != DriveState::ShellOpening)
    StartMotor();

  if (s_show_current_file)
    CreateFileMap();
}

namespace CDROM
{
// An open lid ends whatever the drive was asked to do, and the game hears of it at once.
static void ReportShellOpen()
{
  ClearCommandSecondResponse();
  s_state.command = COMMAND_NONE;
  s_command_event.Deactivate();
  RefreshStatusRegister();
  DropAsyncInterrupt();
  SetAsyncResponse(Interrupt::INT5, {STAT_ERROR, ERROR_REASON_NOT_READY_SECOND});
}

// The lid opens: the drive says so at once, while its motor still runs down. A lid the frontend holds stays open
// until it is closed; any other closes two seconds after the motor has stopped.
static void BeginShellOpen(bool held)
{
  ClearDiscChangeWait();
  s_state.shell_held_open = held;
  s_state.last_sector_header_valid = false;
  const bool motor_on = IsMotorOn();
  s_state.secondary_status = (s_state.secondary_status & (0x0D | STAT_MOTOR_ON)) | STAT_SHELL_OPEN;
  s_state.drive_state = DriveState::ShellOpening;
  if (motor_on)
    s_drive_event.SetIntervalAndSchedule(static_cast<s32>(GetTicksForStop(true, 0)));
  else if (!held)
    s_drive_event.SetIntervalAndSchedule(static_cast<s32>(GetTicksForStop(true, 0) + ScaleTicks(SHELL_CLOSE_TICKS)));
  else
    s_drive_event.Deactivate();

  ReportShellOpen();
}

// The drive event while the lid is open: first the motor stops, then an unheld lid closes.
static void ExecuteShellOpen()
{
  if (IsMotorOn())
  {
    s_state.secondary_status &= ~STAT_MOTOR_ON;
    s_state.current_lba = 0;
    s_state.physical_lba = 0;
    s_state.physical_lba_update_tick = Now();
    s_state.physical_lba_update_carry = 0;
    if (s_state.shell_held_open)
      s_drive_event.Deactivate();
    else
      s_drive_event.SetIntervalAndSchedule(static_cast<s32>(ScaleTicks(SHELL_CLOSE_TICKS)));
    return;
  }

  if (s_state.shell_held_open)
    s_drive_event.Deactivate();
  else
    CloseShell();
}
} // namespace CDROM

std::unique_ptr<CDImage> CDROM::RemoveMedia(bool for_disc_swap)
{
  if (!HasMedia())
    return {};

  INFO_LOG("Removing CD...");
  ClearDiscChangeWait();
  std::unique_ptr<CDImage> image = s_reader.RemoveMedia();
  if (s_show_current_file)
    CreateFileMap();

  s_state.disc_region = DiscRegion::NonPS1;
  // With the lid already open the game has been told; the disc just leaves.
  if (s_state.drive_state == DriveState::ShellOpening)
    return image;

  if (for_disc_swap)
  {
    BeginShellOpen(false);
    return image;
  }

  s_state.last_sector_header_valid = false;
  s_state.secondary_status = (s_state.secondary_status & 0x0D) | STAT_SHELL_OPEN;
  s_state.drive_state = DriveState::Idle;
  s_drive_event.Deactivate();

  ReportShellOpen();
  return image;
}

void CDROM::OpenShell()
{
  if (s_state.drive_state != DriveState::ShellOpening)
  {
    BeginShellOpen(true);
    return;
  }

  // Already opening for a disc change: it now stays open.
  s_state.shell_held_open = true;
  if (!IsMotorOn())
    s_drive_event.Deactivate();
}

void CDROM::CloseShell()
{
  if (s_state.drive_state != DriveState::ShellOpening)
    return;

  s_state.shell_held_open = false;
  s_state.drive_state = DriveState::Idle;
  s_drive_event.Deactivate();
  if (s_reader.HasMedia())
    StartMotor();
  else
    s_state.secondary_status &= ~STAT_MOTOR_ON;
}

bool CDROM::IsShellOpen()
{
  return s_state.drive_state == DriveState::ShellOpening;
}

bool CDROM::HasMedia()
{
  return s_reader.HasMedia();
}

CDImage* CDROM::GetMedia()
{
  return s_reader.GetMedia();
}

const std::string& CDROM::GetMediaFileName()
{
  return s_reader.GetMedia()->GetPath();
}

bool CDROM::IsMediaPS1Disc()
{
  return HasMedia() && s_state.disc_region != DiscRegion::NonPS1;
}

bool CDROM::IsMediaAudioCD()
{
  const CDImage* media = s_reader.GetMedia();
  return media && media->GetTrackCount() > 0 && media->GetTrackMode(1) == CDImage::TrackMode::Audio;
}

bool CDROM::DoesMediaRegionMatchConsole()
{
  if (!g_settings.cdrom_region_check)
    return true;
  if (s_state.disc_region == DiscRegion::Other)
    return false;
  return System::GetRegion() == System::GetConsoleRegionForDiscRegion(s_state.disc_region);
}

DiscRegion CDROM::GetDiscRegion()
{
  return s_state.disc_region;
}

bool CDROM::PrecacheMedia()
{
  if (!HasMedia())
    return false;

  CDImage* media = s_reader.GetMedia();
  if (media->HasSubImages() && media->GetSubImageCount() > 1)
  {
    Host::AddOSDMessage(fmt::format(fmt::runtime(Host::TranslateToStringView(
                                        "OSDMessage", "CD image preloading not available for multi-disc image '{}'")),
                                    FileSystem::GetDisplayNameFromPath(media->GetPath())),
                        15.0f);
    return false;
  }

  HostInterfaceProgressCallback callback;
  const bool result = s_reader.Precache(&callback);
  if (!result)
  {
    Host::AddOSDMessage(Host::TranslateToString("OSDMessage", "Precaching CD image failed, it may be unreliable."),
                        15.0f);
  }

  // The preload empties the reader's ring: the sector the drive waits for is asked for again.
  if (HasMedia())
    s_reader.QueueReadSector(s_state.requested_lba);
  return result;
}

void CDROM::SetReadaheadSectors(u32 readahead_sectors)
{
  const bool want_thread = readahead_sectors > 0;
  if (s_reader.IsUsingThread() == want_thread && (!want_thread || s_reader.GetReadaheadCount() == readahead_sectors))
  {
    return;
  }

  if (want_thread)
    s_reader.StartThread(readahead_sectors);
  else
    s_reader.StopThread();

  if (HasMedia())
    s_reader.QueueReadSector(s_state.requested_lba);
}

bool CDROM::IsWaitingForDiscChange()
{
  return s_state.stopped_for_disc_change && s_state.disc_change_status_polls >= DISC_CHANGE_MIN_POLLS &&
         (Now() - s_state.disc_change_stop_time) >= DISC_CHANGE_MIN_TICKS;
}

void CDROM::ClearDiscChangeWait()
{
  s_state.stopped_for_disc_change = false;
  s_state.disc_change_status_polls = 0;
}

// Debug window and file map.

const CDROM::FileMap& CDROM::GetFileMap()
{
  return s_file_map;
}

bool CDROM::IsFileMapCreated()
{
  return s_file_map_created;
}

void CDROM::ShowCurrentFile()
{
  s_show_current_file = true;
}

void CDROM::CreateFileMap()
{
  s_file_map.clear();
  s_file_map_created = true;
  if (!s_reader.HasMedia())
    return;

  s_reader.WaitForIdle();
  CDImage* media = s_reader.GetMedia();
  IsoReader iso;
  if (!iso.Open(media, 1, nullptr))
  {
    ERROR_LOG("Failed to open ISO filesystem.");
    return;
  }

  DEV_LOG("Creating file map for {}...", media->GetPath());
  s_file_map.emplace(iso.GetPVDLBA(), std::make_pair(iso.GetPVDLBA(), std::string("PVD")));
  CreateFileMap(iso, std::string_view());
  DEV_LOG("Found {} files", s_file_map.size());
}

void CDROM::CreateFileMap(IsoReader& reader, std::string_view path)
{
  for (auto& [entry_path, entry] : reader.GetEntriesInDirectory(path, nullptr))
  {
    const u32 first = entry.location_le;
    const u32 last = first + (entry.length_le + IsoReader::SECTOR_SIZE - 1) / IsoReader::SECTOR_SIZE - 1;
    DEV_LOG("{}-{} = {}", first, last, entry_path);
    if (!entry.IsDirectory())
    {
      s_file_map.emplace(first, std::make_pair(last, entry_path));
      continue;
    }

    // A directory whose first sector is already mapped (one pointing back at an ancestor on a broken disc) is not
    // listed again: that would never end.
    if (s_file_map.emplace(first, std::make_pair(last, fmt::format("<DIR> {}", entry_path))).second)
      CreateFileMap(reader, entry_path);
  }
}

static std::string FormatWithCommas(u64 value)
{
  const std::string digits = fmt::format("{}", value);
  std::string text;
  text.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); i++)
  {
    if (i != 0 && (digits.size() - i) % 3 == 0)
      text.push_back(',');
    text.push_back(digits[i]);
  }
  return text;
}

std::string CDROM::GetCurrentFileText()
{
  // The track under the drive's position, not the image's: read-ahead may have moved that on.
  const CDImage* media = s_reader.GetMedia();
  if (!media || media->GetTrackCount() == 0 || s_state.current_lba < media->GetTrackStartPosition(1) ||
      s_state.current_lba >= media->GetTrackStartPosition(1) + media->GetTrackLength(1))
  {
    return "Current File: <Non-Data Track>";
  }

  if (!s_file_map_created)
    CreateFileMap();

  const u32 position = s_state.current_lba - media->GetTrackStartPosition(1);
  auto it = s_file_map.upper_bound(position);
  if (it != s_file_map.begin())
  {
    --it;
    const u32 first = it->first;
    const u32 last = it->second.first;
    if (last >= position)
    {
      return fmt::format("Current File: {} ({} of {} bytes)", it->second.second,
                         FormatWithCommas(static_cast<u64>(position - first) * 2048),
                         FormatWithCommas(static_cast<u64>(last - first) * 2048 + 2048));
    }
  }
  return "Current File: <Unknown>";
}

void CDROM::DrawDebugWindow()
{
  static constexpr ImVec4 active_color{1.0f, 1.0f, 1.0f, 1.0f};
  static constexpr ImVec4 inactive_color{0.4f, 0.4f, 0.4f, 1.0f};
  const float scale = Host::GetOSDScale();

  ImGui::SetNextWindowSize(ImVec2(800.0f * scale, 580.0f * scale), ImGuiCond_FirstUseEver);
  if (!ImGui::Begin("CDROM State", nullptr))
  {
    ImGui::End();
    return;
  }

  const auto msf = [](u32 lba, u32* m, u32* sec, u32* f)
  {
    *m = lba / 4500;
    *sec = (lba / 75) % 60;
    *f = lba % 75;
  };

  if (ImGui::CollapsingHeader("Media", ImGuiTreeNodeFlags_DefaultOpen))
  {
    const CDImage* media = s_reader.GetMedia();
    if (!media)
    {
      ImGui::Text("No media inserted.");
    }
    else
    {
      if (media->HasSubImages())
      {
        ImGui::Text("Filename: %s [Subimage %u of %u] [%u buffered sectors]", media->GetPath().c_str(),
                    media->GetCurrentSubImage() + 1, media->GetSubImageCount(), s_reader.GetBufferedSectorCount());
      }
      else
      {
        ImGui::Text("Filename: %s [%u buffered sectors]", media->GetPath().c_str(), s_reader.GetBufferedSectorCount());
      }

      if (!s_show_current_file)
      {
        ImGui::SameLine(ImGui::GetWindowWidth() - 120.0f * scale);
        if (ImGui::Button("Show Current File"))
          s_show_current_file = true;
      }

      u32 m, sec, f;
      msf(s_state.current_lba, &m, &sec, &f);
      ImGui::Text("Disc Position: MSF[%02u:%02u:%02u] LBA[%u]", m, sec, f, m * 4500 + sec * 75 + f);

      const u32 track = media->GetCurrentTrackNumber();
      if (track > media->GetTrackCount())
      {
        ImGui::Text("Track Position: Lead-out");
      }
      else
      {
        const u32 start = (track >= 1) ? media->GetTrackStartPosition(static_cast<u8>(track)) : 0;
        msf(s_state.current_lba - start, &m, &sec, &f);
        ImGui::Text("Track Position: Number[%u] MSF[%02u:%02u:%02u] LBA[%u]", track, m, sec, f,
                    m * 4500 + sec * 75 + f);
      }

      const std::array<u8, SECTOR_HEADER_SIZE>& header = s_state.last_sector_header;
      ImGui::Text("Last Sector: %02X:%02X:%02X (Mode %u)", header[0], header[1], header[2], header[3]);

      if (s_show_current_file)
      {
        const std::string current = GetCurrentFileText();
        ImGui::Text("%s", current.c_str());
        ImGui::SameLine();
        ImGui::Text("[%u files on disc]", static_cast<u32>(s_file_map.size()));
      }
    }
  }

  if (ImGui::CollapsingHeader("Status/Mode", ImGuiTreeNodeFlags_DefaultOpen))
  {
    static constexpr std::array<const char*, 8> status_rows = {
        {nullptr, nullptr, "ADPBUSY: %s", "PRMEMPTY: %s", "PRMWRDY: %s", "RSLRRDY: %s", "DRQSTS: %s", "BUSYSTS: %s"}};
    static constexpr std::array<const char*, 8> secondary_rows = {{"Error: %s", "Motor On: %s", "Seek Error: %s",
                                                                   "ID Error: %s", "Shell Open: %s", "Reading: %s",
                                                                   "Seeking: %s", "Playing CDDA: %s"}};
    static constexpr std::array<const char*, 8> mode_rows = {
        {"CDDA: %s", "Auto Pause: %s", "Report Audio: %s", "XA Filter: %s (File %u Channel %u)", "Ignore Bit: %s",
         "Read Raw Sectors: %s", "XA Enable: %s", "Double Speed: %s"}};

    ImGui::Columns(3);
    ImGui::Text("Status");
    ImGui::NextColumn();
    ImGui::Text("Secondary Status");
    ImGui::NextColumn();
    ImGui::Text("Mode Status");
    ImGui::NextColumn();
    for (u32 row = 0; row < 8; row++)
    {
      // Status bits 2 to 7 fill the first six rows.
      const u32 status_bit = row + 2;
      if (status_bit < 8)
      {
        const bool set = (s_state.status >> status_bit) & 1;
        ImGui::TextColored(set ? active_color : inactive_color, status_rows[status_bit], set ? "Yes" : "No");
      }
      ImGui::NextColumn();

      const bool secondary_set = (s_state.secondary_status >> row) & 1;
      ImGui::TextColored(secondary_set ? active_color : inactive_color, secondary_rows[row],
                         secondary_set ? "Yes" : "No");
      ImGui::NextColumn();

      const bool mode_set = (s_state.mode >> row) & 1;
      if (row == 3)
      {
        ImGui::TextColored(mode_set ? active_color : inactive_color, mode_rows[row], mode_set ? "Yes" : "No",
                           static_cast<u32>(s_state.xa_filter_file_number),
                           static_cast<u32>(s_state.xa_filter_channel_number));
      }
      else
      {
        ImGui::TextColored(mode_set ? active_color : inactive_color, mode_rows[row], mode_set ? "Yes" : "No");
      }
      ImGui::NextColumn();
    }
    ImGui::Columns(1);

    if (s_state.command == COMMAND_NONE)
    {
      ImGui::TextColored(inactive_color, "Command: None");
    }
    else
    {
      const s32 ticks = s_command_event.IsActive() ? s_command_event.GetTicksUntilNextExecution() : 0;
      ImGui::TextColored(active_color, "Command: %s (0x%02X) (%d ticks remaining)", CommandName(s_state.command),
                         static_cast<u32>(s_state.command), ticks);
    }

    if (s_state.drive_state == DriveState::Idle)
    {
      ImGui::TextColored(inactive_color, "Drive: Idle");
    }
    else
    {
      const s32 ticks = s_drive_event.IsActive() ? s_drive_event.GetTicksUntilNextExecution() : 0;
      ImGui::TextColored(active_color, "Drive: %s (%d ticks remaining)", GetDriveStateName(), ticks);
    }

    ImGui::Text("Interrupt Enable Register: 0x%02X", static_cast<u32>(s_state.interrupt_enable_register));
    ImGui::Text("Interrupt Flag Register: 0x%02X", static_cast<u32>(s_state.interrupt_flag_register));
    if (s_state.pending_async_interrupt != 0)
    {
      ImGui::SameLine();
      ImGui::TextColored(inactive_color, " (0x%02X pending)", static_cast<u32>(s_state.pending_async_interrupt));
    }
  }

  if (ImGui::CollapsingHeader("CD Audio", ImGuiTreeNodeFlags_DefaultOpen))
  {
    if (s_state.drive_state == DriveState::Playing)
    {
      ImGui::TextColored(active_color, "Playing: CDDA (Track %x)", static_cast<u32>(s_state.last_subq.data[1]));
    }
    else if (s_state.drive_state == DriveState::Reading && (s_state.mode & MODE_XA_ENABLE))
    {
      const u8 ci = s_state.xa_current_codinginfo;
      ImGui::TextColored(active_color, "Playing: XA-ADPCM (File %u | Channel %u | %s | %s | %s)",
                         static_cast<u32>(s_state.xa_current_file_number),
                         static_cast<u32>(s_state.xa_current_channel_number), (ci & 0x01) ? "Stereo" : "Mono",
                         (ci & 0x10) ? "8-bit" : "4-bit", (ci & 0x04) ? "18900hz" : "37800hz");
    }
    else
    {
      ImGui::TextColored(inactive_color, "Playing: Inactive");
    }

    ImGui::TextColored(s_state.muted ? inactive_color : active_color, "Muted: %s", s_state.muted ? "Yes" : "No");
    const VolumeMatrix& vm = s_state.cd_audio_volume_matrix;
    const auto percent = [](u8 v) { return (static_cast<u32>(v) * 100) >> 7; };
    ImGui::Text("Left Output: Left Channel=%02X (%u%%), Right Channel=%02X (%u%%)",
                static_cast<u32>(vm[VOLUME_LEFT_TO_LEFT]), percent(vm[VOLUME_LEFT_TO_LEFT]),
                static_cast<u32>(vm[VOLUME_RIGHT_TO_LEFT]), percent(vm[VOLUME_RIGHT_TO_LEFT]));
    ImGui::Text("Right Output: Left Channel=%02X (%u%%), Right Channel=%02X (%u%%)",
                static_cast<u32>(vm[VOLUME_LEFT_TO_RIGHT]), percent(vm[VOLUME_LEFT_TO_RIGHT]),
                static_cast<u32>(vm[VOLUME_RIGHT_TO_RIGHT]), percent(vm[VOLUME_RIGHT_TO_RIGHT]));
    ImGui::Text("Audio FIFO Size: %u frames", static_cast<u32>(s_state.audio_fifo.GetSize()));
  }

  ImGui::End();
}
