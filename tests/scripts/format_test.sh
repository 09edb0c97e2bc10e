#!/usr/bin/env bash
# scripts/format.sh on a small tree of its own, so that the check's promises hold whatever the
# state of the real tree: a formatted tree passes; a file out of style is named, alone, and fails
# the check; formatting mends it in its family's style (a test follows the family of the folder
# it tests, the folder that mirrors it); data and build folders are left alone; an
# engine folder whose .clang-format is not the engine's fails; a broken style file fails rather
# than passing. Run once as a plain folder and once as a git checkout.
# Usage: format_test.sh <source folder>
set -euo pipefail
src="$1"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/kx-format-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL ($mode): $*" >&2; exit 1; }

client_text='int f(int *p)
{
    return *p;
}
'
engine_text='int f(int* p) {
    return *p;
}
'

make_tree() {
  local t=$1
  mkdir -p "$t/scripts" "$t/framekit" "$t/plugins" "$t/src/cpp" "$t/tests/framekit" \
    "$t/tests/platform/display" "$t/tests/platform/os" "$t/tests/layering/badtree" "$t/build/gen" "$t/bench/framekit"
  cp "$src/scripts/format.sh" "$t/scripts/"
  cp "$src/.clang-format" "$t/.clang-format"
  cp "$src/framekit/.clang-format" "$t/framekit/.clang-format"
  ln -s ../framekit/.clang-format "$t/plugins/.clang-format"
  printf '%s' "$client_text" >"$t/src/cpp/a.cpp"
  printf '%s' "$client_text" >"$t/tests/platform/os/b_test.cpp"
  for f in framekit/c.cpp plugins/d.h tests/framekit/e_test.cpp \
    tests/platform/display/g_test.cpp bench/framekit/h_bench.cpp; do
    printf '%s' "$engine_text" >"$t/$f"
  done
  # Out of every style, but not ours to format.
  printf 'int  g( ){return 0;}\n' >"$t/tests/layering/badtree/x.cpp"
  printf 'int  g( ){return 0;}\n' >"$t/build/gen/y.cpp"
  printf 'not  C++ {\n' >"$t/notes.txt"
}

run_case() {
  local t="$scratch/$mode" out rc
  make_tree "$t"
  if [ "$mode" = git ]; then
    printf '/build*/\n' >"$t/.gitignore"
    git -C "$t" init -q
    git -C "$t" add -A
  fi

  out=$("$t/scripts/format.sh" --check 2>&1) || fail "a formatted tree fails: $out"

  # Each family's file written in the other family's style.
  printf '%s' "$engine_text" >"$t/src/cpp/a.cpp"
  printf '%s' "$client_text" >"$t/tests/platform/display/g_test.cpp"
  rc=0
  out=$("$t/scripts/format.sh" --check 2>&1) || rc=$?
  [ "$rc" -eq 1 ] || fail "check of an unformatted tree exits $rc: $out"
  [ "$(grep '^not formatted: ' <<<"$out" | sort)" = "not formatted: src/cpp/a.cpp
not formatted: tests/platform/display/g_test.cpp" ] || fail "wrong files named: $out"

  "$t/scripts/format.sh" >/dev/null 2>&1 || fail "formatting failed"
  [ "$(cat "$t/src/cpp/a.cpp")" = "${client_text%$'\n'}" ] || fail "client file not in client style"
  [ "$(cat "$t/tests/platform/display/g_test.cpp")" = "${engine_text%$'\n'}" ] || fail "engine test not in engine style"
  grep -q '^int  g( ){return 0;}$' "$t/tests/layering/badtree/x.cpp" || fail "the data tree was formatted"
  grep -q '^int  g( ){return 0;}$' "$t/build/gen/y.cpp" || fail "the build folder was formatted"
  out=$("$t/scripts/format.sh" --check 2>&1) || fail "check after formatting fails: $out"

  # An engine folder that an editor would format in the client style.
  rm "$t/plugins/.clang-format"
  cp "$t/.clang-format" "$t/plugins/.clang-format"
  rc=0
  out=$("$t/scripts/format.sh" --check 2>&1) || rc=$?
  [ "$rc" -ne 0 ] && grep -q 'plugins/.clang-format is not the engine style' <<<"$out" \
    || fail "a wrong engine style file passes: $out"
  rm "$t/plugins/.clang-format"
  ln -s ../framekit/.clang-format "$t/plugins/.clang-format"

  # A style file clang-format cannot read: never "formatted".
  printf 'ColumnLimit: [\n' >>"$t/.clang-format"
  rc=0
  out=$("$t/scripts/format.sh" --check 2>&1) || rc=$?
  [ "$rc" -eq 2 ] || fail "a broken style file gives exit $rc: $out"
  echo "$mode: ok"
}

for mode in plain git; do
  run_case
done
