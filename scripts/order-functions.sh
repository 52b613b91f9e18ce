#!/usr/bin/env bash
# Writes src/startup-order.txt: the program's functions that `--version`, a
# stdio turn against the fake provider and a web start with one request
# run, for the linker to place side by side (see CORVANE_ORDER_FUNCTIONS in
# CMakeLists.txt). Run it again after large changes to start-up or turn
# code; names no longer in the program are skipped by the linker.
#
#   scripts/order-functions.sh [BUILD_DIR]     (needs valgrind and curl)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
bin=$build/src/corvane
fake=$build/tests/tools/fake_provider/fake_provider
out=$root/src/startup-order.txt
for tool in valgrind curl; do
  command -v "$tool" >/dev/null || { echo "order-functions: $tool is needed" >&2; exit 1; }
done
[ -x "$bin" ] && [ -x "$fake" ] || { echo "order-functions: build corvane and fake_provider in $build first" >&2; exit 1; }

dir=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

wait_for_line() {  # FILE PATTERN: the first matching line, within 60 s
  for _ in $(seq 600); do
    if line=$(grep -m1 -o "$2" "$1" 2>/dev/null); then echo "$line"; return 0; fi
    sleep 0.1
  done
  echo "order-functions: no '$2' in $1" >&2; return 1
}

printf '[%s]\n' "$(printf '{"text":"Hello! How can I help?","input_tokens":40,"output_tokens":8},%.0s' $(seq 20) | sed 's/,$//')" \
  > "$dir/script.json"
"$fake" --port 0 --script "$dir/script.json" > "$dir/fake.out" 2>&1 &
pids+=($!)
url=$(wait_for_line "$dir/fake.out" 'http://127\.0\.0\.1:[0-9]*')

home=$dir/home
mkdir -p "$home/work" "$home/config/corvane"
cat > "$home/config/corvane/config.yaml" <<EOF
providers:
  - name: fake
    type: openai
    api_key: test-key
    base_url: $url/v1
    models:
      - {name: fake-model, alias: fast, context_size: 32000}
profiles:
  work:
    agents:
      main: {model: fast}
EOF
run() {  # NAME ARGS...: the program under callgrind in the fresh home
  local name=$1; shift
  (cd "$home/work" && exec env -i HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_CACHE_HOME="$home/cache" PATH=/usr/bin:/bin \
    valgrind --tool=callgrind --demangle=no --callgrind-out-file="$dir/$name.cg" "$bin" "$@")
}

run version --version > /dev/null 2>&1
printf '%s\n' '{"type":"send_message","text":"Say hello, please."}' '{"type":"shutdown"}' |
  run stdio --stdio > "$dir/stdio.out" 2> "$dir/stdio.err"
grep -q '"type":"state"' "$dir/stdio.out" || { echo "order-functions: the stdio turn failed" >&2; exit 1; }
run web --bind 127.0.0.1:0 > "$dir/web.out" 2>&1 &
web=$!
pids+=($web)
web_url=$(wait_for_line "$dir/web.out" 'http://127\.0\.0\.1:[0-9]*')
curl -sS -o /dev/null -b "corvane_token=$(cat "$home/data/corvane/web-access-token")" "$web_url/"
# "$web" is the shell running run(); the program under valgrind is its child.
pkill -TERM -P "$web" || true
wait "$web" || true

# Callgrind gives each object and function a number per file, with the
# name the first time ("fn=(7) name", later "fn=(7)"); "cob="/"cfn=" name
# called ones. Keep the functions of the program itself, in the order their
# own costs first appear.
awk '
  function parse(line,   p, q) { p = index(line, "("); q = index(line, ")"); id = substr(line, p + 1, q - p - 1); name = substr(line, q + 2) }
  FNR == 1 { split("", objects); split("", functions); here = 0 }
  /^c?ob=\(/ { parse($0); if (name != "") objects[id] = name; if ($0 ~ /^ob=/) here = (objects[id] ~ /\/corvane$/); next }
  /^c?fn=\(/ { parse($0); if (name != "") functions[id] = name
               if ($0 ~ /^fn=/ && here && !(functions[id] in done)) { done[functions[id]] = 1; print functions[id] } }
' "$dir/version.cg" "$dir/stdio.cg" "$dir/web.cg" > "$out.new"
mv "$out.new" "$out"
echo "order-functions: $(wc -l < "$out") functions in $out"
