#!/usr/bin/env bash
# Builds what the demonstration runs (the demo preset: libquillon.so and the
# tool, in build/demo, without tests or the Windows tree) and shows what
# quillon is for: a database is made from a sample tree of known files, then
# a second tree that holds some of the same files, some renamed, some
# changed and some new is scanned against it; a listing with digests is
# written, and an audit against it catches a change.
#
#   scripts/demo.sh              build, then run the demonstration in a
#                                temporary directory, removed at the end
#   scripts/demo.sh --keep DIR   the same in DIR, which is kept (made when
#                                missing; it must be empty otherwise)
#
# Missing Debian packages are installed when run as root; otherwise the
# script names them and stops.
set -euo pipefail

keep=""
while [ "$#" -gt 0 ]; do
  case "$1" in
    --keep)
      [ "$#" -ge 2 ] || { echo "demo: --keep needs a directory" >&2; exit 2; }
      keep="$2"
      shift 2
      ;;
    -h|--help) sed -n '2,15p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo: unknown argument '$1' (scripts/demo.sh [--keep DIR])" >&2; exit 2 ;;
  esac
done
if [ -n "$keep" ]; then
  mkdir -p "$keep"
  keep="$(cd "$keep" && pwd)"
  if [ -n "$(ls -A "$keep")" ]; then
    echo "demo: $keep is not empty" >&2
    exit 2
  fi
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

packages=(cmake ninja-build g++ libcli11-dev nlohmann-json3-dev libtsk-dev libssl-dev)
. "$root/scripts/packages.sh"
require_packages demo "${packages[@]}"

echo "== Building the library and the tool (cmake --preset demo)"
cmake --preset demo >/dev/null
cmake --build --preset demo

quillon=build/demo/tool/quillon
if [ ! -x "$quillon" ]; then
  echo "demo: the build made no quillon executable" >&2
  exit 2
fi
quillon="$(pwd)/$quillon"

echo
echo "== The tool: $quillon"
if [ -n "$keep" ]; then
  work="$keep"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-demo.XXXXXX")
  trap 'rm -rf "$work"' EXIT INT TERM
fi

# ---- The known files: the project's build outputs, Windows executables
# where the machine has some, and a few small files.
known="$work/known"
mkdir -p "$known/build" "$known/windows" "$known/docs/release notes"
for file in build/demo/frame/libquillon.so "$quillon" build/demo/writer/libquillon_writer.a; do
  [ -f "$file" ] && cp "$file" "$known/build/"
done
for file in /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll /usr/x86_64-w64-mingw32/lib/zlib1.dll \
            /usr/lib/x86_64-linux-gnu/wine/x86_64-windows/notepad.exe \
            /usr/lib/x86_64-linux-gnu/wine/x86_64-windows/winver.exe \
            build/windows/frame/quillon.dll build/windows/frame/quillon.exe; do
  [ -f "$file" ] && cp "$file" "$known/windows/"
done
printf 'quillon sample configuration\nthreads = 4\n' > "$known/docs/settings.ini"
printf 'Known files are recognised by content or by name and size.\n' > "$known/docs/release notes/read me.txt"
accented=$(printf 'r\303\251sum\303\251.txt')
printf 'Caf\303\251 cr\303\250me, na\303\257ve r\303\251sum\303\251.\n' > "$known/docs/$accented"
cp README.md "$known/docs/README.md"

db="$work/known.kfix"
echo
echo "== quillon build -o known.kfix --package quillon-build --tag 1 build windows --package docs --tag 2 docs"
"$quillon" build -o "$db" --package quillon-build --tag 1 "$known/build" "$known/windows" \
  --package docs --tag 2 "$known/docs"

echo
echo "== quillon info known.kfix"
"$quillon" info "$db"
echo
echo "== quillon verify known.kfix"
"$quillon" verify "$db"

# ---- The tree to examine.
scan="$work/to-check"
mkdir -p "$scan/bin" "$scan/notes"
cp "$known/build/libquillon.so" "$scan/bin/"                            # the same file
cp "$known/docs/settings.ini" "$scan/bin/app.conf"                       # renamed
cp "$known/docs/$accented" "$scan/notes/"                                # the same, non-ASCII name
sed 's/threads = 4/threads = 8/' "$known/docs/settings.ini" > "$scan/notes/settings.ini"  # changed, same size
printf 'Known files are recognised by content only.\n' > "$scan/notes/read me.txt"        # changed, other size
printf 'a file nobody has seen\n' > "$scan/notes/new file.txt"           # new
for file in "$known"/windows/*; do                                         # executables, one renamed
  [ -f "$file" ] || continue
  cp "$file" "$scan/bin/"
done
if [ -f "$known/windows/notepad.exe" ]; then mv "$scan/bin/notepad.exe" "$scan/bin/editor.exe"; fi
if [ -f "$known/windows/quillon.exe" ]; then mv "$scan/bin/quillon.exe" "$scan/bin/lookup tool.exe"; fi
cp "$quillon" "$scan/bin/"
printf 'x' >> "$scan/bin/quillon"                                          # a large file, changed

echo
echo "== quillon scan known.kfix to-check"
echo "   (status, tag, package, path; the summary goes to standard error)"
(cd "$work" && "$quillon" scan known.kfix to-check)

echo
echo "== quillon scan known.kfix to-check --unknown --json"
(cd "$work" && "$quillon" scan known.kfix to-check --unknown --json --quiet)

echo
echo "'content' means the content hash is listed, 'name' only the name and size."
echo "A match means recognised, not trustworthy: see \"What a match means\" in README.md."

echo
echo "== quillon hash --digest sha256 to-check/notes/*   (whole-file digests, as sha256sum writes them)"
(cd "$work" && "$quillon" hash --digest sha256 to-check/notes/*)

echo
echo "== quillon hash --listing to-check > to-check.list; then a file changes and one is removed"
(cd "$work" && "$quillon" hash --listing to-check > to-check.list)
printf 'threads = 16\n' > "$scan/notes/settings.ini"
rm "$scan/notes/new file.txt"
echo
echo "== quillon audit to-check.list to-check --changed   (exit 1: the tree is not as listed)"
status=0
(cd "$work" && "$quillon" audit to-check.list to-check --changed) || status=$?
[ "$status" -eq 1 ] || { echo "demo: audit exited $status, not 1" >&2; exit 2; }
echo
echo "The tool is $quillon"
if [ -n "$keep" ]; then
  echo "The database and both trees are kept in $work"
fi
