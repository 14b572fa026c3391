#!/usr/bin/env bash
# The launcher's main job, shown end to end on a small sample client: publish it into a chunk store,
# install from that store into a fresh folder, damage a file, repair it, and survey the result; then
# serve the store over HTTPS with nginx on 127.0.0.1 and install from it as a player's machine would;
# last, sign the documents with a key made for the run and see a manifest changed by one byte refused.
# Usage: scripts/demo.sh [VANTOREL_TOOL]   (default: build/bin/vantorel-tool)
set -euo pipefail
cd "$(dirname "$0")/.."
tool=$(realpath "${1:-build/bin/vantorel-tool}")
work=$(mktemp -d "${TMPDIR:-/tmp}/vantorel-demo.XXXXXX")
source scripts/https_store.sh
trap 'stop_https; rm -rf "$work"' EXIT

step() { printf '\n== %s\n' "$*"; }
vtl() { "$tool" "$@" 2>&1; }  # progress and messages in the order they happen

step "Sample client in $work/client"
mkdir -p "$work/client/Data/enUS" "$work/client/Interface/AddOns/VantorelUI" "$work/client/WTF"
head -c 300000 /dev/urandom >"$work/client/Wow.exe"
head -c 1500000 /dev/urandom >"$work/client/Data/common.MPQ"
head -c 600000 /dev/urandom >"$work/client/Data/enUS/locale-enUS.MPQ"
printf '## Interface: 30300\n## Title: Vantorel UI\n' >"$work/client/Interface/AddOns/VantorelUI/VantorelUI.toc"
printf 'SET realmList "logon.example"\n' >"$work/client/WTF/Config.wtf"
(cd "$work/client" && find . -type f | sort | sed 's|^\./|  |')

step "Publish rules and components"
cat >"$work/rules.json" <<'JSON'
[
  {"prefix": "wtf/", "exclude": true},
  {"prefix": "interface/", "component": "ui"},
  {"prefix": "", "component": "base"}
]
JSON
cat >"$work/components.json" <<'JSON'
[{"id": "base", "name": "Game client"}, {"id": "ui", "name": "Realm interface"}]
JSON
cat "$work/rules.json" "$work/components.json"

step "vantorel-tool publish client store"
vtl publish "$work/client" "$work/store" --rules "$work/rules.json" --components "$work/components.json"
echo "chunk objects: $(find "$work/store/chunks" -type f | wc -l); manifest.json: $(wc -c <"$work/store/manifest.json") bytes"

step "vantorel-tool install store game   (a fresh folder)"
vtl install "$work/store" "$work/game"

step "vantorel-tool survey: nothing to do"
vtl survey "$work/store/manifest.json" "$work/game"

step "Damage Data/common.MPQ (one byte) and leave a half-written Wow.exe.part behind"
printf 'X' | dd of="$work/game/Data/common.MPQ" bs=1 seek=1000 conv=notrunc status=none
printf 'half' >"$work/game/Wow.exe.part"
vtl survey "$work/store/manifest.json" "$work/game"

step "vantorel-tool install store game   (repairs what the survey finds)"
vtl install "$work/store" "$work/game"

step "vantorel-tool survey: clean again"
vtl survey "$work/store/manifest.json" "$work/game"
cmp "$work/client/Data/common.MPQ" "$work/game/Data/common.MPQ" && echo "Data/common.MPQ matches the published file"
[ ! -e "$work/game/Wow.exe.part" ] && echo "no .part files left"
[ ! -e "$work/game/WTF" ] && echo "WTF/ was left out by the rules, as published"

step "vantorel-tool install --repair: rebuilds every file without surveying"
vtl install "$work/store" "$work/game" --repair
vtl survey "$work/store/manifest.json" "$work/game"

if ! command -v nginx >/dev/null; then
  echo "(nginx is not installed: scripts/setup.sh test adds it for the HTTPS part)"
  exit 0
fi
step "Serve the store over HTTPS: nginx on 127.0.0.1 with a throw-away certificate authority"
serve_https "$work/store" "$work/https"
echo "store at $https_base, trusted through --ca-file $https_ca"

step "vantorel-tool install without trusting that authority: refused, certificates are always checked"
vtl install "$https_base" "$work/game-https" || echo "(exit code $?)"

step "vantorel-tool install $https_base game-https --ca-file ca.pem"
vtl install "$https_base" "$work/game-https" --ca-file "$https_ca"
vtl survey "$work/store/manifest.json" "$work/game-https"

step "Sign the documents: vantorel-tool keygen, then publish --sign (the key stays in the work folder)"
mkdir -p "$work/keys"
vtl keygen "$work/keys/realm.key" | sed -n 2p
vtl publish "$work/client" "$work/store" --rules "$work/rules.json" --components "$work/components.json" \
  --sign "$work/keys/realm.key" --expires "$(date -u -d '+30 days' +%Y-%m-%dT%H:%M:%SZ)" | tail -n 2
key=$(cat "$work/keys/realm.key.pub")
grep -o '"expires": "[^"]*"' "$work/store/manifest.json"

step "vantorel-tool install --publisher-key: takes the manifest signed by that key"
vtl install "$https_base" "$work/game-signed" --ca-file "$https_ca" --publisher-key "$key"

step "The same install from a store whose manifest changed by one byte: refused, nothing installed"
cp "$work/store/manifest.json" "$work/manifest.json.kept"
sed -i '0,/"Vantorel"/s//"Vantorem"/' "$work/store/manifest.json"
vtl install "$https_base" "$work/game-forged" --ca-file "$https_ca" --publisher-key "$key" || echo "(exit code $?)"
[ ! -e "$work/game-forged/Wow.exe" ] && echo "nothing was installed into game-forged"
mv "$work/manifest.json.kept" "$work/store/manifest.json"
