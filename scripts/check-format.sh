#!/bin/sh
# Fails when a C++ source of the project does not follow .clang-format.
set -eu
CLANG_FORMAT=${1:-clang-format}
files=$(git ls-files '*.cpp' '*.h' 2>/dev/null || find src VellamoxKitWx tests tools bench -name '*.cpp' -o -name '*.h')
[ -n "$files" ] || exit 0
# shellcheck disable=SC2086
exec "$CLANG_FORMAT" --dry-run -Werror $files
