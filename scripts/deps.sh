#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when
# missing, and those named as arguments (a stage's own: clang for fuzzing).
#   scripts/deps.sh [--target] [package ...]   (--target: also the cross
#                    compiler, qemu and debootstrap for scripts/target-test.sh)
set -euo pipefail
pkgs=(build-essential cmake pkg-config git
      libzmq3-dev libcurl4-openssl-dev libcrypt-dev
      libgtest-dev libgmock-dev googletest libssl-dev
      python3 python3-pytest python3-pexpect python3-cryptography
      tmux iproute2 util-linux busybox procps curl openssl)
for a in "$@"; do
  if [ "$a" = "--target" ]; then
    pkgs+=(g++-mipsel-linux-gnu debootstrap)
    # Either of Debian's user-mode emulators will do.
    dpkg-query -W -f='${Status}' qemu-user-static 2>/dev/null | grep -q "install ok installed" \
      || pkgs+=(qemu-user)
  else
    pkgs+=("$a")
  fi
done
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
