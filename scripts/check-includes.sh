#!/usr/bin/env bash
# A quoted include names its folder ("store/kxdatabase.h"); only the shared headers of include/ stay
# bare. A same-folder header would be found without the folder, so the compiler cannot check this.
set -euo pipefail
cd "$(dirname "$0")/.."
shared=$(cd include && ls *.h | paste -sd'|')
bad=$(git ls-files -- '*.h' '*.cpp' | xargs grep -nE '^\s*#\s*include\s+"[^"/]+"' |
  grep -vE "#\s*include\s+\"($shared)\"" || true)
if [ -n "$bad" ]; then
  echo "check-includes: these includes do not name their folder:"
  echo "$bad"
  exit 1
fi
echo "check-includes: every quoted include names its folder"
