#!/usr/bin/env bash
# The back-to-back search across the namespace path of the sweep test, with
# five searches for each size and limit: the seconds a sweep takes, the
# spread of the largest whole burst over the searches, and the implied
# buffer beside the configured one (C). Run by hand:
#   bash bench/sweep_bench.sh build/lumorx build/lumotx [directory for the outputs]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec bash "$here/../tests/sweep_path_test.sh" "$1" "$2" 5 "${3:-}"
