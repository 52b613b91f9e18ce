#!/bin/sh
# `corvane --tui` in tmux with pastes and long texts: a three-line paste
# stays in the input until Enter, a 1 MB paste and a key after it show, a
# tab-indented code block keeps its indentation, the line-editing keys
# edit instead of typing letters, a reply of 100,000 lines is followed by
# a row that shows, the dialog's key hint fits, and bracketed paste is
# off again once the program has ended; the word keys move and delete by
# words, the scrollbar thumb ends at the bottom, and a paste past 4 MiB
# says how much it left out; keys in a 1 MB line land where the cursor is.
set -eu
corvane=$1
fake=$2
dir=$(mktemp -d)
sock="corvane-paste-$$"
fake_pid=
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
fail_files="$dir/stderr"
# fail, screen, wait_for and wait_gone (up to 10 s for the screen to show
# a text or to lose it), start_fake and write_config.
. "$(dirname "$0")/tmux_screen.sh"
# The chat's model requests so far; the title the session asks for after
# its first exchange is not one of them.
requests() { if [ -f "$dir/record" ]; then grep -cv "descriptive title" "$dir/record"; else echo 0; fi; }
paste() {  # the file $1 pasted as the terminal does, bracketed when asked for
  tmux -L "$sock" load-buffer -b p "$1"
  tmux -L "$sock" paste-buffer -p -d -b p -t t
}

# The replies: a code block indented by a tab and tab-separated words; the
# conversation's title; a reply of 100,000 lines; the row after it.
{
  printf '[{"text": "```\\nfn main() {\\n\\tlet x = 1;\\n}\\n```\\n\\nname\\tvalue"},\n {"text": "Pasted lines"},\n {"text": "'
  awk 'BEGIN { for (i = 1; i <= 100000; i++) printf "long row %d\\n", i }'
  printf 'the end of the long reply"},\n {"text": "the row after the long reply"}]\n'
} > "$dir/script.json"
start_fake "$dir/script.json" "$dir/record"
home=$dir/home
# A window wide enough for the 1 MB message.
write_config "{name: fake-model, alias: fast, context_size: 100000000}" < /dev/null

# After the program, the first line read in the shell's own (cooked) mode
# shows whether a paste still comes bracketed.
cat > "$dir/run.sh" <<SH
#!/bin/sh
cd "$home/work"
env -i HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
  PATH=/usr/bin:/bin TERM=xterm-256color "$corvane" --tui 2> "$dir/stderr"
echo "exit status \$?"
echo "restored"
while IFS= read -r line && [ -z "\$line" ]; do :; done
printf '%s' "\$line" > "$dir/after"
echo "line read"
sleep 30
SH
chmod +x "$dir/run.sh"

tmux -L "$sock" -f /dev/null new -d -s t -x 100 -y 30 "$dir/run.sh"
wait_for "Start a conversation or use /help for commands."

# Three lines pasted: all in the input, nothing sent until Enter.
printf 'alpha\nbeta\ngamma' > "$dir/three"
paste "$dir/three"
wait_for "gamma█"
wait_for "> alpha"
wait_for "│beta"
[ "$(requests)" -eq 0 ] || fail "the paste was sent before Enter"
tmux -L "$sock" send-keys -t t Enter
wait_for "name    value"
[ "$(requests)" -eq 1 ] || fail "one Enter sent $(requests) requests"
grep -qF 'alpha\nbeta\ngamma' "$dir/record" || fail "the request lacks the pasted lines: $(head -c 2000 "$dir/record")"
# The title is asked for next; it takes the second reply.
i=0
until grep -q "descriptive title" "$dir/record"; do
  i=$((i + 1)); [ $i -le 100 ] || fail "no title request"; sleep 0.1
done
# The tab before the code reaches column 8 of the chat's text.
screen | grep -qF "│        let x = 1;" || fail "the code block lost its indentation"

# The line-editing keys of a terminal edit; none types its letter.
tmux -L "$sock" send-keys -t t "hello big world"
wait_for "> hello big world█"
tmux -L "$sock" send-keys -t t C-w
wait_for "> hello big █"
tmux -L "$sock" send-keys -t t C-a
wait_for "> █hello big"
tmux -L "$sock" send-keys -t t C-k
wait_for "💬 Message..."
tmux -L "$sock" send-keys -t t "abc" C-e C-o C-u
wait_for "💬 Message..."
# The word keys: Alt+B back a word, Alt+Backspace and Alt+D delete one,
# Ctrl+Left and Alt+F move by words; no Alt key types its letter.
tmux -L "$sock" send-keys -t t "one two three"
wait_for "> one two three█"
tmux -L "$sock" send-keys -t t M-b
wait_for "> one two █three"
tmux -L "$sock" send-keys -t t M-BSpace
wait_for "> one █three"
tmux -L "$sock" send-keys -t t M-d
wait_for "> one █"
tmux -L "$sock" send-keys -t t C-Left M-x
wait_for "> █one"
tmux -L "$sock" send-keys -t t M-f
wait_for "> one█"
tmux -L "$sock" send-keys -t t C-k C-u
wait_for "💬 Message..."

# About 1 MB in one line: keys at its end, at its start and after a word
# move land at the cursor, and the end is still whole after them.
awk 'BEGIN { printf "LINE-START "; for (i = 1; i <= 38000; i++) printf "word %d of one long line, ", i
             printf "LINE-END" }' > "$dir/line"
[ "$(wc -c < "$dir/line")" -gt 1000000 ] || fail "the one-line paste is under 1 MB"
paste "$dir/line"
wait_for "LINE-END█"
tmux -L "$sock" send-keys -t t "Z"
wait_for "LINE-ENDZ█"
tmux -L "$sock" send-keys -t t C-a
wait_for "> █LINE-START word 1 of"
tmux -L "$sock" send-keys -t t "Q"
wait_for "> Q█LINE-START word 1 of"
tmux -L "$sock" send-keys -t t M-f M-f
wait_for "> QLINE-START word█ 1 of"
tmux -L "$sock" send-keys -t t BSpace BSpace "!"
wait_for "> QLINE-START wo!█ 1 of"
tmux -L "$sock" send-keys -t t C-e
wait_for "long line, LINE-ENDZ█"
screen | grep -qF "word 38000 of" || fail "the line's end lost its last words"
tmux -L "$sock" send-keys -t t BSpace
wait_for "LINE-END█"
tmux -L "$sock" send-keys -t t C-a C-k
wait_for "💬 Message..."

# About 1 MB pasted, then a key after it.
awk 'BEGIN { for (i = 1; i <= 17000; i++) printf "pasted line %d of the big paste, with words enough to wrap\n", i
             printf "PASTE-END" }' > "$dir/big"
paste "$dir/big"
wait_for "PASTE-END█"
tmux -L "$sock" send-keys -t t "Z"
wait_for "PASTE-ENDZ█"

# Sent, it brings the reply of 100,000 lines; the row after that shows.
tmux -L "$sock" send-keys -t t Enter
wait_for "the end of the long reply"
screen | grep -qF "long row 100000" || fail "the end of the long reply is not in view"
tmux -L "$sock" send-keys -t t "and after" Enter
wait_for "the row after the long reply"
# The scrollbar's thumb (one cell of 100,000 rows) sits at the bottom of
# its track at the chat's end, and leaves it a page up.
thumb_row() { screen | awk '/▼$/ { print prev; exit } { prev = $0 }'; }
thumb_row | grep -q "█$" || fail "the thumb is not at the bottom at the chat's end"
tmux -L "$sock" send-keys -t t PPage
wait_gone "the row after the long reply"
thumb_row | grep -q "║$" || fail "the thumb stays at the bottom a page up"
tmux -L "$sock" send-keys -t t NPage
wait_for "the row after the long reply"

# A paste past 4 MiB keeps its first 4 MiB and says what it left out.
awk 'BEGIN { for (i = 1; i <= 100000; i++) printf "huge paste line %d, longer than the others\n", i }' > "$dir/huge"
left_out=$(( $(wc -c < "$dir/huge") - 4194304 ))
[ "$left_out" -gt 0 ] || fail "the huge paste is not over 4 MiB"
paste "$dir/huge"
wait_tenths=600 wait_for "paste cut at 4 MiB: $left_out bytes left out"

tmux -L "$sock" send-keys -t t C-c
wait_for "WAIT! DON'T LEAVE!"
wait_for "│     ←/→ switch · Enter confirm · Esc cancel    │"
tmux -L "$sock" send-keys -t t Left Enter
wait_for "restored"
screen | grep -q "exit status 0" || fail "corvane did not exit cleanly"

# Bracketed paste is off again: a paste in the shell comes as plain text.
printf 'plain\n' > "$dir/plain"
paste "$dir/plain"
wait_for "line read"
[ "$(cat "$dir/after")" = "plain" ] || fail "bracketed paste still on after the exit: $(od -c "$dir/after")"
echo ok
