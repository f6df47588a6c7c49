#!/usr/bin/env bash
# The Debian packages: builds them (the package preset, cpack --preset deb),
# lists their files, runs lintian (any error fails), then installs them with
# apt-get on this machine, builds the pkg-config and find_package consumers
# against the system's files, checks their answers on a database made with
# the installed tool, and removes the packages again.
#
#   tests/consumer/deb_test.sh        (from scripts/test.sh packages)
#
# Installing needs root: without it the install part is skipped with a note
# (CI runs as root). Packages of quillon installed before the run are left
# in place and the install part is skipped too.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
packages_dir="$root/build/package/packages"
names=(libquillon1 libquillon-dev quillon)

echo "==== packages: build and cpack (build/package)"
cmake --preset package >/dev/null
cmake --build --preset package
rm -rf "$packages_dir"
cpack --preset deb >/dev/null
debs=("$packages_dir"/*.deb)
[ ${#debs[@]} -eq 3 ] || { echo "deb_test.sh: expected 3 packages, got: ${debs[*]}" >&2; exit 1; }

for deb in "${debs[@]}"; do
  echo "==== $(basename "$deb")"
  dpkg-deb -f "$deb" Package Version Depends
  dpkg-deb -c "$deb"
done

# The Sleuth Kit belongs to the tool alone: the library's package never
# depends on it, the tool's does (dpkg-shlibdeps finds it). The tool links
# the library's layers in, so its package does not depend on libquillon1.
for deb in "${debs[@]}"; do
  package="$(dpkg-deb -f "$deb" Package)"
  depends="$(dpkg-deb -f "$deb" Depends)"
  case "$package:$depends" in
    quillon:*libquillon*) echo "deb_test.sh: the tool's package depends on the library's: $depends" >&2; exit 1 ;;
    quillon:*libtsk*) ;;
    quillon:*) echo "deb_test.sh: the tool's package does not depend on The Sleuth Kit: $depends" >&2; exit 1 ;;
    *libtsk*) echo "deb_test.sh: $package depends on The Sleuth Kit: $depends" >&2; exit 1 ;;
  esac
done

# The manual and the licence: the tool's package holds the README, every
# page of docs/ and its pictures, and the changelog, libquillon-dev the
# library's page, and every package a copyright file that grants the MIT
# licence.
echo "==== the manual and the licence in the packages"
for deb in "${debs[@]}"; do
  package="$(dpkg-deb -f "$deb" Package)"
  contents="$(dpkg-deb -c "$deb" | awk '{print $NF}')"
  expected=("./usr/share/doc/$package/copyright")
  case "$package" in
    quillon)
      expected+=(./usr/share/doc/quillon/README.md ./usr/share/doc/quillon/CHANGELOG.md)
      for page in docs/*.md docs/reports/*.png; do expected+=("./usr/share/doc/quillon/$page"); done
      ;;
    libquillon-dev) expected+=(./usr/share/doc/libquillon-dev/library.md) ;;
  esac
  for file in "${expected[@]}"; do
    grep -qxF "$file" <<<"$contents" || { echo "deb_test.sh: $package lacks $file" >&2; exit 1; }
  done
  echo "$package: ${expected[*]}"
done
grep -qx 'License: Expat' packaging/copyright || { echo "deb_test.sh: the copyright file grants no Expat licence" >&2; exit 1; }

# The packaged files: no run path entry that depends on the folder a
# program is started in, and a tool that needs no libquillon.
echo "==== run paths and needed libraries of the packaged files"
unpacked="$(mktemp -d)"
trap 'rm -rf "$unpacked"' EXIT
for deb in "${debs[@]}"; do
  dpkg-deb -x "$deb" "$unpacked"
done
cmake -DREADELF=readelf "-DROOTS=$unpacked" "-DEXPECT=quillon;libquillon.so.1.0.0" \
  -P cmake/QuillonCheckRunPaths.cmake
tool_needs="$(readelf -d "$unpacked/usr/bin/quillon" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')"
case "$tool_needs" in
  *libquillon*) echo "deb_test.sh: /usr/bin/quillon needs the library's package: $tool_needs" >&2; exit 1 ;;
esac
echo "/usr/bin/quillon needs $tool_needs"

echo "==== lintian"
lintian --allow-root --fail-on error "${debs[@]}"
echo "lintian: no errors"

if [ "$(id -u)" -ne 0 ]; then
  echo "deb_test.sh: SKIPPED installing the packages and building against them: that needs root (CI runs as root)"
  exit 0
fi
for name in "${names[@]}"; do
  if dpkg -s "$name" >/dev/null 2>&1; then
    echo "deb_test.sh: SKIPPED installing the packages: $name is installed already, and stays as it is"
    exit 0
  fi
done

work="$(mktemp -d)"
cleanup() {
  echo "==== removing ${names[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "${names[@]}" >/dev/null 2>&1 || true
  rm -rf "$work" "$unpacked"
}
trap cleanup EXIT

echo "==== apt-get install ./*.deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${debs[@]}"

# The installed tool and library from the system's paths alone.
mkdir -p "$work/files"
printf 'a file the database lists\n' >"$work/files/known.txt"
printf 'a file it does not list\n' >"$work/files/unknown.txt"
quillon build -q -o "$work/known.kfix" --package consumer-pkg --tag 42 "$work/files/known.txt"
version="$(quillon --version | awk '{print $NF}')"

check() {
  local language="$1"
  shift
  local expected="quillon $version ($language): found, tag 42, package consumer-pkg; name key found; unknown file not found"
  local got
  got="$("$@" "$work/known.kfix" "$work/files/known.txt" "$work/files/unknown.txt")"
  if [ "$got" != "$expected" ]; then
    echo "deb_test.sh: the $language consumer printed" >&2
    echo "  $got" >&2
    echo "expected" >&2
    echo "  $expected" >&2
    exit 1
  fi
  echo "$got"
}

echo "==== pkg-config consumer against the system's files"
# Under /usr the flags are the system's own, which pkg-config leaves out.
flags="$(pkg-config --cflags --libs quillon | sed 's/ *$//')"
[ "$flags" = "-lquillon" ] || { echo "deb_test.sh: pkg-config gives '$flags', not the system's -lquillon alone" >&2; exit 1; }
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror tests/consumer/consumer.c $(pkg-config --cflags --libs quillon) -o "$work/consumer_c"
check C "$work/consumer_c"

echo "==== find_package consumer against the system's files"
cmake -S tests/consumer/find_package -B "$work/find_package" -G Ninja >/dev/null
cmake --build "$work/find_package" >/dev/null
check C "$work/find_package/consumer_c"
check C++ "$work/find_package/consumer_cpp"
echo "deb_test.sh: the packages install, and programs build and run against them"

# Removed, libquillon1 leaves no state behind (no config-files state: its
# ldconfig runs through dpkg's trigger, not a postrm).
DEBIAN_FRONTEND=noninteractive apt-get remove -y -q "${names[@]}" >/dev/null
for name in "${names[@]}"; do
  state="$(dpkg-query -W -f='${db:Status-Abbrev}' "$name" 2>/dev/null || true)"
  case "$state" in
    ""|un*) ;;
    *) echo "deb_test.sh: $name is left in state '$state' after its removal" >&2; exit 1 ;;
  esac
done
echo "deb_test.sh: removed, the packages leave no state behind"
