#!/usr/bin/env bash
# Shows the progress window at 40 % under Wine on a virtual X display, takes a screenshot of the
# screen and checks the colours of the filled bar, the empty track and the background around them.
#
#   progress_window_screenshot.sh <probe.exe> <wine> <out.png> [<status line>]
#
# Runs in a fresh Wine prefix of its own (removed at the end), so it never meets the Wine session
# other tests share. Needs xvfb-run (xvfb, xauth), xwininfo (x11-utils), xwd (x11-apps) and python3. The
# PNG is kept as a test artifact.
set -euo pipefail
shopt -s inherit_errexit

readonly kScreen=1024x768x24
readonly kAppearLimit=120  # seconds for a fresh prefix to boot and the window to show
readonly kCheckAttempts=20 # screenshots, 0.25 s apart, until the first painted one

log() { printf '%s\n' "progress-window-screenshot: $*" >&2; }
die() { log "error: $*"; exit 1; }

inner() {
  local exe=$1 wine=$2 png=$3 work=$4 status_line=${5:-}
  export WINEPREFIX=$work/prefix WINEDEBUG=-all LANG=C.UTF-8 LC_ALL=C.UTF-8
  export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml="
  # Wine's server and services must not hold the test's output pipe open: every Wine process
  # here gets files, never the pipe, and the server is shut down at the end.
  trap 'wineserver -k </dev/null >/dev/null 2>&1; timeout 30 wineserver -w </dev/null >/dev/null 2>&1 || true' EXIT
  "$wine" wineboot -i </dev/null >/dev/null 2>&1 || die "wineboot failed"

  local probe_args=("$kAppearLimit")
  if [[ -n $status_line ]]; then probe_args+=("$status_line"); fi
  "$wine" "$exe" "${probe_args[@]}" </dev/null >"$work/probe.out" 2>"$work/probe.err" &
  local probe=$! geometry="" shown=false
  local deadline=$((SECONDS + kAppearLimit))
  while ((SECONDS < deadline)); do
    geometry=$(grep -m1 '^client ' "$work/probe.out" || true)
    if [[ -n $geometry ]] && xwininfo -root -tree | grep -q '"Tovrel"'; then
      shown=true
      break
    fi
    kill -0 "$probe" 2>/dev/null || die "the probe ended early: $(cat "$work/probe.err")"
    sleep 0.2
  done
  $shown || die "the window did not appear within ${kAppearLimit} s"
  log "window $geometry"
  local x y width height
  read -r _ x y width height <<<"$geometry"

  local attempt
  for ((attempt = 1; attempt <= kCheckAttempts; attempt++)); do
    sleep 0.25
    xwd -root -silent >"$work/screen.xwd"
    if python3 "$(dirname "$0")/check_progress_screenshot.py" "$work/screen.xwd" "$png" "$x" "$y" "$width" "$height"; then
      log "colours match; screenshot in $png"
      return 0
    fi
  done
  die "the colours did not match after $kCheckAttempts screenshots; last one in $png"
}

main() {
  (($# == 3 || $# == 4)) || die "usage: $0 <probe.exe> <wine> <out.png> [<status line>]"
  local exe=$1 wine=$2 png=$3 status_line=${4:-}
  [[ -f $exe ]] || die "$exe not found"
  command -v "$wine" >/dev/null || die "wine ($wine) not found"
  local tool
  for tool in xvfb-run xauth xwininfo xwd python3 wineserver; do
    command -v "$tool" >/dev/null || die "$tool not found (scripts/bootstrap installs it)"
  done
  mkdir -p "$(dirname "$png")"
  rm -f "$png"
  work=$(mktemp -d "${TMPDIR:-/tmp}/norva-progress-shot.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  local status=0
  xvfb-run -a -s "-screen 0 $kScreen -nolisten tcp" \
    bash "$0" --inner "$exe" "$wine" "$png" "$work" "$status_line" </dev/null || status=$?
  return "$status"
}

if [[ ${1:-} == --inner ]]; then
  shift
  inner "$@"
else
  main "$@"
fi
