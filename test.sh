#!/usr/bin/env bash
# Runs every test: installs what is missing, builds both targets, runs ctest; then
# the host suite again under AddressSanitizer and UndefinedBehaviorSanitizer, and
# a short run of every fuzz target.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh"
ctest --test-dir "${BUILD_DIR:-$here/build}" -j "$(nproc)" --output-on-failure --timeout 600

# The sanitized suite, in build-asan/. The DOSBox layer (label dos) is left out:
# DOSBox runs the real DOS executables, which no sanitizer instruments.
echo "sanitized host suite (build-asan/)"
BUILD_DIR="$here/build-asan" "$here/scripts/build.sh" -DTORVEX_SANITIZE=ON
LSAN_OPTIONS="suppressions=$here/tests/fuzz/lsan.supp" \
  ctest --test-dir "$here/build-asan" -j "$(nproc)" -LE '^dos$' --output-on-failure --timeout 600

# Every fuzz target for a few seconds (scripts/fuzz.sh; longer runs: README).
echo "fuzz targets, ${FUZZ_SECONDS:-10} s each (build-fuzz/)"
"$here/scripts/fuzz.sh" "${FUZZ_SECONDS:-10}"
