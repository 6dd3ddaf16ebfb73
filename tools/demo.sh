#!/usr/bin/env bash
# The demo comes with the client; until then it shows the server's usage.
set -euo pipefail
build="${1:-build}"
"$build/lumorx" || true
