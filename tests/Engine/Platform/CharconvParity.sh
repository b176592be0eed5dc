#!/usr/bin/env bash
# CharconvParity.sh SOURCE_DIR WORK_DIR: builds CharconvParity.cpp natively and with Emscripten
# (with the web build's compat headers and only the header-only libraries they use), runs both and
# compares what they print.
set -euo pipefail
src=$1 work=$2
mkdir -p "$work/headers"
here="$src/tests/Engine/Platform"
dragonbox=$(ls -d /usr/include/dragonbox-*/dragonbox | head -n1)
cp -r /usr/include/fast_float "$dragonbox" "$work/headers/"
c++ -std=c++20 -O1 "$here/CharconvParity.cpp" -o "$work/native"
em++ -std=c++20 -O1 -fexceptions -isystem "$src/Engine/Platform/Web/Compat" -isystem "$work/headers" \
  "$here/CharconvParity.cpp" -o "$work/web.js"
"$work/native" > "$work/native.txt"
node --no-experimental-fetch "$work/web.js" > "$work/web.txt"
diff -u "$work/native.txt" "$work/web.txt"
