#!/usr/bin/env bash
# Builds the web player's test site and runs the browser test on it.
# run.sh SOURCE_DIR WEB_BUILD_DIR INGEST_PORT PROJECT_KEY OUTPUT_DIR
set -euo pipefail
source_dir=$1 web_build=$2 ingest_port=$3 project_key=$4 output=$5
tests="$source_dir/tests/Web"
if [ ! -d "$tests/node_modules/playwright-core" ]; then
  echo "tests/Web: playwright-core is not installed; run scripts/setup.sh" >&2
  exit 1
fi
# This runs under ctest, often under make: the nested build starts afresh rather than joining a
# job server it was not handed.
unset MAKEFLAGS MFLAGS MAKELEVEL
make -C "$source_dir" --no-print-directory web BUILD_WEB="$web_build" JOBS="${VELMO_WEB_JOBS:-6}" \
  CMAKE_FLAGS="-DVELMO_ANALYTICS_ENDPOINT=http://127.0.0.1:$ingest_port/analytics -DVELMO_ANALYTICS_PROJECT_KEY=$project_key -DVELMO_WEB_BACKEND_PROBE=ON"
cd "$tests"
VELMO_WEB_SITE="$web_build/site" VELMO_WEB_INGEST_PORT="$ingest_port" VELMO_WEB_PROJECT_KEY="$project_key" \
VELMO_WEB_OUTPUT="$output" exec node --test web-player.test.mjs
