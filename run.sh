#!/usr/bin/env bash
# Builds korvos2 if needed, then runs it with the given arguments.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/tools/install-deps.sh"
"$here/tools/build.sh" --target korvos2 >&2
exec "$here/build/korvos2" "$@"
