#!/usr/bin/env bash
# Every setting a program or the demo reads from the environment has a row in the README's table.
#   settings_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"
read_by_code=$(
  {
    grep -rhoE --include='*.cpp' --include='*.h' --exclude='*_test.cpp' --exclude='*_fuzz.cpp' \
      --exclude='*test_support*' --exclude-dir=testdata --exclude-dir='build*' \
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
# The settings file shows every setting of the table but those set by our programs or the demo.
in_table=$(grep -oE '^\| `IVL_[A-Z0-9_]+`(, `IVL_[A-Z0-9_]+`)*' README.md | grep -oE 'IVL_[A-Z0-9_]+' | sort -u)
not_in_file=(IVL_DEMO_PORT IVL_SERVICE_NAME IVL_SERVICE_LOCK_FD IVL_HOST_INSTANCE_DIR)
for name in $in_table; do
  [[ " ${not_in_file[*]} " == *" $name "* ]] && continue
  grep -qE "^#?$name=" dist/ironveil.env || missing+=("$name")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "settings in the README's table but missing from dist/ironveil.env: ${missing[*]}" >&2
  exit 1
fi
echo "README documents: $(echo $read_by_code)"
