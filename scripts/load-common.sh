# Sourced by scripts/crash-queue and scripts/soak: builds what they run (the
# Windows programs of the build that runs here, and the native poll client)
# and sets `preset`, `win_build`, `poll` and `prefix`. A build folder that exists is
# built with the settings it has (scripts/test's, say); a missing one is
# made with the preset's defaults.
#
#   load_build TARGET...   the Windows targets to build

preset=win32
[ "$(scripts/ia32-support)" = native ] || preset=win64
win_build=build/$preset
poll=build/native/tools/poll/brivel-poll
# One Wine prefix for both, made once. Each run ends the prefix's Wine
# server when it ends, so the soak's windows never meet a desktop that a
# crash test's programs made without a display.
prefix=$win_build/wineprefix-load

load_build() {
  scripts/bootstrap >/dev/null
  [ -f "$win_build/CMakeCache.txt" ] || cmake --preset "$preset" >/dev/null
  cmake --build "$win_build" -j2 --target "$@" | tail -n 1
  [ -f build/native/CMakeCache.txt ] || cmake --preset native >/dev/null
  cmake --build build/native -j2 --target brivel-poll | tail -n 1
}
