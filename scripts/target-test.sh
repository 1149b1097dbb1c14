#!/usr/bin/env bash
# One command: the device build and its tests.
#   scripts/target-test.sh [build-dir]          (default build-mipsel/)
# ZOR_TARGET_CACHE (default /var/cache/zor-target) holds the roots,
# ZOR_TARGET_MIRROR names the Debian mirror, ZOR_JOBS the parallel jobs.
# Makes a mipsel root from Debian's packages (cached outside the build tree,
# keyed by its package list), cross-builds everything for MIPS32 little-endian
# with Debian's g++-mipsel-linux-gnu, runs the unit tests under qemu-mipsel and
# the process-level tests against the mipsel programs in the device sandbox.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-mipsel}
cache=${ZOR_TARGET_CACHE:-/var/cache/zor-target}
mirror=${ZOR_TARGET_MIRROR:-http://deb.debian.org/debian}
suite=bookworm
arch=mipsel
jobs=${ZOR_JOBS:-$(nproc)}

# What the programs and the unit tests link against and run with; debootstrap
# adds what these depend on.
pkgs=(libzmq3-dev libcurl4-openssl-dev libcrypt-dev libssl-dev libatomic1
      libgtest-dev libgmock-dev)

# Process-level tests (ctest names) that cannot hold under emulation, each as
# "name: reason"; none at present.
excluded=()

step_start=0
step() { step_start=$(date +%s); echo "== $*"; }
step_done() { echo "== done in $(( $(date +%s) - step_start )) s"; }

"$here/scripts/deps.sh" --target

# ---------------------------------------------------------------- the mipsel root
# Bump the recipe number when the way the root is made changes.
key=$(printf '%s\n' "recipe 1" "$suite" "$arch" "${pkgs[@]}" | sha256sum | cut -c1-16)
root=$cache/$suite-$arch-$key
if [ ! -e "$root/.complete" ]; then
  step "mipsel root: $suite with ${pkgs[*]} into $root"
  mkdir -p "$cache"
  rm -rf "$root.new"
  inc=$(IFS=,; echo "${pkgs[*]}")
  # --foreign only downloads and unpacks, nothing of the target runs on the host.
  debootstrap --foreign --arch="$arch" --variant=minbase --include="$inc" \
    "$suite" "$root.new/sysroot" "$mirror" >"$root.new.log" 2>&1 \
    || { tail -20 "$root.new.log"; exit 1; }
  for deb in "$root.new"/sysroot/var/cache/apt/archives/*.deb; do
    dpkg-deb -x "$deb" "$root.new/sysroot"
  done
  rm -f "$root.new"/sysroot/var/cache/apt/archives/*.deb
  # qemu looks a program's paths up in the root it is given first: that root
  # holds the loader and the libraries only, so /dev (the ptys), /etc, /tmp,
  # /run and /home stay the sandbox's.
  rm -rf "$root.new/sysroot/dev"
  mkdir -p "$root.new/qemu/usr"
  ln -s ../sysroot/lib "$root.new/qemu/lib"
  ln -s ../../sysroot/usr/lib "$root.new/qemu/usr/lib"
  mv "$root.new.log" "$root.new/debootstrap.log"
  touch "$root.new/.complete"
  rm -rf "$cache/$suite-$arch"-????????????????   # roots of older package lists
  mv "$root.new" "$root"
  step_done
else
  echo "== mipsel root: cached in $root"
fi

# ---------------------------------------------------------------- build and tests
qemu=$(command -v qemu-mipsel || command -v qemu-mipsel-static) \
  || { echo "no qemu-mipsel (Debian qemu-user or qemu-user-static)"; exit 1; }

step "cross build into $build"
# Configured afresh every time: cached library look-ups would otherwise keep
# naming the root of an older package list, which is gone, and a second
# configure on top of a first one moves a library's include flags, so that
# most objects would be compiled again for nothing.
cmake --fresh -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mipsel-linux-gnu.cmake" -DZOR_TARGET_ROOT="$root/sysroot" \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=$qemu;-L;$root/qemu" >/dev/null
cmake --build "$build" -j"$jobs"
step_done

step "unit tests under $(basename "$qemu")"
ctest --test-dir "$build" -j"$jobs" --output-on-failure -L unit
step_done

step "process-level tests against the mipsel programs"
skip=()
if ((${#excluded[@]})); then
  skip=(-E "$(IFS='|'; echo "${excluded[*]%%:*}")")
fi
ctest --test-dir "$build" -j"$jobs" --output-on-failure -L system "${skip[@]}"
step_done
