#!/usr/bin/env bash
# Reads the built Vantorel.exe back with objdump: it imports the libraries that are not among the
# system's known ones (so their search matters), and its load configuration restricts the search for
# every import to the system folder (dependent-load flags 0x800, LOAD_LIBRARY_SEARCH_SYSTEM32).
# Usage: check_image.sh OBJDUMP PROGRAM.exe
set -euo pipefail
objdump=$1 exe=$2
headers=$("$objdump" -p "$exe")
for dll in bcrypt.dll CRYPT32.dll WINHTTP.dll; do
  grep -q "DLL Name: $dll" <<<"$headers" || { echo "$exe does not import $dll"; exit 1; }
done
base=$(awk '$1 == "ImageBase" { print $2 }' <<<"$headers")
read -r rva size < <(awk '/Load Configuration Directory/ { print $3, $4 }' <<<"$headers")
if [ "$((16#$size))" -lt $((0x50)) ]; then
  echo "$exe has no load configuration that holds dependent-load flags (size 0x$size)"; exit 1
fi
# The flags are the 16 bits at offset 0x4e of the structure, little-endian.
at=$((16#$base + 16#$rva + 0x4c))
word=$("$objdump" -s --start-address=$at --stop-address=$((at + 4)) "$exe" | tail -n 1 | awk '{ print $2 }')
flags=$((16#${word:6:2}${word:4:2}))
if [ "$flags" -ne $((0x800)) ]; then
  printf '%s loads its imports with dependent-load flags 0x%x, not 0x800\n' "$exe" "$flags"; exit 1
fi
echo "$exe: imports load from the system folder alone (dependent-load flags 0x800)"
