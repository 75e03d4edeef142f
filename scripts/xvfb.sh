# Sourced by the scripts: starts a private Xvfb on a free display and exports
# DISPLAY; the server ends with the calling script.
start_private_x() {
  local numfile
  numfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$numfile" >/dev/null 2>&1 &
  XVFB_PID=$!
  trap 'kill "$XVFB_PID" 2>/dev/null || true' EXIT
  # Xvfb writes its display number once it accepts connections.
  local waited=0
  until [ -s "$numfile" ]; do
    if ! kill -0 "$XVFB_PID" 2>/dev/null || [ "$waited" -ge 200 ]; then
      echo "Xvfb did not start" >&2
      return 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  export DISPLAY=":$(head -n1 "$numfile")"
  rm -f "$numfile"
}
