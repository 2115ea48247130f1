# game_bench with its entity tables right after its code, in one 4 KiB page.
#define GAME_BENCH_SHARED_PAGE
#include "../game_bench/main.S"
