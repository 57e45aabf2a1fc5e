#!/usr/bin/env bash
# Installs, on Debian, what a task needs; does nothing when everything is there already.
#
#   --build     building and running the native tool: a compiler, CMake and Ninja
#   --windows   that, and mingw-w64 for the win32 and win64 presets
#   --package   that, and what scripts/package.sh needs besides (file, dpkg-dev)
#   (none)      building every target and running every test
set -euo pipefail

packages=(cmake ninja-build g++)
case "${1:-}" in
    --build) ;;
    --windows) packages+=(mingw-w64) ;;
    --package) packages+=(mingw-w64 file dpkg-dev) ;;
    "")
        packages+=(make libgtest-dev python3 tmux groff-base mingw-w64 wine wine64 valgrind util-linux
                   mount procps clang libclang-rt-14-dev file dpkg-dev lintian mandoc strace nftables iproute2)
        ;;
    *) echo "usage: $0 [--build|--windows|--package]" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" ||
        missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
