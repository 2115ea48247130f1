# Shared by scripts/run --retroarch and scripts/check-retroarch (sourced, not run): installs Debian 12's RetroArch
# and Xvfb when they are missing, and runs RetroArch headless on a content file as a user would.
#   qb_retroarch_run CORE CONTENT SYSTEM_DIR WORK_DIR PNG FRAMES [CONFIG_LINE...]
# The core and its .info (beside it) are copied into WORK_DIR/cores, which RetroArch takes as its core and core info
# folder: only then does it read the .info of a core loaded with -L (save states, rewind and run-ahead depend on it),
# and its core_info.cache goes there too; RetroArch's temporary folder (its copy of the core for run-ahead's second
# instance) is WORK_DIR/tmp. Saves and states go to WORK_DIR/saves; each CONFIG_LINE ("key = value") is
# added to the configuration; the log goes to WORK_DIR/retroarch.log. RetroArch's configuration home is
# WORK_DIR/config (its retroarch.cfg, content history and core options files), never the user's own. RetroArch's
# messages are not drawn (with widgets off they would be drawn as text over the picture that the screenshot keeps),
# unless QB_RETROARCH_STOCK=1: then its font and widgets stay on, as in its stock configuration.

qb_retroarch_setup() {
  local missing=() p
  # dbus-run-session gives RetroArch a session bus when there is none (see qb_retroarch_run).
  for p in retroarch xvfb xauth dbus-bin; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then missing+=("$p"); fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    local sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
    echo "retroarch: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
    "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
  fi
}

qb_retroarch_run() {
  local core=$1 content=$2 system_dir=$3 work=$4 png=$5 frames=$6
  shift 6
  mkdir -p "$work/cores" "$work/saves" "$work/screenshots" "$work/xdg" "$work/config" "$work/tmp"
  chmod 700 "$work/xdg"
  cp "$core" "${core%.so}.info" "$work/cores/"
  local work_core
  work_core=$work/cores/$(basename "$core")
  cat > "$work/append.cfg" <<CFG
system_directory = "$system_dir"
savefile_directory = "$work/saves"
savestate_directory = "$work/saves"
screenshot_directory = "$work/screenshots"
libretro_directory = "$work/cores"
libretro_info_path = "$work/cores"
audio_driver = "null"
input_driver = "null"
video_driver = "gl"
config_save_on_exit = "false"
CFG
  if [ "${QB_RETROARCH_STOCK:-0}" != 1 ]; then
    printf '%s\n' 'menu_enable_widgets = "false"' 'video_font_enable = "false"' >> "$work/append.cfg"
  fi
  local line
  for line in "$@"; do echo "$line" >> "$work/append.cfg"; done

  # With GameMode installed (a recommended package of retroarch) RetroArch aborts at start without a session bus.
  local bus=()
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then bus=(dbus-run-session --); fi
  rm -f "$png"
  # Run-ahead's second instance is a copy of the core in $TMPDIR/retroarch_temp: a run of its own keeps another run
  # (of another check, say) from overwriting the copy it runs.
  TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/xdg" XDG_CONFIG_HOME="$work/config" "${bus[@]}" xvfb-run -a -s "-screen 0 1024x768x24" \
    retroarch --verbose -L "$work_core" "$content" --appendconfig "$work/append.cfg" \
    --max-frames="$frames" --max-frames-ss --max-frames-ss-path="$png" > "$work/retroarch.log" 2>&1
}
