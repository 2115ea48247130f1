// np_peer's lossy send path for the rollback library (its own file: the library's platform header clashes with the
// program's Log namespace).
#pragma once

// The first `count` packets the rollback library sends are lost; the rest go out as the library would send them.
void LoseFirstRollbackPackets(int count);
