// What the tty_output executable leaves in RAM, shared with the host tests.
#pragma once

// Written last, so a test can tell the program has finished.
#define TTY_OUTPUT_DONE_ADDR 0x80180000u
#define TTY_OUTPUT_DONE_VALUE 0x600D7777u
