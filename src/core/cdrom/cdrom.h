#pragma once

#include "common/types.h"

#include "core/types.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

class CDImage;
class IsoReader;
class StateWrapper;

namespace CDROM
{

void Initialize();
void Reset();
void Shutdown();
bool DoState(StateWrapper& sw);

u8 ReadRegister(u32 offset);
void WriteRegister(u32 offset, u8 value);

// DMA channel 3: word_count words from the sector buffer's read position.
void DMARead(u32* words, u32 word_count);

// Recomputes the drive timing after System::g_ticks_per_second changed.
void CPUClockChanged();

// Pops one stereo CD audio frame: left in bits 0-15, right in bits 16-31; 0 when none is queued.
u32 GetAudioFrame();

// Ends a read speed-up while the MDEC is active, when the settings ask for that.
void DisableReadSpeedup();

// The drive owns the inserted image; removing it hands it back.
void InsertMedia(std::unique_ptr<CDImage> media, DiscRegion region);
std::unique_ptr<CDImage> RemoveMedia(bool for_disc_swap);
bool HasMedia();
CDImage* GetMedia();
// The lid as the frontend works it: it stays open until closed, with the disc (or another one) left inside.
void OpenShell();
void CloseShell();
bool IsShellOpen();
const std::string& GetMediaFileName(); // only while a disc is inserted
bool IsMediaPS1Disc();
bool IsMediaAudioCD();
bool DoesMediaRegionMatchConsole();
DiscRegion GetDiscRegion();

// Reads the whole image into memory.
bool PrecacheMedia();
void SetReadaheadSectors(u32 readahead_sectors);

// The game stopped the drive for a disc change and keeps polling it.
bool IsWaitingForDiscChange();
void ClearDiscChangeWait();

// Drive timing, as the drive computes it now (the seek also moves the jitter generator on).
u32 GetTicksForSeek(u32 new_lba, bool ignore_speed_change = false);
u32 GetTicksForRead();
u32 GetTicksForStop(bool motor_was_on, u32 lba);

// Name of the drive's current mechanical state, e.g. "Idle" or "Seeking (Implicit)".
const char* GetDriveStateName();

// The developer window of the drive's state.
void DrawDebugWindow();

// The disc's files by sector for the window: first sector from the start of track 1 -> (last sector, name).
using FileMap = std::map<u32, std::pair<u32, std::string>>;
void CreateFileMap();
void CreateFileMap(IsoReader& reader, std::string_view path);
const FileMap& GetFileMap();
bool IsFileMapCreated();
// What the window's "Show Current File" button does; the map then follows media changes.
void ShowCurrentFile();
// The window's line naming the file under the drive's position.
std::string GetCurrentFileText();

} // namespace CDROM
