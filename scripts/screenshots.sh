#!/usr/bin/env bash
# Remakes the README's screenshots: the demo in a private X server (each shot
# taken once its window shows the picture), its three window captures copied
# into docs/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
env -u DISPLAY bash "$root/scripts/demo.sh"
mkdir -p "$root/docs"
cp "$root/out/converter-colour.png" "$root/out/converter-grey.png" "$root/out/loader.png" "$root/docs/"
echo "Screenshots copied into $root/docs"
