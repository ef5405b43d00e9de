#!/usr/bin/env bash
# Fails when a C or C++ file of the repository is not in the format of .clang-format,
# naming each one; tables that read better as rows sit between "clang-format off/on".
# The tree is held to one major version of clang-format (Debian 12's); another
# version may format the same file differently, which is said as such.
# It fails, too, when it cannot check: no clang-format, or no file found.
#   scripts/check_format.sh
set -euo pipefail
cd "$(dirname "$0")/.."
held_major=14

command -v clang-format >/dev/null || { echo "check_format: clang-format missing (run scripts/setup.sh test)" >&2; exit 1; }
version=$(clang-format --version | sed -n 's/.*clang-format version \([0-9][0-9.]*\).*/\1/p')
major=${version%%.*}
[ -n "$major" ] || { echo "check_format: cannot read clang-format's version: $(clang-format --version)" >&2; exit 1; }

# The repository's files; without git (or outside a clone), the tree's own,
# build folders left out as .gitignore leaves them.
if command -v git >/dev/null && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path './build*' -prune -o -path './.git' -prune -o -type f \
    \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | sort)
fi
[ ${#files[@]} -gt 0 ] || { echo "check_format: no C or C++ file found to check" >&2; exit 1; }

unformatted=()
for file in "${files[@]}"; do
  [ -f "$file" ] || continue
  clang-format --dry-run -Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done
if [ ${#unformatted[@]} -eq 0 ]; then
  echo "check_format: ${#files[@]} files in the format of clang-format $version"
  exit 0
fi
if [ "$major" != "$held_major" ]; then
  echo "check_format: clang-format $version formats ${#unformatted[@]} of ${#files[@]} files differently;" \
    "the tree is held to clang-format $held_major (Debian 12's): check it with that version" >&2
  exit 1
fi
echo "Not formatted by clang-format $version (clang-format -i FILE):" >&2
printf '  %s\n' "${unformatted[@]}" >&2
exit 1
