#!/usr/bin/env bash
# Builds the libraries the Windows build needs and Debian does not package for MinGW-w64, into a prefix
# (default: build-win-deps in the source folder). Usage: scripts/build-win-deps.sh [PREFIX]
#   GoogleTest  from Debian's /usr/src/googletest (gmock and pthreads off)
#   bzip2       from Debian's own source package, fetched with `apt-get source` under a private apt
#               configuration in a temporary folder (the machine's apt configuration is not touched)
#   libzip      the same way, built with its own CMake build (static, deflate and bzip2 only)
#   libsodium   the same way, with its own configure made by autoreconf (static, the minimal build,
#               which has Ed25519)
#   nlohmann-json  header-only: an include folder that points at /usr/include/nlohmann, and a CMake
#               package file for it (putting all of /usr/include on the MinGW include path would not do)
# zlib comes from the Debian package libz-mingw-w64-dev. Idempotent: what is built already is kept.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
prefix="${1:-$root/build-win-deps}"
mkdir -p "$prefix"
prefix="$(cd "$prefix" && pwd)"
toolchain="$root/cmake/mingw-w64.cmake"
triple=x86_64-w64-mingw32
jobs=$(nproc)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

if [ ! -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "Building GoogleTest for Windows"
  cmake -S /usr/src/googletest -B "$work/gtest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DVTL_WIN_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=ON >/dev/null
  cmake --build "$work/gtest" -j "$jobs" >/dev/null
  cmake --install "$work/gtest" >/dev/null
fi

# Fetches Debian's source package NAME into $work and unpacks its upstream tarball into $work/NAME,
# under a private apt configuration (the machine's apt configuration is not touched).
fetch_source() {  # NAME
  local name=$1 apt_dir="$work/apt"
  if [ ! -d "$apt_dir" ]; then
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    # The same Debian suites the machine uses for binaries, as source entries.
    local codename
    codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
    cat >"$apt_dir/sources.list.d/debian-src.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  fi
  apt_opts=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
            -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
            -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
  [ -f "$apt_dir/updated" ] || { apt-get "${apt_opts[@]}" update -qq && touch "$apt_dir/updated"; }
  (cd "$work" && apt-get "${apt_opts[@]}" source -qq --download-only "$name" >/dev/null)
  local dsc orig
  dsc="$(ls "$work/${name}"_*.dsc | head -n1)"
  orig="$(ls "$work/${name}"_*.orig.tar.* | head -n1)"
  mkdir -p "$work/$name"
  tar -xf "$orig" -C "$work/$name" --strip-components=1
  echo "  from $(basename "$dsc")"
}

if [ ! -f "$prefix/lib/libbz2.a" ]; then
  echo "Building bzip2 for Windows from Debian's source package"
  fetch_source bzip2
  # The library is seven C files; its own makefile builds the command-line programs too, not needed here.
  objs=()
  for c in blocksort huffman crctable randtable compress decompress bzlib; do
    $triple-gcc-posix -O2 -D_FILE_OFFSET_BITS=64 -c "$work/bzip2/$c.c" -o "$work/bzip2/$c.o"
    objs+=("$work/bzip2/$c.o")
  done
  mkdir -p "$prefix/lib" "$prefix/include"
  $triple-ar rcs "$prefix/lib/libbz2.a" "${objs[@]}"
  cp "$work/bzip2/bzlib.h" "$prefix/include/"
fi

if [ ! -f "$prefix/lib/libzip.a" ]; then
  echo "Building libzip for Windows from Debian's source package"
  fetch_source libzip
  # Static, reading and writing ZIP archives with deflate (zlib) and bzip2; no encryption, no other
  # compression methods, none of its programs, tests or manual pages.
  cmake -S "$work/libzip" -B "$work/libzip-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DVTL_WIN_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DENABLE_BZIP2=ON -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_DOC=OFF >/dev/null
  cmake --build "$work/libzip-build" -j "$jobs" >/dev/null
  cmake --install "$work/libzip-build" >/dev/null
fi

if [ ! -f "$prefix/lib/libsodium.a" ]; then
  echo "Building libsodium for Windows from Debian's source package"
  fetch_source libsodium
  # Debian's tarball carries no configure script: autoreconf makes it, as Debian's own build does.
  # Static, the minimal API (signatures, hashing, random bytes; no deprecated constructions), no tests
  # and no hand-tuned assembly; PIE and stack protection are left to the programs that link it.
  (cd "$work/libsodium" && autoreconf -fi >/dev/null 2>&1 &&
    ./configure -q --host=$triple CC=$triple-gcc-posix --prefix="$prefix" --disable-shared --enable-static \
      --enable-minimal --disable-pie --disable-ssp --disable-asm --disable-dependency-tracking >/dev/null &&
    make -s -j "$jobs" -C src/libsodium >/dev/null 2>&1 && make -s -C src/libsodium install >/dev/null)
fi

if [ ! -f "$prefix/share/cmake/nlohmann_json/nlohmann_jsonConfig.cmake" ]; then
  mkdir -p "$prefix/json/include" "$prefix/share/cmake/nlohmann_json"
  ln -sfn /usr/include/nlohmann "$prefix/json/include/nlohmann"
  version="$(dpkg-query -W -f='${Version}' nlohmann-json3-dev | cut -d- -f1)"
  cat >"$prefix/share/cmake/nlohmann_json/nlohmann_jsonConfig.cmake" <<CONFIG
# Header-only JSON library from the Debian package nlohmann-json3-dev, seen through its own folder.
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "$prefix/json/include")
endif()
CONFIG
  cat >"$prefix/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake" <<CONFIG
set(PACKAGE_VERSION "$version")
if(PACKAGE_FIND_VERSION_MAJOR STREQUAL "" OR PACKAGE_FIND_VERSION_MAJOR EQUAL 3)
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
endif()
CONFIG
fi
echo "Windows libraries ready in $prefix"
