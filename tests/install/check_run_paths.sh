#!/usr/bin/env bash
# Every run path (RUNPATH and RPATH) of every ELF file below the folders named:
# each entry absolute or $ORIGIN-based. An empty entry or a relative one is
# taken by the dynamic loader relative to the working directory, so a library
# planted where the program is started would run inside it.
#   tests/install/check_run_paths.sh DIR...
set -euo pipefail
fail=0 checked=0
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  checked=$((checked + 1))
  while IFS= read -r line; do
    paths=$(sed -n 's/.*Library r\(un\)\{0,1\}path: \[\(.*\)\]$/\2/p' <<<"$line")
    # Split on ':' keeping empty fields, the leading and trailing ones too.
    IFS=: read -r -a entries <<<"$paths:"
    for entry in "${entries[@]}"; do
      case $entry in
        /* | '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
        *) echo "run path of ${file}: entry '${entry}' is not absolute ($paths)" >&2; fail=1 ;;
      esac
    done
  done < <(readelf -d "$file" 2>/dev/null | grep -E 'Library r(un)?path:' || true)
done < <(find "$@" -type f \( -perm -u+x -o -name '*.so' -o -name '*.so.*' \) -print0)
[ "$checked" -gt 0 ] || { echo "run paths: no ELF file below $*" >&2; exit 1; }
[ "$fail" -eq 0 ] || exit 1
echo "run paths: $checked ELF files, every entry absolute or \$ORIGIN-based"
