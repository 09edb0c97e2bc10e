#!/usr/bin/env bash
# Runs program_test.py on a private X server in a private D-Bus session, where the program's
# accessibility interface (AT-SPI) is started on demand for the test alone.
#
# Usage: run_program_test.sh <KXEncrypt2> <kx_demo_services> <screenshot folder>
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
[ $# -eq 3 ] || { echo "usage: $0 <program> <demo services> <screenshot folder>" >&2; exit 2; }
# The Debian interpreter, which carries the AT-SPI bindings (python3-pyatspi).
exec "$here/../support/with_xvfb.sh" --screen 1600x1000x24 -- \
  dbus-run-session -- /usr/bin/python3 "$here/program_test.py" --program "$1" --demo "$2" --shots "$3"
