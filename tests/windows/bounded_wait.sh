# Sourced by the Wine test scripts. A launcher that never ends fails its test in bounded time
# instead of holding the whole run.

# A limit for work whose length depends on the machine, as an ordinary one needs it, stretched by
# VELMORA_TEST_SLOWDOWN (a whole number, 1 when unset), as the C++ tests stretch theirs.
# Usage: scaled NUMBER
scaled() {
  echo $(($1 * ${VELMORA_TEST_SLOWDOWN:-1}))
}

# Waits up to SECONDS (stretched by scaled) for the background process PID to end and returns its
# exit status. One still running then is killed, and the status is 124, as from timeout(1).
# Usage: bounded_wait PID SECONDS
bounded_wait() {
  local pid=$1 tenths=$(($(scaled "$2") * 10))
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
