/*
 * Notes which threads save memory cards and how many loads are made, then runs the real file
 * operation. One mutex guards both records, as saves may come from several threads.
 */
#include "memory_card_seams.h"

#include "common/error.h"

#include "core/input/memory_card_image.h"

#include "seam.h"

#include <mutex>

namespace MemoryCardSeams
{
static std::mutex s_mutex;
static std::vector<std::thread::id> s_save_threads;
static u32 s_load_count = 0;
} // namespace MemoryCardSeams

std::vector<std::thread::id> MemoryCardSeams::GetSaveThreads()
{
  std::lock_guard lock(s_mutex);
  // Returns a copy made under the lock, so later saves cannot disturb the reader.
  return s_save_threads;
}

void MemoryCardSeams::ClearSaveThreads()
{
  std::lock_guard lock(s_mutex);
  s_save_threads.clear();
}

QB_SEAM(MemoryCardImage_SaveToFile, bool, (const MemoryCardImage::CardData& data, const char* path, Error* error))
{
  {
    // The lock ends with this block, before the file is written, so a slow save holds up nobody.
    // Failed saves are listed as well.
    std::lock_guard lock(MemoryCardSeams::s_mutex);
    MemoryCardSeams::s_save_threads.push_back(std::this_thread::get_id());
  }
  return QB_REAL(MemoryCardImage_SaveToFile)(data, path, error);
}

u32 MemoryCardSeams::GetLoadCount()
{
  std::lock_guard lock(s_mutex);
  return s_load_count;
}

void MemoryCardSeams::ClearLoadCount()
{
  std::lock_guard lock(s_mutex);
  s_load_count = 0;
}

QB_SEAM(MemoryCardImage_LoadFromFile, bool, (MemoryCardImage::CardData * data, const char* path, Error* error))
{
  {
    std::lock_guard lock(MemoryCardSeams::s_mutex);
    MemoryCardSeams::s_load_count++;
  }
  return QB_REAL(MemoryCardImage_LoadFromFile)(data, path, error);
}
