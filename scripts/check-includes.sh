#!/usr/bin/env bash
# A quoted include names its folder ("store/kxdatabase.h"); only the shared headers of include/ stay
# bare. A same-folder header would be found without the folder, so the compiler cannot check this.
# A file under src/ or protocol/ includes only its own layer or a lower one, so each folder builds on
# the ones below it alone; tests, benchmarks and fuzz targets may include any layer.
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

# The layers, lowest first; a subfolder (protocol/generated, src/model/message, src/node/message)
# belongs to the layer of its first folder.
layers="runtime protocol model config store session chat contact muc group chatroom call client node"
upward=$(git ls-files -- 'src/*.h' 'src/*.cpp' 'protocol/*.h' 'protocol/*.cpp' |
  xargs grep -nE '^\s*#\s*include\s+"[^"]+/' | awk -v layers="$layers" '
  BEGIN { n = split(layers, l, " "); for (i = 1; i <= n; i++) rank[l[i]] = i }
  {
    split($0, at, ":"); file = at[1]
    own = file; sub(/^src\//, "", own); sub(/\/.*/, "", own)
    inc = $0; sub(/^[^"]*"/, "", inc); sub(/\/.*/, "", inc)
    if ((own in rank) && (inc in rank) && rank[inc] > rank[own]) print
  }' || true)
if [ -n "$upward" ]; then
  echo "check-includes: these includes name a higher layer (order: $layers):"
  echo "$upward"
  exit 1
fi
echo "check-includes: every include of src/ and protocol/ names its own layer or a lower one"
