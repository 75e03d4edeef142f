# shellcheck shell=sh
# Sourced by the scripts (POSIX sh and bash): a private Xvfb on a display
# number it picks itself.
#   start_private_x   starts it, exports DISPLAY and XVFB_PID; fails when the
#                     server does not come up within 20 s
#   stop_private_x    ends it (call it from the caller's own EXIT trap)
# The server's messages go to $XVFB_LOG when set, else nowhere.
start_private_x() {
  _xvfb_num=$(mktemp "${TMPDIR:-/tmp}/grey-xvfb.XXXXXX") || return 1
  command -v Xvfb >/dev/null 2>&1 || { echo "Xvfb is not installed (package xvfb)" >&2; rm -f "$_xvfb_num"; return 1; }
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$_xvfb_num" >"${XVFB_LOG:-/dev/null}" 2>&1 &
  XVFB_PID=$!
  # Xvfb writes its display number once it accepts connections.
  _xvfb_waited=0
  until [ -s "$_xvfb_num" ]; do
    if ! kill -0 "$XVFB_PID" 2>/dev/null || [ "$_xvfb_waited" -ge 200 ]; then
      echo "Xvfb did not start" >&2
      [ -n "${XVFB_LOG:-}" ] && cat "$XVFB_LOG" >&2
      stop_private_x
      rm -f "$_xvfb_num"
      return 1
    fi
    sleep 0.1
    _xvfb_waited=$((_xvfb_waited + 1))
  done
  DISPLAY=":$(head -n1 "$_xvfb_num")"
  export DISPLAY XVFB_PID
  rm -f "$_xvfb_num"
}

stop_private_x() {
  if [ -n "${XVFB_PID:-}" ]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=
  fi
}
