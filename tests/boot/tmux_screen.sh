# What the tmux tests of the terminal UI share, sourced by them: the
# screen of window `t` on the tmux server "$sock", a failure that shows it
# (and the files named in $fail_files), and a wait for a text on it, up to
# $wait_tenths tenths of a second (100 unless set).
fail() {
  echo "FAIL: $*" >&2
  tmux -L "$sock" capture-pane -p -t t >&2 2>/dev/null || true
  for f in ${fail_files:-}; do cat "$f" >&2 2>/dev/null || true; done
  exit 1
}
screen() { tmux -L "$sock" capture-pane -p -t t; }
wait_for() {
  i=0
  until screen | grep -qF -- "$1"; do
    i=$((i + 1)); [ $i -le "${wait_tenths:-100}" ] || fail "never shown: $1"; sleep 0.1
  done
}
