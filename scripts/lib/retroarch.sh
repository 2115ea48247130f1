# Shared by scripts/run --retroarch and scripts/check-retroarch (sourced, not run): installs Debian 12's RetroArch
# and Xvfb when they are missing, and runs RetroArch headless on a content file as a user would.
#   qb_retroarch_run CORE CONTENT SYSTEM_DIR WORK_DIR PNG FRAMES    (its log goes to WORK_DIR/retroarch.log)

qb_retroarch_setup() {
  local missing=() p
  for p in retroarch xvfb xauth; do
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
  mkdir -p "$work/saves" "$work/screenshots" "$work/xdg"
  chmod 700 "$work/xdg"
  # The .info beside the core tells RetroArch the core's name and extensions.
  cat > "$work/append.cfg" <<CFG
system_directory = "$system_dir"
savefile_directory = "$work/saves"
savestate_directory = "$work/saves"
screenshot_directory = "$work/screenshots"
libretro_info_path = "$(dirname "$core")"
audio_driver = "null"
input_driver = "null"
video_driver = "gl"
config_save_on_exit = "false"
menu_enable_widgets = "false"
CFG
  rm -f "$png"
  XDG_RUNTIME_DIR="$work/xdg" xvfb-run -a -s "-screen 0 1024x768x24" \
    retroarch --verbose -L "$core" "$content" --appendconfig "$work/append.cfg" \
    --max-frames="$frames" --max-frames-ss --max-frames-ss-path="$png" > "$work/retroarch.log" 2>&1
}
