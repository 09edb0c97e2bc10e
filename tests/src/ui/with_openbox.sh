#!/bin/sh
# Runs a command on the current X display (an Xvfb started by xvfb-run) under openbox, a window
# manager that maximises, places and resizes windows as a desktop does, so that the windows'
# behaviour under a real manager is what the command sees.
set -u
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
# The manager announces itself on the root window once it manages the screen.
tries=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  tries=$((tries + 1))
  if [ "$tries" -gt 300 ] || ! kill -0 "$wm" 2>/dev/null; then
    echo "openbox did not start" >&2
    kill "$wm" 2>/dev/null
    exit 1
  fi
  sleep 0.1
done
"$@"
rc=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit "$rc"
