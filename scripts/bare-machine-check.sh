#!/usr/bin/env bash
# Proves the README's first command on a bare Debian 12: debootstrap a minimal system into a
# temporary folder, copy this tree into it (the files git tracks or would track, as they are in
# the work tree), and run that command inside it as root. Needs root, debootstrap and the network;
# takes several minutes. Not part of the test run.
#
#   sudo bash scripts/bare-machine-check.sh
#
# The temporary system is removed at the end; set KEEP=1 to keep it for a look.
set -euo pipefail
cd "$(dirname "$0")/.."

[ "$(id -u)" -eq 0 ] || { echo "needs root (debootstrap, chroot)"; exit 1; }
command -v debootstrap >/dev/null || { echo "needs debootstrap (apt-get install debootstrap)"; exit 1; }

# The first shell block of the README, which is the one command a newcomer runs.
command=$(awk '/^```sh$/ { inside = 1; next } inside && /^```$/ { exit } inside' README.md)
[ -n "$command" ] || { echo "no shell block in README.md"; exit 1; }

root=$(mktemp -d /tmp/tarnwick-bare.XXXXXX)
cleanup() {
    umount "$root/proc" 2>/dev/null || true
    rm -f "$root.log"
    if [ "${KEEP:-0}" = 1 ]; then echo "kept: $root"; else rm -rf "$root"; fi
}
trap cleanup EXIT

echo "debootstrap bookworm (minbase) into $root"
debootstrap --variant=minbase bookworm "$root" >"$root.log" 2>&1 ||
    { tail -n 20 "$root.log"; exit 1; }

mkdir -p "$root/src/tarnwick"
git ls-files -z --cached --others --exclude-standard |
    tar --null -T - -cf - | tar -xf - -C "$root/src/tarnwick"
mount -t proc proc "$root/proc"
chroot "$root" dpkg-query -W -f='${Package}\n' | sort >"$root/before.txt"

echo "running in the bare system: $command"
status=0
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-2}" \
    bash -c "cd /src/tarnwick && $command" </dev/null || status=$?
chroot "$root" dpkg-query -W -f='${Package}\n' | sort >"$root/after.txt"
echo "packages the command installed: $(comm -13 "$root/before.txt" "$root/after.txt" | wc -l)" \
    "(base system: $(wc -l <"$root/before.txt"))"
echo "exit status of the README's first command: $status"
exit "$status"
