#!/usr/bin/env bash
# Opens the console IVLCC.
#   console/console.sh BUILD_DIR [PROGRAM_DIR]
# With PROGRAM_DIR (an installed or demo program folder) the console works on it with the
# settings of the calling shell (IVL_RUNTIME_DIR, IVL_METABASE, ...: those `./ironveil run`
# prints). Without, it works on a folder of made-up data under BUILD_DIR/console-demo: three
# sites, a few hundred attack records and an update history.
# No display: prints how to open it, and exits 2. QT_QPA_PLATFORM=vnc:port=5900 shows it to a VNC
# viewer instead (on a server without a desktop).
#   env: IVL_CONSOLE_BACKGROUND=1 starts it in the background and prints its process id.
set -euo pipefail
BUILD=$(readlink -f "${1:?usage: console.sh BUILD_DIR [PROGRAM_DIR]}")
SRC=$(dirname "$(readlink -f "$0")")
[ -x "$BUILD/bin/IVLCC" ] || { echo "console: $BUILD/bin/IVLCC is missing (build first)" >&2; exit 1; }

if [ -z "${QT_QPA_PLATFORM:-}" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<TEXT
console: no display here. To open the console:
  on a desktop:                 ./ironveil console ${2:-}
  on a server without desktop:  QT_QPA_PLATFORM=vnc:port=5900 ./ironveil console ${2:-}
                                then point a VNC viewer at this machine's port 5900
                                (through an SSH tunnel: ssh -L 5900:127.0.0.1:5900 ...)
TEXT
  exit 2
fi

if [ -n "${2:-}" ]; then
  PROGRAM=$(readlink -f "$2")
  # The console's own files, as an installation puts them beside the other programs.
  mkdir -p "$PROGRAM/Language" "$PROGRAM/Help"
  cp -n "$SRC/Language/"* "$PROGRAM/Language/"
  cp -n "$SRC/Help/"* "$PROGRAM/Help/"
else
  DATA=$BUILD/console-demo
  rm -rf "$DATA"
  mkdir -p "$DATA/run" "$DATA/services"
  chmod 700 "$DATA/run"
  "$BUILD/bin/ivlcc_shots" --data "$DATA" "$SRC/Language" "$SRC/Help"
  PROGRAM=$DATA/program
  export IVL_METABASE=$DATA/MetaBase.xml IVL_SERVICE_DIR=$DATA/services IVL_RUNTIME_DIR=$DATA/run
fi
export IVL_CONSOLE_PROGRAM_DIR=$PROGRAM
cd "$PROGRAM"
echo "console: IVLCC on $PROGRAM" >&2
if [ "${IVL_CONSOLE_BACKGROUND:-}" = 1 ]; then
  "$BUILD/bin/IVLCC" >/dev/null 2>&1 &
  echo $!
else
  exec "$BUILD/bin/IVLCC"
fi
