#!/bin/sh
# fake_provider as a program: it serves the script in order, in the format
# of each request's path, records every request, and refuses a bad script.
set -eu
bin=$1
dir=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cat > "$dir/script.json" <<'JSON'
[{"text": "hi", "input_tokens": 3, "output_tokens": 1},
 {"tool_calls": [{"id": "c1", "name": "read", "arguments": {"path": "a"}}]},
 {"status": 529}]
JSON
"$bin" --port 0 --script "$dir/script.json" --record "$dir/requests.jsonl" > "$dir/out" &
pid=$!
i=0
until grep -q '^listening on ' "$dir/out"; do
  i=$((i + 1)); [ $i -le 100 ] || fail "no listening line"; sleep 0.1
done
url=$(sed -n 's/^listening on //p' "$dir/out")

body=$(curl -sS -X POST "$url/v1/messages" -H 'content-type: application/json' -d '{"model":"claude-x"}')
case $body in *'"content":[{"type":"text","text":"hi"}]'*'"model":"claude-x"'* | *'"model":"claude-x"'*'"content":[{"type":"text","text":"hi"}]'*) ;; *) fail "text reply: $body" ;; esac
body=$(curl -sS -X POST "$url/v1/chat/completions" -d '{"model":"gpt-x"}')
case $body in *'"tool_calls":[{"id":"c1","type":"function","function":{"name":"read","arguments":"{\"path\":\"a\"}"}}]'*) ;; *) fail "tool call: $body" ;; esac
status=$(curl -s -o "$dir/err" -w '%{http_code}' -X POST "$url/v1/messages" -d '{}')
[ "$status" = 529 ] || fail "status $status"
grep -q overloaded_error "$dir/err" || fail "error body: $(cat "$dir/err")"
status=$(curl -s -o /dev/null -w '%{http_code}' -X POST "$url/v1/messages" -d '{}')
[ "$status" = 500 ] || fail "empty script gave $status"

[ "$(wc -l < "$dir/requests.jsonl")" -eq 4 ] || fail "recorded: $(cat "$dir/requests.jsonl")"
head -n 1 "$dir/requests.jsonl" | grep -q '"target":"/v1/messages".*"body":{"model":"claude-x"}' ||
  fail "first record: $(head -n 1 "$dir/requests.jsonl")"

echo '[{"status": "x"}]' > "$dir/bad.json"
if "$bin" --port 0 --script "$dir/bad.json" 2> "$dir/bad.err"; then fail "bad script accepted"; fi
grep -q 'reply 1: `status` must be an HTTP status' "$dir/bad.err" || fail "bad script message: $(cat "$dir/bad.err")"
echo ok
