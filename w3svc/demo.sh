#!/usr/bin/env bash
# The protected demo: lays out a program folder as the installer would, installs the web host
# (service "W3SVC") and the log-drain service ("IronveilAgency") in a service registry of its
# own, and serves a small site "1" on 127.0.0.1:8080 with the filter CV_VORNEX in protect mode.
# Ctrl-C stops and removes everything it started. Works without root: every folder (program,
# runtime objects, registry) lies under the demo folder. One demo per folder: a second one in the
# same folder is refused while the first runs (it holds a lock on a file there). Started as root,
# the web host's workers run as the user the host gives them (IVL_USER: ironveil, else nobody): the
# demo's files must be readable by it (root's default demo folder is /var/lib/ironveil/demo, as
# root's home is closed to it), and without a group ironveil or IVL_GROUP the demo's objects take
# that user's own group.
#   w3svc/demo.sh BUILD_DIR [DEMO_DIR]
# DEMO_DIR defaults to $XDG_CACHE_HOME/ironveil-demo (~/.cache/ironveil-demo), or to a new
# private folder under /tmp when there is no writable home (a system user such as nobody).
# env: IVL_DEMO_PORT (8080), IVL_DRAIN_INTERVAL_MS (the service's interval; demo default 5000)
set -euo pipefail
BUILD=$(readlink -f "${1:?usage: demo.sh BUILD_DIR [DEMO_DIR]}")
PORT=${IVL_DEMO_PORT:-8080}
export IVL_DRAIN_INTERVAL_MS=${IVL_DRAIN_INTERVAL_MS:-5000}
MARK=.ironveil-demo  # marks a folder named on the command line as ours, so a later run may wipe it

# Who the web host's workers become: nobody else than the host when it is not started as root.
WORKER_UID= WORKER_GID=
if [ "$(id -u)" -eq 0 ]; then
  umask 022
  worker=${IVL_USER:-}
  if [ -z "$worker" ]; then
    worker=nobody
    getent passwd ironveil >/dev/null && worker=ironveil
  fi
  WORKER_UID=$(id -u "$worker") || { echo "demo: IVL_USER names no user: $worker" >&2; exit 1; }
  if [ "$WORKER_UID" -eq 0 ]; then
    WORKER_UID=
  else
    if [ -z "${IVL_GROUP:-}" ] && ! getent group ironveil >/dev/null; then
      IVL_GROUP=$(id -gn "$worker")
      export IVL_GROUP
    fi
    WORKER_GID=$(getent group "${IVL_GROUP:-ironveil}" | cut -d: -f3)
    [ -n "$WORKER_GID" ] || WORKER_GID=${IVL_GROUP}
  fi
fi
# Whether the workers can read every path given.
workers_reach() {
  [ -z "$WORKER_UID" ] && return 0
  setpriv --reuid="$WORKER_UID" --regid="$WORKER_GID" --clear-groups -- \
    sh -c 'for p; do [ -r "$p" ] || exit 1; done' sh "$@"
}

for f in bin/w3svc bin/IronveilService bin/ivl-svc bin/ivl-protect-site filter/CV_VORNEX.so filter/Tavrel.html; do
  [ -e "$BUILD/$f" ] || { echo "demo: $BUILD/$f is missing (build first)" >&2; exit 1; }
done

if [ -n "${2:-}" ]; then
  DEMO=$2
  mkdir -p "$DEMO"
  # Never wipe a folder that holds something else.
  if [ ! -e "$DEMO/$MARK" ] && [ -n "$(ls -A "$DEMO")" ]; then
    echo "demo: $DEMO is neither empty nor an earlier demo folder; name an empty or new one" >&2
    exit 1
  fi
  touch "$DEMO/$MARK"
elif [ -n "$WORKER_UID" ]; then
  # Root's home is no place the workers can read.
  DEMO=/var/lib/ironveil/demo
  mkdir -p "$DEMO"
else
  DEMO=${XDG_CACHE_HOME:-${HOME:-/nonexistent}/.cache}/ironveil-demo
  if ! mkdir -p "$DEMO" 2>/dev/null || [ ! -w "$DEMO" ]; then
    DEMO=$(mktemp -d "${TMPDIR:-/tmp}/ironveil-demo.XXXXXX")
  fi
fi
DEMO=$(readlink -f "$DEMO")

# Held for the demo's life (the services it starts do not inherit it); a second demo here would
# uninstall this one's services and wipe its program folder.
LOCK=$DEMO/.ironveil-demo.lock
exec 9<>"$LOCK"
if ! flock -n 9; then
  echo "demo: another demo is running in $DEMO (pid $(cat "$LOCK" 2>/dev/null || echo unknown))." >&2
  echo "demo: stop it first (Ctrl-C where it runs), or start this one in another folder:" \
       "IVL_DEMO_PORT=PORT ./ironveil run DIR" >&2
  exit 1
fi
truncate -s 0 "$LOCK"
echo $$ >"$LOCK"

PROGRAM=$DEMO/program
SITE=$DEMO/site
export IVL_RUNTIME_DIR=$DEMO/run
export IVL_SERVICE_DIR=$DEMO/services
export IVL_METABASE=$DEMO/MetaBase.xml
SVC=$PROGRAM/ivl-svc
# The services' control sockets lie in the runtime folder, and a socket's path is short.
RUNTIME_TMP=
if [ ${#IVL_RUNTIME_DIR} -gt 70 ]; then
  RUNTIME_TMP=$(mktemp -d "${TMPDIR:-/tmp}/ivl-run.XXXXXX")
  IVL_RUNTIME_DIR=$RUNTIME_TMP
fi

# Services that an earlier demo here left running (it was killed before it could stop them).
if [ -d "$IVL_SERVICE_DIR" ]; then
  "$BUILD/bin/ivl-svc" uninstall W3SVC >/dev/null 2>&1 || true
  "$BUILD/bin/ivl-svc" uninstall IronveilAgency >/dev/null 2>&1 || true
fi
if (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; then
  echo "demo: something already listens on 127.0.0.1:$PORT; stop it or set IVL_DEMO_PORT" >&2
  exit 1
fi

# A fresh layout each time: the program folder as installed, the site, the runtime folders.
rm -rf "$PROGRAM" "$DEMO/run" "$IVL_SERVICE_DIR"
mkdir -p "$PROGRAM" "$SITE" "$IVL_RUNTIME_DIR" "$IVL_SERVICE_DIR"
if [ -n "$WORKER_UID" ]; then
  # The objects' group opens the runtime objects, the workers among them.
  chgrp "$WORKER_GID" "$IVL_RUNTIME_DIR"
  chmod 770 "$IVL_RUNTIME_DIR"
else
  chmod 700 "$IVL_RUNTIME_DIR"
fi
cp "$BUILD/filter/CV_VORNEX.so" "$BUILD/filter/Tavrel.html" "$PROGRAM/"
cp -r "$BUILD/filter/Language" "$PROGRAM/"
cp "$BUILD/bin/w3svc" "$BUILD/bin/IronveilService" "$BUILD/bin/ivl-svc" "$BUILD/bin/ivl-protect-site" "$PROGRAM/"
if [ ! -e "$SITE/index.htm" ]; then
  cat > "$SITE/index.htm" <<'HTML'
<!DOCTYPE html>
<html><head><title>Ironveil demo</title></head>
<body><h1>Protected demo site</h1><p>This page came through the filter.</p></body></html>
HTML
fi

# Site "1" on 127.0.0.1:PORT with the filter, and "config.dat" with the default rules, the site
# enabled in protect mode and its folder as lock folder.
rm -f "$IVL_METABASE"
"$PROGRAM/ivl-protect-site" --metabase "$IVL_METABASE" --site 1 --binding "127.0.0.1:$PORT:" \
  --root "$SITE" --filter "$PROGRAM/CV_VORNEX.so"
"$PROGRAM/ivl-protect-site" --config "$PROGRAM/config.dat" --site 1 --lock "$SITE"
if ! workers_reach "$PROGRAM/CV_VORNEX.so" "$PROGRAM/Tavrel.html" "$PROGRAM/Language/LangMapISAPI.xml" \
     "$PROGRAM/config.dat" "$SITE/index.htm" "$IVL_RUNTIME_DIR/."; then
  echo "demo: the web host's workers run as uid $WORKER_UID, which cannot read the demo's files" \
       "under $DEMO (a folder above it is closed to others); name a folder they can reach," \
       "e.g. ./ironveil run /var/lib/ironveil/demo" >&2
  exit 1
fi

cleanup() {
  trap - EXIT
  echo
  echo "== stopping"
  if [ -n "${CONSOLE_PID:-}" ]; then kill "$CONSOLE_PID" 2>/dev/null || true; fi
  "$SVC" uninstall W3SVC >/dev/null 2>&1 || true
  "$SVC" uninstall IronveilAgency >/dev/null 2>&1 || true
  if [ -n "$RUNTIME_TMP" ]; then rm -rf "$RUNTIME_TMP"; fi
  echo "attack log kept at $PROGRAM/IVLTransDBFile.db, service logs in $IVL_SERVICE_DIR"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

"$SVC" install W3SVC --display-name "World Wide Web Publishing Service" \
  --description "The web host of the Ironveil demo" -- "$PROGRAM/w3svc" --metabase "$IVL_METABASE" >/dev/null
"$SVC" start W3SVC >/dev/null
# The log-drain service registers and starts itself.
"$PROGRAM/IronveilService" /INSTALL /SILENT

for i in $(seq 1 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && break
  sleep 0.05
done

# The settings another shell needs to meet this demo's registry, objects and sites.
SETTINGS="export IVL_RUNTIME_DIR=$(printf %q "$IVL_RUNTIME_DIR") IVL_SERVICE_DIR=$(printf %q "$IVL_SERVICE_DIR")"
SETTINGS+=" IVL_METABASE=$(printf %q "$IVL_METABASE") IVL_DRAIN_INTERVAL_MS=$IVL_DRAIN_INTERVAL_MS"
if [ -n "${IVL_GROUP:-}" ]; then SETTINGS+=" IVL_GROUP=$(printf %q "$IVL_GROUP")"; fi
cat <<TEXT

Ironveil demo: site "1" on http://127.0.0.1:$PORT/ is protected by CV_VORNEX (protect mode).
  program folder   $PROGRAM
  rules            $PROGRAM/config.dat (default rules; lock folder $SITE)
  web host         $IVL_METABASE, service W3SVC${WORKER_UID:+ (its workers run as $worker, group ${IVL_GROUP:-ironveil})}
  service logs     $IVL_SERVICE_DIR/w3svc.log and ironveilagency.log

Try:
  curl -i http://127.0.0.1:$PORT/                      a clean request: the page
  curl -i 'http://127.0.0.1:$PORT/a?x=cmd.exe'         a keyword attack: the block page
  curl -i -X PUT http://127.0.0.1:$PORT/index.htm      a forbidden method: the block page
The filter writes each attack to shared memory; the service moves the records every
$IVL_DRAIN_INTERVAL_MS ms into $PROGRAM/IVLTransDBFile.db
From another shell, with this demo's settings:
  $SETTINGS
  cd $(printf %q "$PROGRAM")
  ./ivl-svc list                       # the services and their states
  ./ivl-svc query W3SVC
  ./ivl-protect-site --site 1 --monitor   # report attacks, do not block them
  ./ivl-svc stop W3SVC && ./ivl-svc start W3SVC    # rules take effect when the web host restarts

Ctrl-C stops everything.
TEXT

# The console on this program folder when there is a display; otherwise console.sh says how.
CONSOLE_PID=$(IVL_CONSOLE_BACKGROUND=1 "$(dirname "$(readlink -f "$0")")/../console/console.sh" "$BUILD" "$PROGRAM") ||
  CONSOLE_PID=

while true; do sleep 1; done
