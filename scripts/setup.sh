#!/usr/bin/env bash
# Installs the Debian packages the build needs, only when one is missing, and the browser test's
# npm packages from their lock file.
set -euo pipefail
cd "$(dirname "$0")/.."
# clang builds the sanitizer pass of .ci/run; its sanitizer run-times are only a recommendation of it.
# lld links a variant of the sample module, so that the code runtime is tested on a second linker's layout.
# python3 runs the examples' install test with its loopback ingest service, and serves the published
# release site to the player in the tests (its http.server).
packages=(cmake ninja-build g++ clang lld libclang-rt-dev pkg-config curl
          libcurl4-openssl-dev nlohmann-json3-dev libssl-dev libcpp-httplib-dev
          libgtest-dev libgmock-dev libbenchmark-dev libspdlog-dev
          python3)
# The web player: Emscripten builds it (its optimiser needs acorn; its older C++ library needs the
# header-only float conversions), and the browser test drives Debian's chromium from Node.js. The
# CJK font lets the test's screenshot show the boot screen's texts.
packages+=(emscripten node-acorn libfast-float-dev libdragonbox-dev nodejs chromium fonts-wqy-zenhei)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Some Node.js packages bring npm themselves; Debian's ships it apart.
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]} > 0)); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The browser test's tooling, exactly as locked; again only when the lock changed since the last install.
web_tests=tests/Web
if [ ! -f "$web_tests/node_modules/.package-lock.json" ] ||
   [ "$web_tests/package-lock.json" -nt "$web_tests/node_modules/.package-lock.json" ]; then
  echo "setup: npm ci in $web_tests"
  npm ci --prefix "$web_tests" --no-audit --no-fund --loglevel=error
fi
