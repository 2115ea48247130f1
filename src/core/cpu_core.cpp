#include "core/cpu_core.h"

namespace CPU {

State g_state;

} // namespace CPU

// Stand-in: with no exception entry yet there is nothing to dispatch to.
void CPU::DispatchInterrupt()
{
}
