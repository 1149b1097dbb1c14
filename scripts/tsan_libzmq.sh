#!/usr/bin/env bash
# Builds Debian's own libzmq (source package zeromq3, the version the machine
# has installed) with ThreadSanitizer, so that its hand-offs between threads
# are seen by the race detector instead of looking like races in our code.
# The source comes through a private apt configuration: the machine's own
# sources and lists stay as they are. The result is cached outside the build
# trees and reused while the installed version stays the same.
#
#   scripts/tsan_libzmq.sh            prints the directory of the instrumented libzmq.so.5
#
# ZOR_CACHE_DIR (default ~/.cache/zor) holds the cache.
set -euo pipefail
cache=${ZOR_CACHE_DIR:-${HOME:-/root}/.cache/zor}
version=$(dpkg-query -W -f='${Version}' libzmq5)
out=$cache/libzmq-tsan-$version
if [ -f "$out/lib/libzmq.so.5" ]; then
  echo "$out/lib"
  exit 0
fi

"$(dirname "$0")/deps.sh" dpkg-dev >&2

apt_dir=$cache/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial"
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
echo "deb-src http://deb.debian.org/debian $codename main" >"$apt_dir/sources.list"
apt_opts=(-o Dir::Etc::sourcelist="$apt_dir/sources.list" -o Dir::Etc::sourceparts=-
          -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir"
          -o APT::Get::List-Cleanup=0)
apt-get "${apt_opts[@]}" -qq update >&2

work=$(mktemp -d "$cache/libzmq-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get "${apt_opts[@]}" -qq source --download-only "zeromq3=$version" >&2 &&
   dpkg-source -x --no-check ./*.dsc src >&2)

flags="-fsanitize=thread -g -O1"
cmake -S "$work/src" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread \
  -DCMAKE_INSTALL_PREFIX="$work/install" -DCMAKE_INSTALL_LIBDIR=lib \
  -DBUILD_TESTS=OFF -DBUILD_STATIC=OFF -DWITH_PERF_TOOL=OFF -DWITH_DOCS=OFF \
  -DWITH_LIBSODIUM=OFF -DENABLE_CURVE=OFF -DENABLE_DRAFTS=OFF >&2
cmake --build "$work/build" -j"${ZOR_JOBS:-$(nproc)}" >&2
cmake --install "$work/build" >&2
rm -rf "$out.tmp"
mkdir -p "$out.tmp"
cp -a "$work/install/lib" "$out.tmp/"
mv "$out.tmp" "$out"
echo "$out/lib"
