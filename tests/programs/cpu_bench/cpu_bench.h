/* Shared with assembly sources: kept out of the formatter. */
/* clang-format off */
// The cpu_bench boot ROM: an endless compute loop that counts its iterations.
#pragma once

#define CPU_BENCH_DATA 0x80004000
#define CPU_BENCH_ITERATIONS_ADDR (CPU_BENCH_DATA + 8)
#define CPU_BENCH_INSTRUCTIONS_PER_ITERATION 17
