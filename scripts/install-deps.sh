#!/usr/bin/env bash
# Installs, on Debian, what building (--build) or building and testing (default) needs.
# Does nothing when everything is there already.
set -euo pipefail

packages=(cmake ninja-build g++ make)
if [ "${1:-}" != "--build" ]; then
    packages+=(libgtest-dev python3 tmux groff-base mingw-w64 wine wine64 valgrind util-linux mount procps
               clang libclang-rt-14-dev nftables iproute2)
fi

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
