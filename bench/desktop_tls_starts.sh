#!/bin/sh
# Starts of the desktop program with the real backend over HTTPS, under
# Xvfb and a private session bus: how many of them reach the web client
# (the window test that checks it, run again and again). With
# BASELINE=1 the same number of plain-HTTP starts run first, as the
# figure to set it beside. Not part of `make test` or `make bench`: it
# takes about ten seconds a start.
#   bench/desktop_tls_starts.sh [build folder] [starts]
set -u
build=${1:-build}
starts=${2:-100}
test_program="$build/desktop/shell/corvane_desktop_e2e_test"
[ -x "$test_program" ] || { echo "no $test_program: build the target corvane_desktop_e2e_test first" >&2; exit 2; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# Runs one window test `starts` times on one X server; prints how many passed.
count() {
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$test_program" --gtest_filter="$1" --gtest_repeat="$starts" >"$log" 2>&1
  grep -c '^\[       OK \]' "$log"
}

if [ "${BASELINE:-0}" = 1 ]; then
  plain=$(count Desktop.RealCorvaneShowsItsWebClient)
  echo "plain HTTP: $plain of $starts starts reached the web client"
fi
tls=$(count Desktop.RealCorvaneOverTlsShowsItsWebClient)
echo "HTTPS: $tls of $starts starts reached the web client"
if [ "$tls" != "$starts" ]; then
  grep -B2 -A30 '^\[  FAILED  \]' "$log" | head -200
  exit 1
fi
