#!/bin/sh
# `corvane --tui` with an MCP server that needs OAuth (the SDK's example
# from npm): the UI comes up at once and shows the authorisation prompt
# and link in its own chat while the server waits for the browser; once
# the link is followed the server joins, and the next turn offers its
# tools to the model.
set -eu
corvane=$1
fake=$2
modules=$3
command -v node > /dev/null || { echo "node is not installed"; exit 77; }
example=$modules/@modelcontextprotocol/sdk/dist/esm/examples/server/simpleStreamableHttp.js
[ -f "$example" ] || { echo "the MCP SDK from npm is missing: run scripts/deps.sh"; exit 1; }
dir=$(mktemp -d)
sock="corvane-oauth-$$"
fake_pid=
server_pid=
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
# fail, screen, wait_for (up to 20 s for the screen to show a text),
# start_fake and write_config.
fail_files="$dir/status $dir/stderr"
wait_tenths=200
. "$(dirname "$0")/tmux_screen.sh"
# Waits up to 20 s for a file to hold a text.
wait_file() {
  i=0
  until grep -qF -- "$2" "$1" 2>/dev/null; do
    i=$((i + 1)); [ $i -le 200 ] || fail "$1 never held: $2"; sleep 0.1
  done
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

echo '[{"text": "first"}, {"text": "second"}, {"text": "third"}, {"text": "fourth"}]' > "$dir/script.json"
start_fake "$dir/script.json" "$dir/requests.jsonl"

mcp_port=$(free_port)
auth_port=$(free_port)
MCP_PORT=$mcp_port MCP_AUTH_PORT=$auth_port node "$example" --oauth --oauth-strict > "$dir/server.out" 2>&1 &
server_pid=$!
wait_file "$dir/server.out" "MCP Streamable HTTP Server listening on port"

home=$dir/home
mkdir -p "$dir/bin"
write_config "{name: fake-model, alias: fast, context_size: 100000}" <<YAML
mcps:
  - {name: demo, type: streamable-http, url: "http://localhost:$mcp_port/mcp", auth: {type: oauth}}
YAML
# The browser: keeps the link and fails, so the prompt is for the user.
cat > "$dir/bin/xdg-open" <<SH
#!/bin/sh
printf '%s' "\$1" > "$dir/link"
exit 3
SH
chmod +x "$dir/bin/xdg-open"

cat > "$dir/run.sh" <<SH
#!/bin/sh
cd "$home/work"
env -i HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
  PATH="$dir/bin:/usr/bin:/bin" TERM=xterm-256color "$corvane" --tui 2> "$dir/stderr"
echo "exit status \$?" > "$dir/status"
SH
chmod +x "$dir/run.sh"

tmux -L "$sock" -f /dev/null new -d -s t -x 120 -y 40 "$dir/run.sh"
# The UI is up while the authorisation waits, and says what to do.
wait_for "Chat Messages"
wait_for "MCP server 'demo': could not open browser automatically."
wait_for "Open this URL manually to authorise:"
wait_file "$dir/link" "http://localhost:$auth_port/authorize?"
wait_for "→ http://localhost:$auth_port/authorize?"

# Following the link authorises; the server then joins the session.
curl -s -L -o /dev/null "$(cat "$dir/link")" || fail "the authorisation link did not answer"
i=0
until find "$home" -name demo.json | grep -q .; do
  i=$((i + 1)); [ $i -le 200 ] || fail "the token was never stored"; sleep 0.1
done
# The session has the server's tools once it has listed them: the server
# logs each request of a session (the notice that it is ready, then the
# tool list); the next turn then takes the server in.
i=0
until [ "$(grep -c "Received MCP request for session" "$dir/server.out")" -ge 2 ]; do
  i=$((i + 1)); [ $i -le 200 ] || fail "the session never listed the server's tools"; sleep 0.1
done
sleep 1
tmux -L "$sock" send-keys -t t "hello" Enter
wait_for "first"
wait_file "$dir/requests.jsonl" "multi-greet"

tmux -L "$sock" send-keys -t t "/exit" Enter
wait_file "$dir/status" "exit status 0"
echo "ok"
