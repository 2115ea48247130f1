// What the state_walk boot ROM keeps changing in RAM, shared with the host tests.
#pragma once

#define STATE_WALK_ADDR 0x80010000u
#define STATE_WALK_WORDS 1024u
#define STATE_WALK_COUNT_ADDR (STATE_WALK_ADDR + 4u * STATE_WALK_WORDS)
