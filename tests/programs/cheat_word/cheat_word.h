// The word the cheat_word program keeps in RAM, shared with the host tests that change it with a code.
#pragma once

// Written once at start-up; a cheat code changes it afterwards.
#define CHEAT_WORD_ADDR 0x80100000u
#define CHEAT_WORD_INITIAL 0x11111111u
// The program copies the word here over and over, so the copy shows what the program itself reads.
#define CHEAT_WORD_SEEN_ADDR 0x80100010u
