#!/usr/bin/env bash
# Installs, on Debian (12 bookworm or 13 trixie), what a task needs; does nothing when everything
# is there already.
#
#   --build     building and running the native tool: a compiler, CMake and Ninja
#   --windows   that, and mingw-w64 for the win32 and win64 presets
#   --package   that, and what scripts/package.sh needs besides (file, dpkg-dev)
#   --bench     that of --build, and the peers and libraries of bench/ (netcat-openbsd,
#               libbenchmark-dev)
#   (none)      building every target and running every test
#
# Names that differ between releases are worked out on the machine: clang's runtime is the one of
# the clang major version that the clang package brings, and Wine's 64-bit loader is asked for
# only where the release has it as a package of its own.
set -euo pipefail

packages=(cmake ninja-build g++)
full=0
case "${1:-}" in
    --build) ;;
    --windows) packages+=(mingw-w64) ;;
    --package) packages+=(mingw-w64 file dpkg-dev) ;;
    --bench) packages+=(netcat-openbsd libbenchmark-dev) ;;
    "")
        full=1
        packages+=(make libgtest-dev python3 tmux screen libvterm-dev groff-base mingw-w64 wine
                   valgrind util-linux mount procps clang file dpkg-dev lintian mandoc strace
                   nftables iproute2 xterm xvfb xdotool x11-utils pkgconf)
        ;;
    *) echo "usage: $0 [--build|--windows|--package|--bench]" >&2; exit 2 ;;
esac
# The packages carry the time of the last commit, which scripts/source-date.sh reads with git
# where this tree is a repository; a tree cloned elsewhere and copied onto a bare machine has
# no git.
if [ -e "$(dirname "$0")/../.git" ] && { [ "$full" -eq 1 ] || [ "${1:-}" = --package ]; }; then
    packages+=(git)
fi

sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo

installed() { # package
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"
}

known() { # package: installed, or offered by the package lists
    installed "$1" || apt-cache show "$1" >/dev/null 2>&1
}

# The major version of the clang that the clang package brings: the installed one, else the one
# the package lists offer. Empty while neither knows.
clang_major() {
    if installed clang; then
        dpkg-query -W -f='${Depends}\n' clang
    else
        apt-cache depends clang 2>/dev/null
    fi | grep -o 'clang-[0-9]*' | head -n 1 | cut -d- -f2
}

# The full list's names that depend on the release.
release_packages() {
    [ "$full" -eq 1 ] || return 0
    local major
    major=$(clang_major)
    [ -n "$major" ] && echo "libclang-rt-$major-dev"
    known wine64 && echo wine64
    return 0
}

missing_packages() {
    local package
    for package in "${packages[@]}" $(release_packages); do
        installed "$package" || echo "$package"
    done
}

lists_read=0
read_lists() {
    $sudo apt-get update -qq
    lists_read=1
}

# Without package lists (a freshly made system may have none) the release's names are unknown.
compgen -G "/var/lib/apt/lists/*_Packages*" >/dev/null || read_lists

# ---- 32-bit Windows programs under Wine (the i686 suite) ----------------------------------------
# The i386 architecture and wine32 beside the 64-bit Wine; where the kernel runs no 32-bit
# program, qemu's user-mode emulator registered for i386 programs with binfmt_misc. Nothing here
# fails the set-up: without it the i686 suite says why and is skipped. The 64-bit Wine suites
# keep the 64-bit loader and their own prefix.

# A static i386 program of 96 bytes that exits with 42 (exit by int 0x80).
tiny_i386_program='\177ELF\1\1\1\0\0\0\0\0\0\0\0\0\2\0\3\0\1\0\0\0\124\200\4\10\64\0\0\0\0\0\0\0'\
'\0\0\0\0\64\0\40\0\1\0\0\0\0\0\0\0\1\0\0\0\0\0\0\0\0\200\4\10\0\200\4\10\140\0\0\0\140\0\0\0'\
'\5\0\0\0\0\20\0\0\270\1\0\0\0\273\52\0\0\0\315\200'

runs_32bit_programs() {
    local program code=0
    program=$(mktemp)
    printf "$tiny_i386_program" >"$program"
    chmod +x "$program"
    "$program" 2>/dev/null || code=$?
    rm -f "$program"
    [ "$code" -eq 42 ]
}

# qemu's own magic and mask for i386 ELF programs; F opens the emulator once, at registration,
# so that it serves in every mount namespace and chroot.
register_i386_emulator() {
    local binfmt=/proc/sys/fs/binfmt_misc
    [ -e "$binfmt/register" ] || $sudo mount -t binfmt_misc binfmt_misc "$binfmt" || return 1
    [ -e "$binfmt/qemu-i386" ] && $sudo sh -c "echo 1 >$binfmt/qemu-i386" && return 0
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
        | $sudo tee "$binfmt/register" >/dev/null
}

prepare_32bit_wine() {
    [ "$(dpkg --print-architecture)" = amd64 ] || return 0
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        $sudo dpkg --add-architecture i386 && read_lists || return 1
    fi
    if ! runs_32bit_programs; then
        installed qemu-user-static ||
            DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq qemu-user-static \
                >/dev/null || return 1
        register_i386_emulator && runs_32bit_programs || return 1
    fi
    # Installed after the emulator, whose help the packages' own scripts may need.
    if known wine32:i386; then
        packages+=(wine32:i386)
    fi
}

if [ "$full" -eq 1 ] && ! prepare_32bit_wine; then
    echo "note: 32-bit programs cannot run here (i386 architecture, qemu-user-static or" \
         "binfmt_misc): the i686 suite will be skipped" >&2
fi

mapfile -t missing < <(missing_packages)
[ ${#missing[@]} -eq 0 ] && exit 0

# Fresh lists may name a clang major version that stale ones did not.
[ "$lists_read" -eq 1 ] || read_lists
if [ "$full" -eq 1 ] && [ -z "$(clang_major)" ]; then
    echo "the package lists offer no clang package: cannot name its runtime" >&2
    exit 1
fi
mapfile -t missing < <(missing_packages)
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
