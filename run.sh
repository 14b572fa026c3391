#!/usr/bin/env bash
# Installs what it needs, builds, and runs the launcher's main job.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVTL_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"
exec scripts/demo.sh build/bin/vantorel-tool
