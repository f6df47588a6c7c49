#!/usr/bin/env bash
# Checks the C++ sources against .clang-format without changing them.
#
#   scripts/check_format.sh [file...]
#
# Without arguments it checks every .cpp and .h file that git tracks (or,
# outside a git checkout, every one below the project root except build/).
# Exit status 0 when every file is formatted, 1 with the names of the files
# that clang-format would change, 2 when clang-format is missing (installed
# with apt-get when run as root). To see what would change in a file:
#   clang-format --style=file FILE | diff -u FILE -
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root" || exit 2

. "$root/scripts/packages.sh"
require_packages check_format.sh clang-format

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
  else
    mapfile -t files < <(find . -path ./build -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | sort)
  fi
fi

differ=()
for file in "${files[@]}"; do
  if [ ! -f "$file" ]; then
    echo "check_format.sh: no file $file" >&2
    exit 2
  fi
  if ! clang-format --style=file "$file" | cmp -s - "$file"; then
    differ+=("$file")
  fi
done

if [ ${#differ[@]} -ne 0 ]; then
  echo "check_format.sh: ${#differ[@]} of ${#files[@]} files differ from .clang-format:" >&2
  printf '  %s\n' "${differ[@]}" >&2
  exit 1
fi
echo "check_format.sh: all ${#files[@]} files follow .clang-format"
