#!/usr/bin/env bash
# The demo as a user runs it: it serves, the commands it prints work as printed, a second demo in
# the same folder is refused (and leaves the first alone), and a stop removes its services.
#   demo_test.sh BUILD_DIR
set -euo pipefail
BUILD=$1
HERE=$(dirname "$(readlink -f "$0")")
WORK=$(mktemp -d "${TMPDIR:-/tmp}/ivl-demo-test.XXXXXX")
# Run as root, the web host's workers change user: they must be able to pass through to the demo.
chmod 755 "$WORK"
DEMO=$WORK/demo
FIRST=
cleanup() {
  if [ -n "$FIRST" ] && kill -0 "$FIRST" 2>/dev/null; then
    kill -TERM "$FIRST" 2>/dev/null || true
    wait "$FIRST" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "demo test: $*" >&2
  echo "--- first demo's output" >&2
  cat "$WORK/first.out" >&2 || true
  exit 1
}
listens() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# A free port the system chooses (bound to port 0 and let go again; perl-base is on every Debian
# system). A port taken between that and the web host's bind means another try on another port.
free_port() {
  perl -MIO::Socket::INET -e \
    'print IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Listen => 1)->sockport'
}
start_demo() {
  PORT=$(free_port) || fail "the system gives no free port"
  export IVL_DEMO_PORT=$PORT IVL_DRAIN_INTERVAL_MS=200
  "$HERE/demo.sh" "$BUILD" "$DEMO" >"$WORK/first.out" 2>&1 &
  FIRST=$!
  for _ in $(seq 1 300); do
    grep -q 'Ctrl-C stops everything' "$WORK/first.out" && return 0
    kill -0 "$FIRST" 2>/dev/null || break
    sleep 0.1
  done
  wait "$FIRST" 2>/dev/null || true
  FIRST=
  return 1
}
for try in 1 2 3; do
  start_demo && break
  cat "$WORK/first.out" "$DEMO"/services/*.log >"$WORK/earlier.out" 2>/dev/null || true
  # Only a port that another test took meanwhile earns another try.
  if [ $try -eq 3 ] || ! grep -qE 'Address already in use|something already listens' "$WORK/earlier.out"; then
    fail "the demo did not get ready: $(cat "$WORK/earlier.out")"
  fi
done
listens "$PORT" || fail "the demo does not serve 127.0.0.1:$PORT"
# Run as root, the workers serve without it.
if [ "$(id -u)" -eq 0 ]; then
  workers=$(pgrep -f -x -- "$DEMO/program/w3svc --worker .*" || true)
  [ -n "$workers" ] || fail "no worker of the demo's web host runs"
  for pid in $workers; do
    ids=$(awk '/^Uid:/ { print ($2 && $3 && $4 && $5) ? "user" : "root" }' "/proc/$pid/status")
    [ "$ids" = user ] || fail "worker $pid runs as root"
  done
fi

# The ivl-svc commands it prints work as printed in a shell that has none of its settings.
settings=$(grep -m1 -E '^  export IVL_' "$WORK/first.out") || fail "the demo prints no settings"
folder=$(grep -m1 -E '^  cd ' "$WORK/first.out") || fail "the demo prints no program folder"
mapfile -t printed < <(grep -E '^  \./ivl-svc (list|query)' "$WORK/first.out")
[ ${#printed[@]} -ge 2 ] || fail "the demo prints no ivl-svc commands"
as_printed() {
  env -u IVL_RUNTIME_DIR -u IVL_SERVICE_DIR -u IVL_METABASE -u IVL_DRAIN_INTERVAL_MS \
    bash -c "$settings; $folder; $1" 2>&1
}
for command in "${printed[@]}"; do
  out=$(as_printed "$command") || fail "printed command failed: $command: $out"
  grep -q 'W3SVC.*running' <<<"$out" || fail "printed command does not see the web host: $command: $out"
done

# A second demo in the same folder is refused and leaves the first serving.
set +e
second=$("$HERE/demo.sh" "$BUILD" "$DEMO" 2>&1)
rc=$?
set -e
[ $rc -ne 0 ] || fail "a second demo in the same folder was not refused"
grep -q "another demo is running in $DEMO (pid $FIRST)" <<<"$second" || fail "unclear refusal: $second"
kill -0 "$FIRST" 2>/dev/null || fail "the second demo stopped the first"
listens "$PORT" || fail "the first demo no longer serves after the second was refused"
as_printed "./ivl-svc query W3SVC" | grep -q running ||
  fail "the web host is no longer running after the second demo"

# The printed switch to monitor mode and restart work: an attack is reported, not blocked.
status() {
  exec 3<>"/dev/tcp/127.0.0.1/$PORT"
  printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' "$1" >&3
  head -c 12 <&3
  exec 3<&-
}
[ "$(status '/index.htm?x=cmd.exe')" = "HTTP/1.1 404" ] || fail "the demo does not block an attack"
# ... and its record reaches the attack log the demo names.
for _ in $(seq 1 100); do grep -q 'C04' "$DEMO/program/IVLTransDBFile.db" 2>/dev/null && break; sleep 0.1; done
grep -q 'C04' "$DEMO/program/IVLTransDBFile.db" || fail "the attack never reached IVLTransDBFile.db"
for pattern in '^  \./ivl-protect-site .*--monitor' '^  \./ivl-svc stop W3SVC && '; do
  command=$(grep -m1 -E "$pattern" "$WORK/first.out") || fail "the demo prints no line like $pattern"
  out=$(as_printed "$command") || fail "printed command failed: $command: $out"
done
for _ in $(seq 1 100); do listens "$PORT" && break; sleep 0.05; done
got=$(status '/index.htm?x=cmd.exe')
[ "$got" = "HTTP/1.1 200" ] || fail "monitor mode, as printed, still blocks: $got"

# A stop removes the services and frees the folder for the next demo.
kill -TERM "$FIRST"
wait "$FIRST" || true
FIRST=
for _ in $(seq 1 100); do listens "$PORT" || break; sleep 0.05; done
listens "$PORT" && fail "the web host still serves after the demo stopped"
# Registry entries are "<name>.service"; the services' logs ("<name>.log") stay for reading.
left=$(ls "$DEMO/services" 2>/dev/null | grep '\.service$' || true)
[ -z "$left" ] || fail "services left installed: $left"
flock -n "$DEMO/.ironveil-demo.lock" true || fail "the demo's lock is still held"
echo "demo test: one demo per folder, printed commands work, stop cleans up"
