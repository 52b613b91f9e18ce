#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12. Safe to run again:
# packages already present are skipped and apt's lists are refreshed only
# when something is missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config ccache make git lld lld-15
  clang-format-14  # scripts/check_format.sh: the version .clang-format was measured with
  libboost1.81-dev
  libssl-dev libsodium-dev zlib1g-dev libbrotli-dev libzstd-dev
  libcurl4-openssl-dev minisign
  nlohmann-json3-dev libyaml-dev libspdlog-dev libfmt-dev libcli11-dev
  libutf8proc-dev libcmark-gfm-dev libcmark-gfm-extensions-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libhnswlib-dev  # the vector database benchmark's reference graph library (header-only)
  libpoppler-cpp-dev libstb-dev libwebp-dev libgumbo-dev
  libsqlite3-dev
  libsecret-1-dev gnome-keyring dbus libsecret-tools
  media-types
  libzip-dev libpugixml-dev
  openssl
  tmux
  python3-mnemonic
  valgrind
  curl tinyproxy
  libgtk-3-dev libwebkit2gtk-4.1-dev libnotify-dev libayatana-appindicator3-dev libx11-dev libxtst-dev
  xvfb xauth imagemagick
)

# Node runs the MCP servers the tests connect to: Debian's unless one is
# installed already.
if ! command -v node >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi
# The browser tests drive Debian's chromium (no browser download).
packages+=(chromium)
# `make fuzz` builds with clang 16 and its libFuzzer.
if [[ "${1:-}" == "--fuzz" ]]; then
  packages+=(clang-16 libclang-rt-16-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg -s "$p" 2>/dev/null | grep -q '^Status: install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The MCP servers from npm that the MCP client tests connect to, pinned by
# the committed lockfile, into tests/mcp/node_modules; again only when the
# lockfile changes.
mcp_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/mcp"
if [[ ! -f "$mcp_dir/node_modules/.installed" || "$mcp_dir/package-lock.json" -nt "$mcp_dir/node_modules/.installed" ]]; then
  echo "deps: installing the MCP test servers into tests/mcp"
  npm ci --prefix "$mcp_dir" --no-audit --no-fund --loglevel=error
  touch "$mcp_dir/node_modules/.installed"
fi

# The browser client's npm packages (its build, unit tests and browser-test
# driver), pinned by web/package-lock.json; again only when the lockfile changes.
web_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/web"
if [[ ! -f "$web_dir/node_modules/.installed" || "$web_dir/package-lock.json" -nt "$web_dir/node_modules/.installed" ]]; then
  echo "deps: installing the web client's packages into web"
  npm ci --prefix "$web_dir" --no-audit --no-fund --loglevel=error
  touch "$web_dir/node_modules/.installed"
fi

# The WebSocket client the web server's end-to-end tests drive, the same
# way, into tests/web/client/node_modules.
client_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/web/client"
if [[ ! -f "$client_dir/node_modules/.installed" || "$client_dir/package-lock.json" -nt "$client_dir/node_modules/.installed" ]]; then
  echo "deps: installing the WebSocket test client into tests/web/client"
  npm ci --prefix "$client_dir" --no-audit --no-fund --loglevel=error
  touch "$client_dir/node_modules/.installed"
fi

# An independent implementation of the cloud layer's primitives (npm, pinned
# by its lockfile) that the crypto cross-check and benchmark run beside ours,
# into tests/cloud/noble/node_modules.
noble_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/cloud/noble"
if [[ ! -f "$noble_dir/node_modules/.installed" || "$noble_dir/package-lock.json" -nt "$noble_dir/node_modules/.installed" ]]; then
  echo "deps: installing the crypto cross-check packages into tests/cloud/noble"
  npm ci --prefix "$noble_dir" --no-audit --no-fund --loglevel=error
  touch "$noble_dir/node_modules/.installed"
fi
