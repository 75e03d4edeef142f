#!/usr/bin/env bash
# The README's two commands on a fresh Debian 13 (trixie) system: a minimal
# chroot made here, from the same Debian mirror as the host's, holding a copy
# of this tree's tracked files. The chroot and its mounts live in a mount
# namespace of their own, so that they vanish with it however the stage ends.
#   .ci/debian13.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

[ "$(id -u)" -eq 0 ] || { echo "debian13: needs root (debootstrap, chroot)" >&2; exit 1; }
export DEBIAN_FRONTEND=noninteractive
for tool in debootstrap unshare; do
  command -v "$tool" >/dev/null || { apt-get update -qq && apt-get install -y -qq --no-install-recommends debootstrap >/dev/null; }
done

# The host's own Debian archive: the first URI of a deb822 stanza or a
# one-line entry whose suite is the release's own (not -security, -updates).
mirror() {
  local f uri=
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -r "$f" ] || continue
    uri=$(awk '
      /^[[:space:]]*$/ { if (u != "" && s) { print u; exit } u = ""; s = 0; next }
      $1 == "URIs:" { u = $2 }
      $1 == "Suites:" { for (i = 2; i <= NF; i++) if ($i !~ /-/) s = 1 }
      END { if (u != "" && s) print u }' "$f" | head -n 1)
    [ -n "$uri" ] && { echo "$uri"; return; }
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -r "$f" ] || continue
    uri=$(awk '$1 == "deb" { i = 2; if ($2 ~ /^\[/) while ($i !~ /\]$/) i++; if ($2 ~ /^\[/) i++;
                 if ($(i + 1) !~ /-/) { print $i; exit } }' "$f")
    [ -n "$uri" ] && { echo "$uri"; return; }
  done
  echo "http://deb.debian.org/debian"
}
uri=$(mirror)

work=$(mktemp -d /tmp/greytools-trixie.XXXXXX)
cleanup() { rm -rf --one-file-system "$work"; }
trap cleanup EXIT
root="$work/root"

start=$(date +%s)
echo "== Debian 13 chroot from $uri"
debootstrap --variant=minbase trixie "$root" "$uri" > "$work/debootstrap.log" 2>&1 ||
  { tail -n 20 "$work/debootstrap.log" >&2; exit 1; }
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/src"
(cd "$top" && git ls-files -z -co --exclude-standard | tar --null -T - -cf -) | tar -xf - -C "$root/src"
echo "   made in $(( $(date +%s) - start )) s"

# Inside: the demo, then the shipped build's tests. GREY_IN_CHROOT keeps the
# stage from nesting should .ci/run itself be started in there.
unshare --mount --propagation private bash -euo pipefail -c '
  root=$1
  for m in proc dev dev/pts sys; do mount --rbind "/$m" "$root/$m"; done
  exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    GREY_IN_CHROOT=1 CI="${CI:-}" bash -euo pipefail -c "cd /src && bash scripts/demo.sh && bash scripts/test.sh --plain"
' _ "$root"
echo "== Debian 13 stage passed in $(( $(date +%s) - start )) s"
