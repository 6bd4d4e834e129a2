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
# Every property of the web service's key that the web host reads has a row in the README's
# table of them.
constants=$(grep -oE '(ReadNumber\(service|service\.GetOr\()[, ]*mb::k[A-Za-z]+' w3svc/web_config.cpp |
  grep -oE 'k[A-Za-z]+$' | sort -u)
layout=$(tr '\n' ' ' <platform/metabase/metabase_layout.h)
properties=()
for constant in $constants; do
  name=$(grep -oE "$constant =[[:space:]]*\"[A-Za-z]+\"" <<<"$layout" | grep -oE '"[A-Za-z]+"' | tr -d '"')
  [ -n "$name" ] || { echo "no property name for $constant" >&2; exit 1; }
  properties+=("$name")
done
[ ${#properties[@]} -gt 0 ] || { echo "found no property the web host reads" >&2; exit 1; }
for name in "${properties[@]}"; do
  grep -qE "^\| \`$name\` \|" README.md || missing+=("$name")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "web host properties missing from the README's table: ${missing[*]}" >&2
  exit 1
fi
echo "README documents: $(echo $read_by_code) ${properties[*]}"
