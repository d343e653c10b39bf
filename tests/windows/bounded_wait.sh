# Sourced by the Wine test scripts. A launcher that never ends fails its test in bounded time
# instead of holding the whole run.

# Waits up to SECONDS for the background process PID to end and returns its exit status. One
# still running then is killed, and the status is 124, as from timeout(1).
# Usage: bounded_wait PID SECONDS
bounded_wait() {
  local pid=$1 tenths=$(($2 * 10))
  for ((; tenths > 0; tenths--)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    return 124
  fi
  wait "$pid"
}
