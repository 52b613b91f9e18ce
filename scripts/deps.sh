#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12. Safe to run again:
# packages already present are skipped and apt's lists are refreshed only
# when something is missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config ccache make git
  libboost1.81-dev libboost-url1.81-dev
  libcurl4-openssl-dev libssl-dev libsodium-dev zlib1g-dev libbrotli-dev libzstd-dev
  nlohmann-json3-dev libyaml-dev libspdlog-dev libfmt-dev libcli11-dev
  libutf8proc-dev libcmark-gfm-dev libcmark-gfm-extensions-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)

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
