#!/usr/bin/env bash
# Every setting a program or the demo reads from the environment has a row in the README's table
# (the benchmarks' own knobs are not settings of the system).
#   settings_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"
read_by_code=$(
  {
    grep -rhoE --include='*.cpp' --include='*.h' --exclude='*_test.cpp' --exclude='*_fuzz.cpp' \
      --exclude='*test_support*' --exclude-dir=testdata --exclude-dir='build*' --exclude-dir=bench \
      'getenv\("IVL_[A-Z0-9_]+"' . | grep -oE 'IVL_[A-Z0-9_]+'
    grep -hoE '\$\{IVL_[A-Z0-9_]+:-' ironveil w3svc/demo.sh | grep -oE 'IVL_[A-Z0-9_]+'
  } | sort -u)
missing=()
for name in $read_by_code; do
  grep -qE "^\| [^|]*\`$name\`" README.md || missing+=("$name")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "settings read by the code but missing from the README's settings table: ${missing[*]}" >&2
  exit 1
fi
# The settings file shows every setting of the table but the demo's and those our programs set
# ("not for hand use").
in_table=$(grep -E '^\| `IVL_' README.md | grep -v 'not for hand use' |
  grep -oE '^\| `IVL_[A-Z0-9_]+`(, `IVL_[A-Z0-9_]+`)*' | grep -oE 'IVL_[A-Z0-9_]+' | sort -u)
for name in $in_table; do
  [ "$name" = IVL_DEMO_PORT ] && continue
  grep -qE "^#?$name=" dist/ironveil.env || missing+=("$name")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "settings in the README's table but missing from dist/ironveil.env: ${missing[*]}" >&2
  exit 1
fi
echo "README documents: $(echo $read_by_code)"
