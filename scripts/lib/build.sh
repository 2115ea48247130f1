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
  (cd "$qb_root" && cmake --build --preset "$preset" -j "$qb_jobs" "$@")
}
