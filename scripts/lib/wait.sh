# shellcheck shell=bash
# The one way the scripts wait for something: sourced, it defines
#   wait_until SECONDS DESCRIPTION COMMAND...
# which runs COMMAND every tenth of a second until it succeeds and returns 0, or, once SECONDS
# have passed, says on stderr what it waited for and for how long and returns 1, so that a
# script under `set -e` stops there instead of carrying on as if the thing had happened.
wait_until() {
  local seconds=$1 description=$2
  shift 2
  # Microseconds of the wall clock, so that slow commands count against the limit too.
  local now=${EPOCHREALTIME/./}
  local deadline=$((now + seconds * 1000000))
  until "$@"; do
    now=${EPOCHREALTIME/./}
    if ((now >= deadline)); then
      echo "gave up after ${seconds} s waiting for ${description} (${*})" >&2
      return 1
    fi
    sleep 0.1
  done
}
