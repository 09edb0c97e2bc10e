#!/usr/bin/env bash
# Formats our C and C++ sources in place, or with --check lists every one that is not formatted
# and fails.
#
# Two style families share the tree, each with its own .clang-format:
#   engine: framekit, plugins/, platform/{swgfx,display,audioep,mousehook} -> framekit/.clang-format
#           (the other engine folders hold a link to that file, so that editors find it too)
#   client: everything else                                                -> .clang-format (top)
# A test or benchmark follows the family of what it tests: tests/<path> and bench/<path> take the
# family of <path>, so a test folder that mirrors its source folder needs no entry of its own.
#
# Only clang-format 14 is used: other versions lay out the same code differently, and the check
# must give one answer on every machine. CLANG_FORMAT names another binary of that version.
#
# Usage: scripts/format.sh [--check] [path...]
#   path: only these files or folders (relative to the top of the tree); default the whole tree
#   JOBS: how many formatters run at once (default: the number of processors)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

want_version=14
engine_style=framekit/.clang-format
client_style=.clang-format
engine_dirs=(framekit plugins platform/swgfx platform/display platform/audioep platform/mousehook)
# Not ours to format, or data rather than code: the include check's sample tree is read as text.
skip_dirs=(tests/layering/badtree)

check=
paths=()
for arg in "$@"; do
  case "$arg" in
    --check) check=1 ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "usage: $0 [--check] [path...]" >&2; exit 2 ;;
    *) paths+=("${arg%/}") ;;
  esac
done
jobs="${JOBS:-$(nproc)}"

find_formatter() {
  local c
  for c in ${CLANG_FORMAT:-} clang-format-$want_version clang-format; do
    if command -v "$c" >/dev/null 2>&1 \
      && "$c" --version 2>/dev/null | grep -qE "clang-format version $want_version\."; then
      echo "$c"
      return 0
    fi
  done
  return 1
}
if ! formatter=$(find_formatter); then
  echo "format.sh: clang-format $want_version not found (Debian: apt-get install clang-format-$want_version," \
    "or scripts/setup.sh)" >&2
  exit 2
fi

for f in "$engine_style" "$client_style"; do
  [ -f "$f" ] || { echo "format.sh: $f is missing" >&2; exit 2; }
done
# An editor formats with the nearest .clang-format; in an engine folder that must be the engine's.
for d in "${engine_dirs[@]}"; do
  [ -d "$d" ] || continue
  if [ ! -e "$d/.clang-format" ] || ! cmp -s "$d/.clang-format" "$engine_style"; then
    echo "format.sh: $d/.clang-format is not the engine style ($engine_style)" >&2
    exit 1
  fi
done

list_sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # Tracked files and new ones that are not ignored (build folders and node_modules are).
    git ls-files -z --cached --others --exclude-standard -- "${paths[@]}" | tr '\0' '\n' | sort -u
  else
    find "${paths[@]:-.}" \( -name 'build*' -o -name node_modules -o -name .git \) -prune -o -type f -print \
      | sed 's|^\./||'
  fi
}

family_of() {
  local f=$1 d rel=$1
  case "$f" in tests/*|bench/*) rel=${f#*/} ;; esac
  for d in "${engine_dirs[@]}"; do
    case "$rel" in "$d"/*) echo engine; return ;; esac
  done
  echo client
}

engine_files=()
client_files=()
while IFS= read -r f; do
  [ -n "$f" ] && [ -f "$f" ] && [ ! -L "$f" ] || continue
  case "$f" in
    *.c|*.cc|*.cpp|*.cxx|*.h|*.hh|*.hpp|*.hxx|*.inl|*.ipp) ;;
    *) continue ;;
  esac
  skip=
  for d in "${skip_dirs[@]}"; do
    case "$f" in "$d"/*) skip=1 ;; esac
  done
  [ -z "$skip" ] || continue
  if [ "$(family_of "$f")" = engine ]; then engine_files+=("$f"); else client_files+=("$f"); fi
done < <(list_sources)

# run <style> <files...>: formats in place, or prints the names of the files that are not formatted.
# A formatter that fails (a file it cannot read, a broken style file) fails the run: that is never
# taken for "formatted".
run() {
  local style=$1 out status=0
  shift
  [ $# -gt 0 ] || return 0
  if [ -z "$check" ]; then
    printf '%s\0' "$@" | xargs -0 -r -P "$jobs" -n 25 "$formatter" -i --style="file:$style"
    return
  fi
  # --dry-run names each place that would change, and exits 0 unless something went wrong. Each
  # batch writes a file of its own: formatters running side by side would cut into each other's
  # lines on one pipe.
  local dir
  dir=$(mktemp -d)
  printf '%s\0' "$@" | xargs -0 -r -P "$jobs" -n 25 bash -c '
    out=$(mktemp -p "$1")
    "$2" --dry-run --ferror-limit=1 --style="file:$3" "${@:4}" >"$out" 2>&1' batch "$dir" "$formatter" "$style" \
    || status=$?
  out=$(cat "$dir"/* 2>/dev/null || true)
  rm -rf "$dir"
  if [ "$status" -ne 0 ]; then
    printf '%s\n' "$out" | grep -E '(error|warning):' | grep -v 'code should be clang-formatted' >&2 || true
    echo "format.sh: clang-format failed (exit $status) on the files of $style" >&2
    return 2
  fi
  printf '%s\n' "$out" | sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p'
}

if [ -z "$check" ]; then
  run "$engine_style" "${engine_files[@]}"
  run "$client_style" "${client_files[@]}"
  exit 0
fi

unformatted=$( { run "$engine_style" "${engine_files[@]}" && run "$client_style" "${client_files[@]}"; } | sort -u) \
  || exit 2
total=$(( ${#engine_files[@]} + ${#client_files[@]} ))
if [ -n "$unformatted" ]; then
  while IFS= read -r f; do echo "not formatted: $f"; done <<<"$unformatted"
  echo "format.sh: $(wc -l <<<"$unformatted") of $total files are not formatted; scripts/format.sh formats them" >&2
  exit 1
fi
echo "format.sh: all $total files are formatted"
