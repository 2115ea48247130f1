// The table through which the rollback library asks the game to save, load and free its states and to run a frame.
// Every function receives `context` first.
#pragma once

#include "common/types.h"

struct GGPOEvent;

struct GGPOSessionCallbacks
{
  bool (*save_frame)(void* context, u8** buffer, int* len, u32* checksum, int frame);
  bool (*load_frame)(void* context, u8* buffer, int len, int frames_to_rollback, int frame);
  void (*copy_frame)(void* context, u8** buffer, int* len, u32* checksum, const u8* src_buffer, int src_len,
                     u32 src_checksum);
  void (*log_frame)(void* context, const char* filename, u8* buffer, int len);
  void (*free_buffer)(void* context, void* buffer, int frame);
  bool (*advance_frame)(void* context, int flags);
  bool (*on_event)(void* context, GGPOEvent* info);
  void* context;
};
