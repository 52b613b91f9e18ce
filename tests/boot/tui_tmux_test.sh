#!/bin/sh
# `corvane --tui` in a real terminal (tmux on a socket of its own) with the
# fake provider: the welcome, a chat turn with Markdown, the status bar,
# the command popup, the quit dialog, a resize, and the terminal given back.
set -eu
corvane=$1
fake=$2
dir=$(mktemp -d)
sock="corvane-tui-$$"
first_sock=$sock
fake_pid=
cleanup() {
  for s in "$first_sock" "$first_sock-TERM" "$first_sock-HUP"; do tmux -L "$s" kill-server 2>/dev/null || true; done
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
# fail, screen, wait_for and wait_gone (up to 10 s for the screen to show
# a text or to lose it), start_fake and write_config.
. "$(dirname "$0")/tmux_screen.sh"
# After Escape the next key waits for the popup to go (wait_gone): read
# together with the Escape (a busy machine can delay the read), it would
# be taken as that key with Alt.

cat > "$dir/script.json" <<'JSON'
[{"text": "# Plan\n\nUse **bold** and `code`:\n\n- one\n- two", "input_tokens": 1200, "output_tokens": 300}]
JSON
start_fake "$dir/script.json"
home=$dir/home
write_config "{name: fake-model, alias: fast, context_size: 100000}" "{name: other-model, alias: slow, context_size: 100000}" < /dev/null

cat > "$dir/run.sh" <<SH
#!/bin/sh
cd "$home/work"
stty -a > "$dir/stty.before"
# The inner shell's id becomes corvane's, for the signal runs.
sh -c 'echo \$\$ > "$dir/pid"; exec env -i HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
  XDG_CACHE_HOME="$home/cache" PATH=/usr/bin:/bin TERM=xterm-256color "$corvane" --tui' 2> "$dir/stderr"
echo "exit status \$?"
stty -a > "$dir/stty.after"
echo "restored"
sleep 30
SH
chmod +x "$dir/run.sh"

tmux -L "$sock" -f /dev/null new -d -s t -x 100 -y 30 "$dir/run.sh"
wait_for "Chat Messages"
wait_for "✨ Corvane v0.30.0"
wait_for "Start a conversation or use /help for commands."
screen | grep -q "^Tokens: 0 │ Calls: 0 │ Cost: \$0.0000 │ Context: 0.0% │ Model: fake-model │ work › main │ 📁 ~/work" ||
  fail "status bar"

tmux -L "$sock" send-keys -t t "hello there" Enter
wait_for "Plan"
wait_for "two"
screen | grep -q '\*\*' && fail "Markdown markers shown"
screen | grep -q "bold" || fail "no bold text"
# One cell short of room for all: the call count goes, the folder stays.
wait_for "Tokens: 1.5k │ Cost: \$0.0000 │ Context: 1.2% │ Model: fake-model │ work › main │ 📁 ~/work"

tmux -L "$sock" send-keys -t t "/mo"
wait_for " Commands "
wait_for "/model <args>"
tmux -L "$sock" send-keys -t t Tab
wait_for " Models "
wait_for "> /model █"
wait_for "fast"
tmux -L "$sock" send-keys -t t Escape
wait_gone " Models "
tmux -L "$sock" send-keys -t t BSpace BSpace BSpace BSpace BSpace BSpace BSpace

tmux -L "$sock" send-keys -t t "/model x"
wait_for "(no matching values)"
tmux -L "$sock" send-keys -t t Escape
wait_gone "(no matching values)"
tmux -L "$sock" send-keys -t t Enter
# System rows are Markdown: the alias shows as inline code.
wait_for "❌ /model: unknown alias"
screen | grep -q "unknown alias .*x.*\. Available: fast, slow" || fail "unknown-alias row"

tmux -L "$sock" resize-window -t t -x 80 -y 24
# Redrawn at 80x24: the frame's right edge at column 80, the status bar on row 24.
redrawn() {
  screen > "$dir/shot"
  [ "$(head -n 1 "$dir/shot" | wc -m)" -le 82 ] && sed -n 24p "$dir/shot" | grep -q "^Tokens:"
}
i=0
until redrawn; do
  i=$((i + 1)); [ $i -le 100 ] || fail "not redrawn at 80x24"; sleep 0.1
done
# At 80 columns the status bar keeps the folder and the key hints are
# whole words: the lowest-ranked ones are left out, none is cut.
sed -n 24p "$dir/shot" | grep -q "│ 📁 ~/work *$" || fail "the 80-column status bar lost the folder"
grep -q "Ctrl+C exit" "$dir/shot" || fail "no key hints at 80 columns"
grep "Ctrl+C exit" "$dir/shot" | grep -Eq '^└─+ Ctrl\+C exit( · [A-Za-z0-9+]+ [a-z]+)* ─*┘' ||
  fail "a key hint is cut at 80 columns: $(grep "Ctrl+C exit" "$dir/shot")"
# An open popup leaves no part of the hint line beside it.
tmux -L "$sock" send-keys -t t "/mo"
wait_for " Commands "
screen | grep -q "Ctrl+C exit\|Ctrl+T\|Ctrl+G multi" && fail "hints beside the popup"
tmux -L "$sock" send-keys -t t Escape BSpace BSpace BSpace
wait_for "Ctrl+C exit"

tmux -L "$sock" send-keys -t t C-c
wait_for "WAIT! DON'T LEAVE!"
wait_for "[ No, stay ]"
tmux -L "$sock" send-keys -t t Left Enter
wait_for "restored"
screen | grep -q "exit status 0" || fail "corvane did not exit cleanly"
# The first line holds the size, which the resize changed.
tail -n +2 "$dir/stty.before" > "$dir/modes.before"
tail -n +2 "$dir/stty.after" > "$dir/modes.after"
diff "$dir/modes.before" "$dir/modes.after" >/dev/null ||
  fail "terminal settings differ: $(diff "$dir/modes.before" "$dir/modes.after")"
grep -q " icanon " "$dir/stty.after" && grep -q " echo " "$dir/stty.after" || fail "not back in cooked mode"
[ -s "$dir/stderr" ] && fail "the log reached the terminal's standard error: $(cat "$dir/stderr")"

# A stop request or a closed terminal give the terminal back too.
tmux -L "$sock" kill-server 2>/dev/null || true
for sig in TERM HUP; do
  # A server of its own each time: a new one on a socket just killed may not start.
  sock="corvane-tui-$$-$sig"
  rm -f "$dir/stty.after" "$dir/pid"
  tmux -L "$sock" -f /dev/null new -d -s t -x 100 -y 30 "$dir/run.sh"
  wait_for "Start a conversation"
  kill -"$sig" "$(cat "$dir/pid")"
  wait_for "restored"
  tail -n +2 "$dir/stty.after" > "$dir/modes.after"
  diff "$dir/modes.before" "$dir/modes.after" >/dev/null || fail "SIG$sig: terminal settings differ"
  screen | grep -q "Chat Messages" && fail "SIG$sig: still on the alternate screen"
done
echo ok
