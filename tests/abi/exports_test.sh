#!/usr/bin/env bash
# Checks a build's dynamic symbol table: every operation listed in exports.txt is defined and
# exported, and every exported symbol carries the build's own symbol version.
#   exports_test.sh LIBRARY SYMBOL_VERSION EXPORTS_LIST
set -euo pipefail
lib=$1 version=$2 list=$3

table=$(nm -D -C --defined-only "$lib" | cut -d' ' -f3-)
missing=0
while IFS= read -r name; do
  case "$name" in ''|'#'*) continue ;; esac
  if ! grep -qxF "$name@@$version" <<<"$table"; then
    echo "not exported as $version: $name"
    missing=$((missing + 1))
  fi
done <"$list"

# The version's own definition aside, nothing is exported without the version.
unversioned=$(grep -vxF "$version" <<<"$table" | grep -vF "@@$version" || true)
if [ -n "$unversioned" ]; then
  echo "exported without $version:"
  echo "$unversioned" | head -n 20
  missing=$((missing + 1))
fi

checked=$(grep -cvE '^(#|$)' "$list")
if [ "$missing" -ne 0 ]; then
  echo "$lib: $missing problem(s)"
  exit 1
fi
echo "$lib: $checked operations exported as $version"
