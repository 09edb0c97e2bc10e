#!/usr/bin/env bash
# scripts/run.sh keeps the demo to itself: run in a copy of the tree whose program is a stand-in
# that makes what the program makes where the program's code puts it (settings, log, an
# encrypted output, the temporary cover file, Qt's runtime folder), every one of them lies in
# the script's private folder, the output folder is the one the script names, and once the
# program closed nothing is left in the home folder or the temporary folder. The session names
# no runtime folder, as on a bare machine or under a plain X server.
# Usage: run_leaves_nothing_test.sh <source folder> <stand-in program> <kx_demo_services>
set -euo pipefail
src="$1"
probe="$2"
demo="$3"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/kx-run-test-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

# The tree: the script itself, a set-up that builds nothing (the test's build made the parts),
# the real demo services and the stand-in under the program's name.
top="$scratch/top"
mkdir -p "$top/scripts" "$top/build/bin" "$scratch/home" "$scratch/tmp"
cp "$src/scripts/run.sh" "$top/scripts/run.sh"
printf '#!/bin/sh\nexit 0\n' >"$top/scripts/setup.sh"
chmod +x "$top/scripts/run.sh" "$top/scripts/setup.sh"
ln -s "$demo" "$top/build/bin/kx_demo_services"
cp "$probe" "$top/build/bin/KXEncrypt2"

report="$scratch/report"
env -i PATH="$PATH" HOME="$scratch/home" TMPDIR="$scratch/tmp" USER="${USER:-$(id -un)}" LANG=C.UTF-8 \
  "$top/scripts/run.sh" "$report" >"$scratch/run.out" 2>&1 || {
  cat "$scratch/run.out" >&2
  echo "scripts/run.sh failed" >&2
  exit 1
}

fail=0
[ -s "$report" ] || { echo "the stand-in program wrote no report" >&2; cat "$scratch/run.out" >&2; exit 1; }
mapfile -t made <"$report"
[ "${#made[@]}" -eq 6 ] || { echo "the report names ${#made[@]} paths, not 6" >&2; exit 1; }
private="$scratch/tmp/kxencrypt2-run-"
for what in settings log output encrypted cover runtime; do
  path="${made[0]}"
  made=("${made[@]:1}")
  case "$path" in
    "$private"*) ;;
    *)
      echo "the program's $what went to $path, outside the script's private folder" >&2
      fail=1
      ;;
  esac
  [ "$what" = output ] && output="$path"
done
# The script tells where the encrypted files are.
if ! grep -qF "encrypted files: $output " "$scratch/run.out"; then
  echo "the script does not name the output folder $output:" >&2
  cat "$scratch/run.out" >&2
  fail=1
fi
left="$(cd "$scratch" && find home tmp -mindepth 1 | sort)"
if [ -n "$left" ]; then
  echo "left behind after the program closed:" >&2
  echo "$left" >&2
  fail=1
fi
[ "$fail" -eq 0 ] && echo "the demo left nothing behind"
exit "$fail"
