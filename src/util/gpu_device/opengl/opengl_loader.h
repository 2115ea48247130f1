#pragma once

// The generated GL loader: entry points as pointers, and one flag per version and extension of the context loaded
// last. Flags may be cleared to hide a broken feature from every later check.
#include <glad/gl.h>

extern "C"
{
  // Zeroes every pointer and flag, so that loading a context leaves only what that context offers.
  void qb_gl_loader_reset(void);
}
