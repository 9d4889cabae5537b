#!/usr/bin/env bash
# Runs every test: installs what is missing, builds both targets, runs ctest.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh"
ctest --test-dir "${BUILD_DIR:-$here/build}" -j "$(nproc)" --output-on-failure --timeout 600
