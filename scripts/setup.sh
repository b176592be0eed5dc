#!/usr/bin/env bash
# Installs the Debian packages the build needs, only when one is missing.
set -euo pipefail
# clang builds the sanitizer pass of .ci/run; its sanitizer run-times are only a recommendation of it.
# python3 runs the examples' install test with its loopback ingest service, and serves the published
# release site to the player in the tests (its http.server).
packages=(cmake ninja-build g++ clang libclang-rt-dev pkg-config curl
          libcurl4-openssl-dev nlohmann-json3-dev libssl-dev libcpp-httplib-dev
          libgtest-dev libgmock-dev libbenchmark-dev libspdlog-dev
          python3)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
((${#missing[@]} == 0)) && exit 0
echo "setup: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
