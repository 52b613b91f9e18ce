#!/bin/sh
# Runs a program in a D-Bus session of its own with a gnome-keyring that is
# unlocked and empty, in a fresh home, so that keyring tests never touch the
# user's own keyring. Fails when dbus-run-session or gnome-keyring is missing.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export XDG_RUNTIME_DIR="$home/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY
status=0
dbus-run-session -- sh -c 'printf keyring-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "$@"' \
  keyring "$@" || status=$?
exit "$status"
