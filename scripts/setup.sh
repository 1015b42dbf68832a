#!/usr/bin/env bash
# Installs what the build needs on a fresh Debian machine (through sudo when not root).
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    libboost-dev libboost-regex-dev libboost-filesystem-dev libboost-system-dev
    libboost-thread-dev libboost-date-time-dev
    libcurl4-openssl-dev nlohmann-json3-dev libzip-dev python3-pyftpdlib
    libgtest-dev libgmock-dev libbenchmark-dev
    clang-14 libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo_cmd=(sudo)
    fi
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
