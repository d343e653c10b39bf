#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh test
scripts/build.sh
cd build
ctest --output-on-failure -j "$(nproc)"
