#pragma once

// Link seams: core_tests is linked with --wrap for each function wrapped in this folder, so a call from the core
// reaches the wrapper here, which may pass it on to the real function. The build derives the linker options and
// the symbol names from the QB_SEAM uses in this folder (cmake/qb_seams.py), so no mangled name is written by hand.
//
// A seam's id is the function's qualified name with "::" written as "_" (System_FrameDone for System::FrameDone);
// overloaded functions cannot be wrapped. A member function's wrapper takes the object first.
//
//   QB_SEAM(System_ShutdownSystem, void, (bool save_resume_state))
//   {
//     if (!recording)
//       QB_REAL(System_ShutdownSystem)(save_resume_state);
//   }
//
// Helper macros of a seam file that define wrappers take the id as their first argument and end in "SEAM"
// (VOID_SEAM(Host_FrameDone)), so that the build finds the id.

#include "seam_symbols.h"

#include <type_traits>

namespace QBSeam
{
// The wrapper's function type for a function (or member function) pointer type.
template<typename T>
struct WrapperOf;
template<typename R, typename... A>
struct WrapperOf<R (*)(A...)>
{
  using type = R (*)(A...);
};
template<typename R, typename C, typename... A>
struct WrapperOf<R (C::*)(A...)>
{
  using type = R (*)(C*, A...);
};
template<typename R, typename C, typename... A>
struct WrapperOf<R (C::*)(A...) const>
{
  using type = R (*)(const C*, A...);
};
template<typename R, typename... A>
struct WrapperOf<R (*)(A...) noexcept> : WrapperOf<R (*)(A...)>
{
};
template<typename R, typename C, typename... A>
struct WrapperOf<R (C::*)(A...) noexcept> : WrapperOf<R (C::*)(A...)>
{
};
template<typename R, typename C, typename... A>
struct WrapperOf<R (C::*)(A...) const noexcept> : WrapperOf<R (C::*)(A...) const>
{
};
} // namespace QBSeam

// Declares the wrapper and the real function of a seam; the signature must be the wrapped function's.
#define QB_SEAM_DECLARE(id, ret, params)                                                                               \
  static_assert(std::is_same_v<QBSeam::WrapperOf<decltype(&QB_SEAM_FUNCTION_##id)>::type, ret(*) params>,              \
                "the seam's signature differs from the function's");                                                   \
  ret QBSeamReal_##id params __asm__("__real_" QB_SEAM_SYMBOL_##id);                                                   \
  ret QBSeamWrap_##id params __asm__("__wrap_" QB_SEAM_SYMBOL_##id)

// Starts the wrapper's definition; its body follows.
#define QB_SEAM(id, ret, params)                                                                                       \
  QB_SEAM_DECLARE(id, ret, params);                                                                                    \
  ret QBSeamWrap_##id params

// The real function behind a seam.
#define QB_REAL(id) QBSeamReal_##id

// The qualified name of a seam's function, as text ("System::FrameDone").
#define QB_SEAM_NAME(id) QB_SEAM_NAME_##id
