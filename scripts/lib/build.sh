# Shared by scripts/test, scripts/run and scripts/bench (sourced, not run):
# sets up the dependencies, configures and builds one preset.
#   qb_build PRESET [cmake --build arguments...]
# QB_JOBS sets the parallel job count (default: the core count, at most 8).

qb_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
qb_jobs=${QB_JOBS:-$(nproc)}
if [ -z "${QB_JOBS:-}" ] && [ "$qb_jobs" -gt 8 ]; then qb_jobs=8; fi
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}

qb_build() {
  local preset=$1
  shift
  "$qb_root/scripts/setup-deps"
  (cd "$qb_root" && cmake --preset "$preset" >/dev/null)
  if (cd "$qb_root" && cmake --build --preset "$preset" -j "$qb_jobs" "$@"); then return 0; fi
  # A compiler the kernel killed for memory fails with no message of its own: build what is left
  # with fewer jobs once. A real compile error fails again here, with its message.
  echo "build: failed with $qb_jobs jobs; building the rest with 2 (memory and disk now:)" >&2
  free -m >&2 || true
  df -h "$qb_root" >&2 || true
  (cd "$qb_root" && cmake --build --preset "$preset" -j 2 "$@")
}
