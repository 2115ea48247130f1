/* Shared with assembly sources: kept out of the formatter. */
/* clang-format off */
// The game_bench executable: a workload shaped like game code, run from RAM. Shared with the benchmark, which
// checks its checksum against a host model of the same work.
#pragma once

#define GAME_BENCH_ENTITIES 64          /* 16 bytes each: x, y, vx, vy (s16), type, flags (u8), hp (u16), score (u32) */
#define GAME_BENCH_FRAMES 12000
#define GAME_BENCH_SEED 0x2545F491
#define GAME_BENCH_WIDTH 320
#define GAME_BENCH_HEIGHT 240

#define GAME_BENCH_ENTITY_ADDR 0x80100000   /* the entities */
#define GAME_BENCH_SHADOW_ADDR 0x80101000   /* their copy, made every frame */

#define GAME_BENCH_CHECKSUM_ADDR 0x80180000
#define GAME_BENCH_INSTRUCTIONS_ADDR 0x80180004 /* guest instructions from main to the done marker, counted by the program */
#define GAME_BENCH_DONE_ADDR 0x80180008
#define GAME_BENCH_DONE_VALUE 0x6A3EB0
