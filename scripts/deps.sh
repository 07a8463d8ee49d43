#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, and only those
# that are missing. Safe to run again; never prompts.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libeigen3-dev libtbb-dev libfmt-dev zlib1g-dev liblapacke-dev libopenblas-dev
  libboost-dev libboost-iostreams-dev libboost-serialization-dev libboost-filesystem-dev
  libboost-container-dev
  libopenblas-dev liblapacke-dev libsuitesparse-dev libmetis-dev libmumps-seq-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libgl-dev libcairo2-dev libpng-dev
)
# Extra packages can be asked for by a caller (scripts/bench.sh does).
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
