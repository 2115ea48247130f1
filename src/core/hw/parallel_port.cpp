/*
 * Emulates a flash cartridge on the expansion port and routes port accesses to it. The port
 * functions forward to s_device; with no device, reads give all ones and writes are dropped.
 * XplorerCartridge sorts offsets into flash, SRAM and a small register area, and hands flash
 * accesses to AT29C040A, whose state machine turns unlock writes into commands and page loads.
 * Flash changes stay in memory until the cartridge is destroyed, which writes them to the image
 * file if writing is enabled. An old device must therefore be gone before a new one reads its
 * image.
 */
#include "core/hw/parallel_port.h"

#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"

#include "util/imgui/imgui_manager.h"
#include "util/state_wrapper.h"
#include "util/translation.h"

#include "core/system/settings.h"
#include "core/system/system.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

LOG_CHANNEL(ParallelPort);

namespace ParallelPort
{

namespace
{

static constexpr const char* ICON_WARNING = "\xef\x81\xb1"; // U+F071
static constexpr float OSD_ERROR_DURATION = 15.0f;

// Read may change the device's state, as a flash status read does. Peek gives the same value
// without that effect, which code fetches rely on.
class Device
{
public:
  virtual ~Device() = default;

  virtual u32 GetStateSize() const = 0;
  virtual void Reset() = 0;
  virtual void DoState(StateWrapper& sw) = 0;
  virtual void UpdateSettings() = 0;

  virtual u8 Read(u32 offset) = 0;
  virtual u8 Peek(u32 offset) const = 0;
  virtual void Write(u32 offset, u8 value) = 0;
};

// 512 KiB flash chip with 256-byte pages, programmed through the JEDEC unlock sequences.
struct AT29C040A
{
  static constexpr u32 FLASH_SIZE = 524288;
  static constexpr u32 PAGE_SIZE = 256;
  // A timed page load stays open while fewer than this many ticks have passed since its command or
  // its last byte.
  static constexpr u32 LOAD_WINDOW_TICKS = 5080;
  static constexpr std::array<u8, 2> ID = {0x1F, 0xA4};

  std::array<u8, FLASH_SIZE> data;
  // How many bytes of `data`, from the start, are written back to the image file; must not exceed
  // FLASH_SIZE.
  u32 image_size;
  bool dirty;
  // Progress through the unlock writes: 0-2 lead to a plain command, 3-5 to the second command
  // that follows 0x80.
  u8 command_state;
  bool id_mode;
  bool page_load_active;
  bool page_load_timeout;
  u8 status_toggle;
  // Counts the bytes sent, including those dropped for lying outside the page. Eight bits would
  // wrap before reaching PAGE_SIZE.
  u16 page_load_count;
  u32 page_load_page;
  u32 last_load_tick;

  void ResetCommandState();
  void DoState(StateWrapper& sw);

  u8 Peek(u32 offset) const;
  u8 Read(u32 offset);
  void Write(u32 offset, u8 value);

private:
  bool IsLoadInTime() const;
  void EndPageLoad();
  void LoadByte(u32 offset, u8 value);
  void ExecuteCommand(u8 value);
  void ExecuteEraseCommand(u8 value);
};

class XplorerCartridge final : public Device
{
public:
  static constexpr u32 SRAM_SIZE = 131072;
  // The sizes of the fields in the order the DoState methods store them, 655381 bytes in all. A
  // field added there must be added here too, since loading compares the bytes consumed with the
  // saved size.
  static constexpr u32 STATE_SIZE = AT29C040A::FLASH_SIZE + 4 + 1 + 1 + 1 + 1 + 1 + 1 + 2 + 4 + 4 + SRAM_SIZE + 1;

  XplorerCartridge();
  ~XplorerCartridge() override;

  bool LoadImage(Error* error);

  u32 GetStateSize() const override;
  void Reset() override;
  void DoState(StateWrapper& sw) override;
  void UpdateSettings() override;

  u8 Read(u32 offset) override;
  u8 Peek(u32 offset) const override;
  void Write(u32 offset, u8 value) override;

private:
  struct State
  {
    AT29C040A flash;
    std::array<u8, SRAM_SIZE> sram;
    u8 latch; // bit 4: SRAM at 0x40000, bit 5: upper flash bank there
  };

  bool IsFlashOffset(u32 offset) const;
  u32 GetFlashOffset(u32 offset) const;
  u8 ReadNonFlash(u32 offset) const;
  void SaveImageIfModified();

  static void DoState(StateWrapper& sw, State& state);

  std::unique_ptr<State> m_state;
  // Copied at construction, so that a device destroyed after a settings change still writes to the
  // image it was loaded from.
  std::string m_image_path;
  bool m_write_enable;
  bool m_switch_active;
};

} // namespace

static std::unique_ptr<Device> CreateDevice(ParallelPortDevice type, Error* error);

static std::unique_ptr<Device> s_device;

} // namespace ParallelPort

//////////////////////////////////////////////////////////////////////////
// Flash chip
//////////////////////////////////////////////////////////////////////////

void ParallelPort::AT29C040A::ResetCommandState()
{
  command_state = 0;
  id_mode = false;
  page_load_active = false;
  page_load_timeout = false;
  status_toggle = 0;
  page_load_count = 0;
  page_load_page = 0;
  last_load_tick = 0;
}

void ParallelPort::AT29C040A::DoState(StateWrapper& sw)
{
  sw.DoBytes(data.data(), data.size());
  sw.Do(&image_size);
  sw.Do(&dirty);
  sw.Do(&command_state);
  sw.Do(&id_mode);
  sw.Do(&page_load_active);
  sw.Do(&page_load_timeout);
  sw.Do(&status_toggle);
  sw.Do(&page_load_count);
  sw.Do(&page_load_page);
  sw.Do(&last_load_tick);
}

bool ParallelPort::AT29C040A::IsLoadInTime() const
{
  return (System::GetGlobalTickCounter() - last_load_tick) < LOAD_WINDOW_TICKS;
}

void ParallelPort::AT29C040A::EndPageLoad()
{
  page_load_active = false;
  page_load_count = 0;
}

// An open load takes precedence over ID mode and stored data. For a stored 0x12 with status_toggle
// 0 the status is (0x80 | 0) ^ 0x40 = 0xC0.
u8 ParallelPort::AT29C040A::Peek(u32 offset) const
{
  // Data polling while a page load is open: bit 7 inverted until programming is done, bit 6 toggling per read.
  if (page_load_active && (!page_load_timeout || IsLoadInTime()))
    return static_cast<u8>(((~data[offset] & 0x80) | status_toggle) ^ 0x40);

  // Bit 0 of the offset alone picks the byte, so the two ID bytes repeat over the whole chip.
  if (id_mode)
    return ID[offset & 1];

  return data[offset];
}

u8 ParallelPort::AT29C040A::Read(u32 offset)
{
  // Fetched before the load is ended below, since ending it makes Peek return stored data or the
  // ID again.
  const u8 value = Peek(offset);
  if (page_load_active)
  {
    // A status read ends the load, and so does a read after the window has closed.
    if (!page_load_timeout || IsLoadInTime())
      status_toggle ^= 0x40;
    EndPageLoad();
  }
  return value;
}

void ParallelPort::AT29C040A::Write(u32 offset, u8 value)
{
  if (page_load_active)
  {
    if (!page_load_timeout || IsLoadInTime())
    {
      // Writes are data while a load is open, so even unlock bytes are programmed instead of
      // starting a command.
      LoadByte(offset, value);
      return;
    }

    // Too late for the load: the byte starts a command instead.
    EndPageLoad();
  }

  // The low 15 bits decide, so the unlock addresses repeat every 32 KiB: 0xD555 matches 0x5555
  // too.
  const u32 address = offset & 0x7FFF;
  const bool is_start = (value == 0xAA && address == 0x5555);
  switch (command_state)
  {
  case 0:
  case 3:
    command_state = is_start ? (command_state + 1) : 0;
    break;

  // A wrong second byte that is itself a valid first one restarts at 1, not 4, so an earlier 0x80
  // is forgotten.
  case 1:
  case 4:
    if (value == 0x55 && address == 0x2AAA)
      command_state++;
    else
      command_state = is_start ? 1 : 0;
    break;

  case 2:
  case 5:
  {
    const bool erase = (command_state == 5);
    // Cleared before the command runs, because command 0x80 sets it to 3. With any address but
    // 0x5555 the sequence simply ends here.
    command_state = 0;
    if (address == 0x5555)
    {
      if (erase)
        ExecuteEraseCommand(value);
      else
        ExecuteCommand(value);
    }
  }
  break;

  // A loaded save state can hold any byte here; the next write outside a page load brings it back
  // to 0.
  default:
    command_state = 0;
    break;
  }
}

void ParallelPort::AT29C040A::LoadByte(u32 offset, u8 value)
{
  if (page_load_count == 0)
  {
    // The first byte chooses the page and erases it whole, so bytes of the page that are never
    // sent read as 0xFF afterwards.
    page_load_page = offset / PAGE_SIZE;
    std::memset(&data[page_load_page * PAGE_SIZE], 0xFF, PAGE_SIZE);
    // Extends the saved image to the end of this page if it was shorter: offset 0x1234 gives
    // 0x1200 + 0x100 = 0x1300.
    image_size = std::max(image_size, (offset & ~(PAGE_SIZE - 1)) + PAGE_SIZE);
    dirty = true;
  }

  // Bytes outside the page are dropped below, yet they still restart the window and count towards
  // the 256 that end the load.
  last_load_tick = System::GetGlobalTickCounter();

  if ((offset / PAGE_SIZE) == page_load_page)
    data[offset] = value;
  else
    WARNING_LOG("Flash page load to 0x{:05X} is outside page 0x{:05X}", offset, page_load_page * PAGE_SIZE);

  if (++page_load_count == PAGE_SIZE)
    EndPageLoad();
}

void ParallelPort::AT29C040A::ExecuteCommand(u8 value)
{
  switch (value)
  {
  case 0x80:
    command_state = 3;
    break;

  case 0x90:
    DEV_LOG("Flash enters ID mode");
    id_mode = true;
    break;

  case 0xA0:
    page_load_active = true;
    page_load_timeout = true;
    page_load_count = 0;
    // Gives the first byte a full window, which would otherwise be measured from an earlier load.
    last_load_tick = System::GetGlobalTickCounter();
    break;

  case 0xF0:
    DEV_LOG("Flash leaves ID mode");
    id_mode = false;
    break;

  default:
    WARNING_LOG("Unknown flash command 0x{:02X}", value);
    break;
  }
}

void ParallelPort::AT29C040A::ExecuteEraseCommand(u8 value)
{
  switch (value)
  {
  case 0x60:
    DEV_LOG("Flash enters ID mode");
    id_mode = true;
    break;

  case 0x20:
    page_load_active = true;
    // With no time limit, this load ends after 256 bytes or at the first read from the flash.
    page_load_timeout = false;
    page_load_count = 0;
    break;

  case 0x10:
    DEV_LOG("Flash chip erase");
    data.fill(0xFF);
    // The erase covers the whole chip, so the next save writes all 512 KiB even if the loaded
    // image was shorter.
    image_size = FLASH_SIZE;
    dirty = true;
    break;

  default:
    WARNING_LOG("Unknown flash command 0x80 0x{:02X}", value);
    break;
  }
}

//////////////////////////////////////////////////////////////////////////
// Xplorer cartridge
//////////////////////////////////////////////////////////////////////////

ParallelPort::XplorerCartridge::XplorerCartridge()
    : m_state(std::make_unique<State>()), m_image_path(g_settings.pio_flash_image_path),
      m_write_enable(g_settings.pio_flash_write_enable), m_switch_active(g_settings.pio_switch_active)
{
  m_state->flash.data.fill(0xFF);
  m_state->flash.image_size = 0;
  // If LoadImage fails, the destructor still runs; a false `dirty` keeps it from writing this
  // blank flash over the file.
  m_state->flash.dirty = false;
  Reset();
}

ParallelPort::XplorerCartridge::~XplorerCartridge()
{
  SaveImageIfModified();
}

bool ParallelPort::XplorerCartridge::LoadImage(Error* error)
{
  if (m_image_path.empty())
  {
    Error::SetStringView(error, Host::TranslateToStringView("ParallelPort", "No cartridge image is selected."));
    return false;
  }

  std::optional<std::vector<u8>> data = FileSystem::ReadBinaryFile(m_image_path.c_str(), error);
  if (!data.has_value())
  {
    Error::AddPrefixFmt(
        error, fmt::runtime(Host::TranslateToStringView("ParallelPort", "Failed to read cartridge image '{}': ")),
        Path::GetFileName(m_image_path));
    return false;
  }

  AT29C040A& flash = m_state->flash;
  if (data->size() > AT29C040A::FLASH_SIZE)
  {
    WARNING_LOG("Cartridge image is {} bytes, only the first {} are used.", data->size(), AT29C040A::FLASH_SIZE);
    data->resize(AT29C040A::FLASH_SIZE);
  }

  // Keeps the file's own length, so a 256 KiB image is written back as 256 KiB unless programming
  // went beyond it or the chip was erased.
  flash.image_size = static_cast<u32>(data->size());
  // The part of the chip past a short image reads as erased flash.
  flash.data.fill(0xFF);
  std::memcpy(flash.data.data(), data->data(), data->size());
  flash.dirty = false;
  Reset();
  return true;
}

// Runs at destruction, so the write setting in force by then decides, even for flash changes made
// while it was different.
void ParallelPort::XplorerCartridge::SaveImageIfModified()
{
  const AT29C040A& flash = m_state->flash;
  if (!m_write_enable || !flash.dirty)
    return;

  const std::string_view filename = Path::GetFileName(m_image_path);
  INFO_LOG("Writing cartridge image '{}'", filename);

  // Through a temporary file, so that a failed write leaves the old image whole.
  Error error;
  if (!FileSystem::WriteAtomicRenamedFile(m_image_path, flash.data.data(), flash.image_size, &error))
  {
    ERROR_LOG("Failed to write cartridge image '{}': {}", filename, error.GetDescription());
    Host::AddIconOSDMessage("ParallelPortImageWrite", ICON_WARNING,
                            fmt::format(fmt::runtime(Host::TranslateToStringView(
                                            "ParallelPort", "Failed to write cartridge image '{}': {}")),
                                        filename, error.GetDescription()),
                            OSD_ERROR_DURATION);
  }
}

u32 ParallelPort::XplorerCartridge::GetStateSize() const
{
  return STATE_SIZE;
}

// Flash contents, image_size and `dirty` survive a reset, while a half-finished command or page
// load, the SRAM and the latch do not. Clearing the latch brings the lower of the two switched
// flash banks back to 0x40000.
void ParallelPort::XplorerCartridge::Reset()
{
  m_state->flash.ResetCommandState();
  m_state->sram.fill(0);
  m_state->latch = 0;
}

void ParallelPort::XplorerCartridge::DoState(StateWrapper& sw, State& state)
{
  state.flash.DoState(sw);
  sw.DoBytes(state.sram.data(), state.sram.size());
  sw.Do(&state.latch);
}

void ParallelPort::XplorerCartridge::DoState(StateWrapper& sw)
{
  if (sw.IsWriting())
  {
    DoState(sw, *m_state);
    return;
  }

  // Loaded into a copy first: a broken state must not reach the flash contents, which may be written back.
  std::unique_ptr<State> loaded = std::make_unique<State>();
  DoState(sw, *loaded);
  if (sw.HasError())
    return;

  // Saving the image reads image_size bytes from the flash array, so a larger value would run past
  // its end.
  if (loaded->flash.image_size > AT29C040A::FLASH_SIZE)
  {
    ERROR_LOG("Cartridge image size {} in save state is larger than the flash ({} bytes).", loaded->flash.image_size,
              AT29C040A::FLASH_SIZE);
    sw.SetError();
    return;
  }

  m_state = std::move(loaded);
}

void ParallelPort::XplorerCartridge::UpdateSettings()
{
  m_write_enable = g_settings.pio_flash_write_enable;
  m_switch_active = g_settings.pio_switch_active;
}

// The window at 0x40000 shows the SRAM or one of the two upper flash banks, as the latch selects.
bool ParallelPort::XplorerCartridge::IsFlashOffset(u32 offset) const
{
  return (offset < 0x40000 || (offset < 0x60000 && !(m_state->latch & 0x10)));
}

// Expects an offset that IsFlashOffset accepts. With latch bit 5 set, 0x45000 becomes 0x65000; the
// highest result is 0x7FFFF, the chip's last byte.
u32 ParallelPort::XplorerCartridge::GetFlashOffset(u32 offset) const
{
  return (offset < 0x40000) ? offset : (offset + ((m_state->latch & 0x20) ? 0x20000 : 0));
}

// Expects an offset that IsFlashOffset rejects. One below 0x60000 is then at least 0x40000, which
// keeps the SRAM index from going below zero.
u8 ParallelPort::XplorerCartridge::ReadNonFlash(u32 offset) const
{
  if (offset < 0x60000)
    return m_state->sram[offset - 0x40000];

  if (offset < 0x70000)
  {
    // Eight registers repeat through 0x60000-0x6FFFF. Bit 0 of the first follows the cartridge's
    // switch setting.
    switch (offset & 7)
    {
    case 0:
      return m_switch_active ? 0xFF : 0xFE;
    case 1:
      return 0x00;
    case 2:
      return 0xFE;
    default:
      return 0xFF;
    }
  }

  return 0xFF;
}

u8 ParallelPort::XplorerCartridge::Read(u32 offset)
{
  return IsFlashOffset(offset) ? m_state->flash.Read(GetFlashOffset(offset)) : ReadNonFlash(offset);
}

u8 ParallelPort::XplorerCartridge::Peek(u32 offset) const
{
  return IsFlashOffset(offset) ? m_state->flash.Peek(GetFlashOffset(offset)) : ReadNonFlash(offset);
}

void ParallelPort::XplorerCartridge::Write(u32 offset, u8 value)
{
  if (IsFlashOffset(offset))
  {
    m_state->flash.Write(GetFlashOffset(offset), value);
  }
  else if (offset < 0x60000)
  {
    m_state->sram[offset - 0x40000] = value;
  }
  else if (offset < 0x70000 && (offset & 7) == 1)
  {
    DEV_LOG("Xplorer latch <- 0x{:02X}", value);
    // Applies from the next access to 0x40000-0x5FFFF: 0x10 shows the SRAM, 0x20 the higher flash
    // bank and 0x00 the lower one.
    m_state->latch = value;
  }
}

//////////////////////////////////////////////////////////////////////////
// Port
//////////////////////////////////////////////////////////////////////////

std::unique_ptr<ParallelPort::Device> ParallelPort::CreateDevice(ParallelPortDevice type, Error* error)
{
  if (type != ParallelPortDevice::XplorerCart)
    return {};

  std::unique_ptr<XplorerCartridge> cart = std::make_unique<XplorerCartridge>();
  if (!cart->LoadImage(error))
    return {};

  return cart;
}

bool ParallelPort::Initialize(Error* error)
{
  // Destroyed first, because its destructor may write the very image that the new device is about
  // to read.
  s_device.reset();
  if (g_settings.pio_device_type == ParallelPortDevice::None)
    return true;

  s_device = CreateDevice(g_settings.pio_device_type, error);
  return static_cast<bool>(s_device);
}

void ParallelPort::Shutdown()
{
  s_device.reset();
}

void ParallelPort::Reset()
{
  if (s_device)
    s_device->Reset();
}

void ParallelPort::UpdateSettings(const Settings& old_settings)
{
  // With type and image unchanged the device stays, along with its flash, SRAM and latch; it just
  // takes over the write and switch settings.
  if (g_settings.pio_device_type == old_settings.pio_device_type &&
      g_settings.pio_flash_image_path == old_settings.pio_flash_image_path)
  {
    if (s_device)
      s_device->UpdateSettings();
    return;
  }

  s_device.reset();
  if (g_settings.pio_device_type == ParallelPortDevice::None)
    return;

  Error error;
  s_device = CreateDevice(g_settings.pio_device_type, &error);
  // The port is left empty after a failure, so the running program reads 0xFF from it.
  if (!s_device)
  {
    Host::AddIconOSDMessage(
        "ParallelPortDevice", ICON_WARNING,
        fmt::format(fmt::runtime(Host::TranslateToStringView("ParallelPort", "Parallel port device removed: {}")),
                    error.GetDescription()),
        OSD_ERROR_DURATION);
  }
}

u8 ParallelPort::ReadByte(u32 offset)
{
  return s_device ? s_device->Read(offset) : 0xFF;
}

void ParallelPort::WriteByte(u32 offset, u8 value)
{
  if (s_device)
    s_device->Write(offset, value);
}

void ParallelPort::ReadCode(u32 offset, u32* words, u32 word_count)
{
  if (!s_device)
  {
    std::fill_n(words, word_count, 0xFFFFFFFFu);
    return;
  }

  for (u32 i = 0; i < word_count; i++)
  {
    // Uses Peek so that running code from the flash neither ends an open page load nor flips the
    // status toggle. Bytes join lowest first: 0x78, 0x56, 0x34, 0x12 give 0x12345678.
    const u32 base = offset + i * 4;
    words[i] = static_cast<u32>(s_device->Peek(base)) | (static_cast<u32>(s_device->Peek(base + 1)) << 8) |
               (static_cast<u32>(s_device->Peek(base + 2)) << 16) | (static_cast<u32>(s_device->Peek(base + 3)) << 24);
  }
}

// Five header bytes for the type and size, plus the device's state: 655386 bytes with the Xplorer
// cartridge.
u32 ParallelPort::GetMaxStateSize()
{
  static constexpr u32 HEADER_SIZE = sizeof(u8) + sizeof(u32);
  return HEADER_SIZE +
         ((g_settings.pio_device_type == ParallelPortDevice::XplorerCart) ? XplorerCartridge::STATE_SIZE : 0);
}

bool ParallelPort::DoState(StateWrapper& sw)
{
  // These starting values matter when writing; when loading, the stream replaces both.
  u8 type = s_device ? static_cast<u8>(g_settings.pio_device_type) : 0;
  u32 state_size = s_device ? s_device->GetStateSize() : 0;
  sw.Do(&type);
  sw.Do(&state_size);

  if (sw.IsWriting())
  {
    if (s_device)
      s_device->DoState(sw);
    return !sw.HasError();
  }

  if (type == static_cast<u8>(g_settings.pio_device_type) && s_device)
  {
    const size_t start = sw.GetPosition();
    s_device->DoState(sw);
    if (sw.HasError())
      return false;

    // Consuming more or fewer bytes than were saved would put whatever follows in the stream out
    // of step, so the load fails.
    const size_t read = sw.GetPosition() - start;
    if (read != state_size)
    {
      ERROR_LOG("Parallel port device state is {} bytes, expected {}.", read, state_size);
      return false;
    }
    return true;
  }

  // The types can also be equal here, when the configured device could not be created; its saved
  // state is then skipped without this warning.
  if (type != static_cast<u8>(g_settings.pio_device_type))
  {
    // A damaged stream can hold any type number.
    const char* saved_name = (type < static_cast<u8>(ParallelPortDevice::Count))
                                 ? Settings::GetParallelPortDeviceName(static_cast<ParallelPortDevice>(type))
                                 : "Unknown";
    WARNING_LOG("Save state has parallel port device {}, but {} is in use.", saved_name,
                Settings::GetParallelPortDeviceName(g_settings.pio_device_type));
  }

  // A device state this port cannot take is passed over, so that the stream stays in step.
  sw.SkipBytes(state_size);
  // Nothing was restored for this device, so it starts over from reset instead of carrying on from
  // before the load. Its flash contents stay.
  if (s_device)
    s_device->Reset();

  return !sw.HasError();
}
