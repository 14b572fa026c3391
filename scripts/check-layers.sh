#!/usr/bin/env bash
# Fails when a file under src/ includes a header from a floor above its own, or when a core subsystem
# includes a subsystem it is not built on. Reads the #include lines only; needs no build. Run by ./test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' src --include='*.h' --include='*.cpp' --include='*.in' |
  sort | awk '
BEGIN {
  # The floors, from the ground up: a file may include headers of its own floor and of the floors below.
  # src/main.* and src/launcher.cpp (and "main.h") are the top floor.
  n = split("base platform mpq core app main", floors, " ")
  for (i = 1; i <= n; i++) rank[floors[i]] = i

  # Inside core, the subsystems each one is built on (besides itself). A new subsystem gets a row here.
  built_on["settings"] = ""
  built_on["delivery"] = "settings"
  built_on["archive"]  = ""
  built_on["machine"]  = "settings"
  built_on["guards"]   = "settings archive"
  built_on["launch"]   = "settings archive guards"
  built_on["addons"]   = "settings archive delivery"
  built_on["snapshots"] = "settings addons"
  failures = 0
}
function floor_of(path) { return index(path, "/") ? substr(path, 1, index(path, "/") - 1) : "main" }
function fail(text) { print "check-layers: " text; failures++ }
{
  split($0, part, ":")
  file = part[1]; line = part[2]
  header = $0; sub(/^[^"]*"/, "", header); sub(/".*$/, "", header)
  own = floor_of(substr(file, 5)); their = floor_of(header)
  where = file ":" line " includes \"" header "\""
  if (!(own in rank)) { fail(file " is in no known floor"); next }
  if (!(their in rank)) { fail(where ", which is in no known floor"); next }
  if (rank[their] > rank[own]) { fail(where ": " own " may not include " their); next }
  if (own != "core" || their != "core") next
  split(file, f, "/"); split(header, h, "/")
  if (h[3] == "") { fail(where ": core headers live in core/<subsystem>/"); next }
  mine = f[3]; theirs = h[2]
  if (mine == theirs) next
  if (!(mine in built_on)) { fail("core/" mine " has no row in the table of scripts/check-layers.sh"); next }
  if (index(" " built_on[mine] " ", " " theirs " ") == 0) fail(where ": core/" mine " is not built on core/" theirs)
}
END {
  if (failures) { print "check-layers: " failures " include(s) point the wrong way"; exit 1 }
  print "check-layers: every include points down"
}'
