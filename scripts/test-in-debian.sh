#!/usr/bin/env bash
# Runs the test command in a fresh Debian of the release named, as a new user's machine:
#   scripts/test-in-debian.sh trixie|bookworm
# It makes a throw-away root with debootstrap (from the Debian archive, or
# KEELSON_DEBIAN_MIRROR), binds it onto itself and /proc, /dev, /dev/pts, /dev/shm and /sys
# into it, copies the repository's files in (those git tracks and the new ones it does not
# ignore; no build tree) and runs scripts/test.sh there as root, which installs what it
# needs. The root is removed at the end unless KEELSON_KEEP_ROOT=1. Needs root (debootstrap,
# mount, chroot).
# The exit code is the test command's.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

release="${1:-}"
case "$release" in
  trixie | bookworm) ;;
  *)
    echo "usage: $0 trixie|bookworm" >&2
    exit 2
    ;;
esac
if [ "$(id -u)" -ne 0 ]; then
  echo "$0 needs root (debootstrap, mount and chroot)" >&2
  exit 2
fi
if ! command -v debootstrap >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
fi
mirror="${KEELSON_DEBIAN_MIRROR:-http://deb.debian.org/debian}"

target="$(mktemp -d /var/tmp/keelson-"$release".XXXXXX)"
# The root of the new system: readable by all, as a root directory is (mktemp makes it 0700,
# which locks out every user but root, such as PostgreSQL's).
chmod 755 "$target"
mounts=()
cleanup() {
  local i still=()
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" 2>/dev/null || true
  done
  for i in "${mounts[@]}"; do
    mountpoint -q "$i" && still+=("$i")
  done
  if [ ${#still[@]} -gt 0 ]; then
    # Removing the root with a host directory still bound in it would remove the host's files.
    echo "still mounted, $target left in place: ${still[*]}" >&2
  elif [ "${KEELSON_KEEP_ROOT:-}" = 1 ]; then
    echo "the root is kept in $target"
  else
    rm -rf --one-file-system "$target"
  fi
}
trap cleanup EXIT

echo "== debootstrap $release into $target"
debootstrap --variant=minbase "$release" "$target" "$mirror" >"$target.debootstrap.log" 2>&1 || {
  tail -n 20 "$target.debootstrap.log" >&2
  exit 1
}
rm -f "$target.debootstrap.log"
cp /etc/resolv.conf "$target/etc/resolv.conf"

# The root is bound onto itself first, so that it is a mount point as a system's root is:
# a test that makes a mount namespace of its own (unshare -m) needs one.
mount --bind "$target" "$target"
mounts+=("$target")
for dir in /proc /dev /dev/pts /dev/shm /sys; do
  mkdir -p "$target$dir"
  mount --bind "$dir" "$target$dir"
  mounts+=("$target$dir")
done

echo "== copying the tree"
mkdir -p "$target/src/keelson"
# A file deleted in the work tree but still tracked is left out; links are copied as links
# (the test fixtures hold dangling ones on purpose).
(cd "$root" && git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do
    if [ -e "$file" ] || [ -L "$file" ]; then printf '%s\0' "$file"; fi
  done | tar --null --no-recursion -T - -cf -) | tar -xf - -C "$target/src/keelson"

echo "== scripts/test.sh in Debian $release"
set +e
chroot "$target" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/root LANG=C.UTF-8 TERM=dumb CI=true \
  bash -c 'cd /src/keelson && scripts/test.sh' </dev/null
status=$?
set -e
echo "== Debian $release: the test command exited with $status"
exit "$status"
