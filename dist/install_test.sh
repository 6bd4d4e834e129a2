#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks the program folder it lays out, and the unit.
#   install_test.sh CMAKE BUILD_DIR DELIVERABLE_FILE...
set -euo pipefail
CMAKE=$1 BUILD=$2
shift 2
PREFIX=$(mktemp -d "${TMPDIR:-/tmp}/ivl-install.XXXXXX")
trap 'rm -rf "$PREFIX"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

"$CMAKE" --install "$BUILD" --prefix "$PREFIX" >/dev/null || fail "cmake --install failed"

# Every deliverable, and beside the filter its block page and language files.
for f in "$@"; do
  [ -f "$PREFIX/$f" ] || fail "$f is not in the program folder"
  [[ $f == *.so ]] || [ -x "$PREFIX/$f" ] || fail "$f is not executable in the program folder"
done
for f in Tavrel.html Language/LangMapISAPI.xml Language/English.xml Language/TraditionalChinese.xml \
         systemd/ironveil@.service systemd/ironveil.env logrotate/ironveil; do
  [ -f "$PREFIX/$f" ] || fail "$f is not in the program folder"
done
# The console's language files go into the same Language folder.
if [[ " $* " == *" IVLCC "* ]]; then
  for f in Language/LangMap.xml Language/Console_English.xml Language/Console_Chinese.xml; do
    [ -f "$PREFIX/$f" ] || fail "$f is not in the program folder"
  done
fi
# Nothing of the build's own: no tests, test programs, libraries, headers.
stray=$(cd "$PREFIX" && find . -type f \( -name '*_test*' -o -name '*_tests' -o -name '*.a' \
          -o -name '*.h' -o -name '*test_filter*' -o -name '*refusing_filter*' -o -name 'ivl_test_*' \
          -o -name '*.cmake' -o -name '*_bench' -o -name '*_fuzz' \))
[ -z "$stray" ] || fail "installed what the program folder must not hold: $stray"
# The installed programs run from there (the filter is a library the web host loads).
usage=$("$PREFIX/ivl-svc" 2>&1 || true)
[[ $usage == "usage: ivl-svc"* ]] || fail "the installed ivl-svc does not run: $usage"

# The unit starts the registered service through the installed ivl-svc.
UNIT=$PREFIX/systemd/ironveil@.service
grep -qx "ExecStart=$PREFIX/ivl-svc supervise %i" "$UNIT" || fail "the unit does not run the service under $PREFIX/ivl-svc supervise"
grep -qx "Type=simple" "$UNIT" || fail "the unit does not follow the supervising process"
grep -qx "ExecStop=-$PREFIX/ivl-svc stop %i" "$UNIT" || fail "the unit does not stop through ivl-svc"
grep -q '^EnvironmentFile=-/' "$UNIT" || fail "the unit reads no settings file"
grep -qx 'LimitNOFILE=65536' "$UNIT" || fail "the unit leaves the open-file limit at its default"
if command -v systemd-analyze >/dev/null; then
  # An instance is what systemd loads; any complaint about our unit is a failure.
  out=$(cd "$PREFIX/systemd" && systemd-analyze verify "$PREFIX/systemd/ironveil@IronveilAgency.service" 2>&1) ||
    fail "systemd-analyze verify: $out"
  if grep -q 'ironveil@' <<<"$out"; then fail "systemd-analyze verify: $out"; fi
else
  # No systemd here: sections and KEY=value lines only, absolute commands that exist.
  while IFS= read -r line; do
    case $line in
      ''|'#'*|'[Unit]'|'[Service]'|'[Install]') ;;
      Exec*=*)
        cmd=${line#*=}; cmd=${cmd#-}; cmd=${cmd%% *}
        [ -x "$cmd" ] || fail "the unit's command $cmd is not executable" ;;
      [A-Za-z]*=*) ;;
      *) fail "the unit has a line systemd cannot read: $line" ;;
    esac
  done <"$UNIT"
fi

# The settings file is KEY=value lines and comments, as both systemd and a shell read it.
while IFS= read -r line; do
  case $line in
    ''|'#'*|IVL_[A-Z_]*=*) ;;
    *) fail "ironveil.env has a line that is not a setting: $line" ;;
  esac
done <"$PREFIX/systemd/ironveil.env"

# The log rotation covers the service folder's logs, and a log that a service keeps open for
# appending goes on at the start of the emptied file after a rotation, nothing lost.
ROTATE=$PREFIX/logrotate/ironveil
grep -qx '/var/lib/ironveil/services/\*\.log {' "$ROTATE" || fail "the log rotation does not name the service folder"
LOGROTATE=$(command -v logrotate || echo /usr/sbin/logrotate)
if [ -x "$LOGROTATE" ]; then
  logs=$PREFIX/rotated
  mkdir -m 755 "$logs"
  sed "s|^/var/lib/ironveil/services/|$logs/|" "$ROTATE" >"$PREFIX/rotate.conf"
  exec 7>>"$logs/w3svc.log"
  echo before >&7
  out=$("$LOGROTATE" -f -s "$PREFIX/rotate.state" "$PREFIX/rotate.conf" 2>&1) || fail "logrotate: $out"
  echo after >&7
  exec 7>&-
  [ "$(cat "$logs/w3svc.log.1" 2>/dev/null)" = before ] || fail "the rotated log does not hold the old lines"
  [ "$(cat "$logs/w3svc.log")" = after ] || fail "the service's next line is not at the start of its log"
fi
echo "install test: program folder, unit and log rotation are in order"
