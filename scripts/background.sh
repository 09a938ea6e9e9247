# Sourced by the scripts that start Windows programs in the background, so
# that a run leaves nothing running behind it whether it succeeds, fails or
# is interrupted (Ctrl+C, kill).
#
# Set `wine_prefix` to the run's Wine prefix, then start each program
# directly: `scripts/wine --prefix "$wine_prefix" PROGRAM ARGS... &`, or
# `(cd DIR && exec scripts/wine ...) &`, and add $! to `started`.
# scripts/wine ends in exec, so $! is then the Windows program itself. Never
# start one through a shell function or a pipeline in the background: $! is
# then a shell that dies alone when it is ended, and the program outlives it.
#
# At exit the started programs are ended, then the Wine server of the run's
# prefix, which takes along whatever those programs started in turn and
# Wine's own services. So the prefix must be the run's alone.

started=()
wine_prefix=${wine_prefix:-}

stop_started() {  # ends the started programs and forgets them
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ ${#started[@]} -eq 0 ] || wait "${started[@]}" 2>/dev/null || true
  started=()
}

# Waits for one started program to end, or ends it after SECONDS, and
# forgets it, so that its process ID, free again, is never ended later.
# Returns the program's exit status.
wait_started() {  # wait_started PID [SECONDS]
  local status=0 pid kept=()
  if [ $# -gt 1 ] && ! wait_for "$2" "process $1 to end" ended "$1"; then
    kill "$1" 2>/dev/null || true
  fi
  wait "$1" || status=$?
  for pid in "${started[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
  started=("${kept[@]}")
  return $status
}

ended() {  # ended PID: gone, or ended and waiting to be reaped
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  [ "${stat%% *}" = Z ]
}

end_started() {
  local pid
  stop_started
  if [ -n "$wine_prefix" ] && [ -d "$wine_prefix" ]; then
    WINEPREFIX=$wine_prefix wineserver -k 2>/dev/null || true
    # A program under an emulator has been seen to outlive its server.
    for pid in $(prefix_processes "$wine_prefix"); do
      [ "$pid" = $$ ] || kill -KILL "$pid" 2>/dev/null || true
    done
  fi
}

# The processes whose environment names PREFIX as their Wine prefix: every
# Windows program in it and its Wine server.
prefix_processes() {  # prefix_processes PREFIX
  local file
  for file in $(grep -lsxzF "WINEPREFIX=$1" /proc/[0-9]*/environ); do
    file=${file%/environ}
    echo "${file#/proc/}"
  done
}
trap end_started EXIT
# A signal ends the script through its exit trap; the programs in the
# background ignore Ctrl+C themselves, as background jobs do.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

wait_for() {  # wait_for SECONDS DESCRIPTION COMMAND...
  local limit=$1 what=$2
  shift 2
  for _ in $(seq $((limit * 10))); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  echo "$(basename "$0"): timed out waiting for $what" >&2
  return 1
}
