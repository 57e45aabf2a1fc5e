#!/usr/bin/env bash
# Proves the README's commands on a bare Debian: debootstrap a minimal system of the given release
# into a temporary folder, copy this tree into it (the files git tracks or would track, as they
# are in the work tree, with the commit's date as a source package carries it), and run the
# chosen steps inside it as root, one after the other. Needs root, debootstrap and the network
# (the Debian mirror of this machine's apt configuration). Not part of the test run.
#
#   sudo bash scripts/bare-machine-check.sh [--release 12|13|bookworm|trixie] [step ...]
#
# Steps (the README's first command when none is given):
#   --build   the README's first command: install the build tools, build and run the tool
#   --tools   install-deps.sh with no option (every test tool), then configure the native preset
#             with -DTARNWICK_REQUIRE_TEST_TOOLS=ON, so that a tool the tests need and the
#             release lacks fails, and build it
#   --full    the README's test command, bash scripts/test.sh: every build and test; long (half
#             an hour or more), and needs what a chroot may lack (Wine, namespaces, terminals)
#
# Each step's exit status and duration and the packages it installed are printed, and a summary
# line at the end; the exit status is the first failing step's. The temporary system is removed
# at the end; set KEEP=1 to keep it for a look.
set -euo pipefail
cd "$(dirname "$0")/.."

release=bookworm
steps=()
while [ $# -gt 0 ]; do
    case "$1" in
        --release)
            case "${2:-}" in
                12 | bookworm) release=bookworm ;;
                13 | trixie) release=trixie ;;
                *) echo "unknown release: ${2:-} (12, bookworm, 13 or trixie)" >&2; exit 2 ;;
            esac
            shift
            ;;
        --build | --tools | --full) steps+=("${1#--}") ;;
        *) echo "usage: $0 [--release 12|13|bookworm|trixie] [--build] [--tools] [--full]" >&2
           exit 2 ;;
    esac
    shift
done
[ ${#steps[@]} -gt 0 ] || steps=(build)

[ "$(id -u)" -eq 0 ] || { echo "needs root (debootstrap, chroot)"; exit 1; }
command -v debootstrap >/dev/null || { echo "needs debootstrap (apt-get install debootstrap)"; exit 1; }

# The Nth shell block of the README: the first is the command a newcomer runs, the second the
# test command.
readme_block() { # number
    awk -v want="$1" '/^```sh$/ { n++; inside = (n == want); next }
                      inside && /^```$/ { exit } inside' README.md
}
step_command() { # step
    case "$1" in
        build) readme_block 1 ;;
        tools) echo "bash scripts/install-deps.sh && cmake --preset native" \
                    "-DTARNWICK_REQUIRE_TEST_TOOLS=ON && cmake --build build/native" ;;
        full) readme_block 2 ;;
    esac
}
for step in "${steps[@]}"; do
    [ -n "$(step_command "$step")" ] || { echo "no command for --$step in README.md"; exit 1; }
done

# The mirror this machine's apt takes its release from.
mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Created-By: Packages' |
    awk '$2 !~ /-/ { print $1; exit }')
[ -n "$mirror" ] || { echo "no Debian mirror in this machine's apt configuration"; exit 1; }

root=$(mktemp -d /tmp/tarnwick-bare.XXXXXX)
mounts=(proc sys dev/pts dev/shm run)
cleanup() {
    local mount busy=0
    for mount in "${mounts[@]}"; do
        mountpoint -q "$root/$mount" && { umount -R "$root/$mount" 2>/dev/null ||
            umount -lR "$root/$mount" || busy=1; }
    done
    rm -f "$root.log"
    if [ "${KEEP:-0}" = 1 ] || [ "$busy" = 1 ]; then
        echo "kept: $root"
    else
        # --one-file-system: never into a mount that failed to go.
        rm -rf --one-file-system "$root"
    fi
}
trap cleanup EXIT

started=$SECONDS
echo "debootstrap $release (minbase) into $root"
debootstrap --variant=minbase "$release" "$root" "$mirror" >"$root.log" 2>&1 ||
    { tail -n 20 "$root.log"; exit 1; }
echo "base system: $(chroot "$root" dpkg-query -W -f='${Package}\n' | wc -l) packages," \
    "Debian $(cat "$root/etc/debian_version"), $((SECONDS - started)) s"

mkdir -p "$root/src/tarnwick"
git ls-files -z --cached --others --exclude-standard |
    tar --null -T - -cf - | tar -xf - -C "$root/src/tarnwick"
git log -1 --format=%ct >"$root/src/tarnwick/SOURCE_DATE_EPOCH"
# What a machine gives its programs besides debootstrap's device nodes: processes, the kernel's
# objects, terminals of its own (a new instance, so the host's stay untouched), shared memory and
# a private /run.
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
mount -t tmpfs tmpfs "$root/dev/shm"
mount -t tmpfs tmpfs "$root/run"

status=0
summary=()
for step in "${steps[@]}"; do
    command=$(step_command "$step")
    chroot "$root" dpkg-query -W -f='${Package}\n' | sort >"$root/before.txt"
    echo "---- --$step, in the bare $release system: $command"
    step_started=$SECONDS
    step_status=0
    chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb \
        CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-2}" \
        bash -c "cd /src/tarnwick && $command" </dev/null || step_status=$?
    seconds=$((SECONDS - step_started))
    chroot "$root" dpkg-query -W -f='${Package}\n' | sort >"$root/after.txt"
    installed=$(comm -13 "$root/before.txt" "$root/after.txt" | wc -l)
    line="--$step: exit $step_status after ${seconds} s, $installed packages installed"
    echo "$line"
    summary+=("$line")
    [ "$step_status" -ne 0 ] && [ "$status" -eq 0 ] && status=$step_status
done

echo "---- bare Debian $(cat "$root/etc/debian_version") ($release), $((SECONDS - started)) s in all"
printf '%s\n' "${summary[@]}"
exit "$status"
