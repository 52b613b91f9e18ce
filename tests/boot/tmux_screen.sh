# What the tmux tests of the terminal UI share, sourced by them: the
# screen of window `t` on the tmux server "$sock", a failure that shows it
# (and the files named in $fail_files), waits for a text to show on it or
# to leave it, up to $wait_tenths tenths of a second (100 unless set), the
# fake provider started in $dir, and the config that points at it.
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
wait_gone() {
  i=0
  while screen | grep -qF -- "$1"; do
    i=$((i + 1)); [ $i -le "${wait_tenths:-100}" ] || fail "never gone: $1"; sleep 0.1
  done
}
# Starts "$fake" on the script $1, recording the requests to $2 when
# given; sets fake_pid and url.
start_fake() {
  "$fake" --port 0 --script "$1" ${2:+--record "$2"} > "$dir/fake.out" &
  fake_pid=$!
  i=0
  until grep -q '^listening on ' "$dir/fake.out"; do
    i=$((i + 1)); [ $i -le 100 ] || fail "fake provider did not start"; sleep 0.1
  done
  url=$(sed -n 's/^listening on //p' "$dir/fake.out")
}
# Makes $home with its work folder and its config: the fake provider with
# the models given (YAML flow maps), the profile "work" whose main agent
# runs "fast", then the YAML on standard input.
write_config() {
  mkdir -p "$home/config/corvane" "$home/work"
  {
    printf 'providers:\n  - name: fake\n    type: openai\n    api_key: k\n    base_url: "%s/v1"\n    models:\n' "$url"
    for model in "$@"; do printf '      - %s\n' "$model"; done
    printf 'profiles:\n  work:\n    agents:\n      main: {model: fast}\n'
    cat
  } > "$home/config/corvane/config.yaml"
}
