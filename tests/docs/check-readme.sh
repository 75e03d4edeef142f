#!/usr/bin/env bash
# The README's facts against the tree it describes: the apt line is the build
# set of scripts/install-deps.sh, the two commands stand in code blocks of
# their own, every format greyscribe reports has a row, every long option of
# either program is named, the Depends line is pointed at rather than copied,
# and every document it links is there.
# Arguments: the source folder, greyscribe, greypaint.
set -euo pipefail
src=$1 scribe=$2 paint=$3
readme=$src/README.md
fail=0
say() { echo "README: $*" >&2; fail=1; }

# The apt line, its continuation lines joined, against the BUILD array.
apt=$(awk '/^sudo apt install cmake/ { on = 1 } on { line = line " " $0; if ($0 !~ /\\$/) { print line; exit } }' "$readme" |
  sed 's/\\//g; s/^ *sudo apt install //' | tr -s ' ' '\n' | grep -v '^$' | sort)
build=$(awk '/^BUILD=\(/ { on = 1; next } on && /^\)/ { exit } on' "$src/scripts/install-deps.sh" |
  sed 's/#.*//' | tr -s ' ' '\n' | grep -v '^$' | sort)
[ -n "$apt" ] || say "no 'sudo apt install' line"
[ "$apt" = "$build" ] || say "the apt line differs from install-deps.sh's build set: $(diff <(echo "$apt") <(echo "$build") | grep '^[<>]' | tr '\n' ' ')"

for command in "bash scripts/demo.sh" "bash scripts/test.sh"; do
  grep -Pzq "\`\`\`sh\n\Q$command\E\n\`\`\`\n" "$readme" || say "'$command' is not in a code block of its own"
done

# The formats, as greyscribe's --help names them, each in the first column.
formats=$("$scribe" --help | sed -n 's/^PICTURE is a picture file: \(.*\)\.$/\1/p')
[ -n "$formats" ] || say "greyscribe --help names no formats"
# Each name of the first column on a line of its own, without its "(...)".
table=$(awk '/^## Formats greyscribe reads/ { on = 1 } on && /^\| / { split($0, c, "|"); print c[2] } on && /^## Limits/ { exit }' "$readme" |
  tr ',' '\n' | sed 's/ *([^)]*)//; s/^ *//; s/ *$//')
IFS=, read -ra names <<< "$formats"
for name in "${names[@]}"; do
  name=${name# }
  # HEIF/HEIC: each of the two in the row of HEIF, HEIC, AVIF.
  IFS=/ read -ra parts <<< "$name"
  for part in "${parts[@]}"; do
    grep -qxF -- "$part" <<< "$table" || say "format '$part' has no row"
  done
done

for program in "$scribe" "$paint"; do
  for option in $("$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -qF -- "\`$option" "$readme" || grep -qF -- "$option\`" "$readme" || say "$(basename "$program")'s $option is not named"
  done
done

grep -qF 'dpkg-deb -f greytools_*.deb Depends' "$readme" || say "does not say how to see the Depends line"
if grep -qE 'libc6 \(>=|libstdc\+\+6 \(>=' "$readme"; then say "copies a Depends line"; fi

for link in $(grep -o '](docs/[^)#]*\|](LICENSE)' "$readme" | sed 's/^](//; s/)$//'); do
  [ -e "$src/$link" ] || say "links $link, which is not there"
done
for shot in converter-colour converter-grey loader; do
  grep -qF "(docs/$shot.png)" "$readme" || say "does not show docs/$shot.png"
done

[ "$fail" = 0 ] && echo "README facts hold"
exit "$fail"
