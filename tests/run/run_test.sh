#!/usr/bin/env bash
# The README's first command as a user runs it: it must end with status 0,
# answer the notification through the tray's popup, write the screenshots of
# the popup and the main window, and leave nothing running behind it, neither
# a program of the system nor the Wine server of its prefix and Wine's
# services. scripts/test runs this;
# RUN_PRESET and RUN_BUILD pass through to scripts/run.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

out=$(mktemp /tmp/brivel-run-test.XXXXXX)
if ! scripts/run >"$out" 2>&1; then
  tail -n 30 "$out"
  echo "run_test: scripts/run failed; its output: $out"
  exit 1
fi
scratch=$(sed -n 's/^==> scratch folder: //p' "$out")
prefix=$(sed -n 's/^==> Wine prefix: *//p' "$out")
if [ -z "$scratch" ] || [ -z "$prefix" ]; then
  echo "run_test: scripts/run no longer names its scratch folder and Wine prefix; its output: $out"
  exit 1
fi

if grep -q "the poll client answers instead" "$out"; then
  echo "run_test: the answer through the tray's popup did not reach the stand-in; the run's output: $out"
  exit 1
fi
shots=$(sed -n 's/^==> screenshots: //p' "$out")
for shot in $shots; do
  if [ "$(head -c 8 "$shot" 2>/dev/null | od -An -tx1 | tr -d ' \n')" != 89504e470d0a1a0a ]; then
    echo "run_test: the screenshot $shot is missing or is no PNG; the run's output: $out"
    exit 1
  fi
done
if [ "$(echo $shots | wc -w)" -ne 2 ]; then
  echo "run_test: scripts/run no longer names its two screenshots; its output: $out"
  exit 1
fi

# Every process of the run: a Windows program or Wine server in its prefix,
# or anything started on its scratch folder. A process that has ended but is
# not yet reaped has neither an environment nor a command line any more.
left_behind() {
  local file
  for file in $( {
    grep -lsxzF "WINEPREFIX=$prefix" /proc/[0-9]*/environ
    # The name from a file, so that this grep does not find itself.
    grep -lsaF -f <(echo "$scratch") /proc/[0-9]*/cmdline
  } | sed 's|/[a-z]*$||' | sort -u); do
    echo "  ${file#/proc/} $(tr '\0' ' ' 2>/dev/null <"$file/cmdline")"
  done
}

for _ in $(seq 50); do
  left=$(left_behind)
  [ -n "$left" ] || break
  sleep 0.1
done
if [ -n "$left" ]; then
  echo "run_test: still running 5 seconds after scripts/run ended:"
  echo "$left"
  exit 1
fi
rm -f "$out"
echo "run_test: scripts/run ended with status 0, answered through the popup, wrote its screenshots and left nothing running"
