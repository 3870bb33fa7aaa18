#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs one test executable in a private environment: nothing it does may touch the real
# home folder. Usage: testenv.sh plain|keychain|bus|xvfb[-qml] <program> [args...]
# bus: a private session bus without keychain, for services the test plays itself.
# xvfb: a private X server (1280x800) on the xcb platform, for a real tray host.
# -qml: the test shows QML scenes (see fullUnwind).
set -u
mode=$1; shift

# Under the sanitizers: allocations take the full unwinder, for stacks that a suppression can
# match by a function above the first frame inside Qt, or that the fast unwinder cuts off in a
# module unloaded since. It is slow, so only the tests that need it use it.
fullUnwind() {
    [ -n "${fullUnwindSet:-}" ] && return
    fullUnwindSet=1
    for options in ASAN_OPTIONS LSAN_OPTIONS; do
        eval "value=\${$options:-}"
        [ -n "$value" ] && export "$options=$value:fast_unwind_on_malloc=0"
    done
}
case "$mode" in
*-qml) mode=${mode%-qml}; fullUnwind ;;
esac
root=$(mktemp -d "${TMPDIR:-/tmp}/vantora-test.XXXXXX") || exit 1
cleanup() { chmod -R u+rwX "$root" 2>/dev/null; rm -rf "$root"; }
trap cleanup EXIT INT TERM
mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache" "$root/runtime" "$root/tmp"
chmod 700 "$root/runtime" "$root/tmp"
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" \
       XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" TMPDIR="$root/tmp" \
       LANG=C.UTF-8 LC_ALL=C.UTF-8 TZ=UTC QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software
unset DBUS_SESSION_BUS_ADDRESS
# The machine's own free disk space decides nothing: a nearly full build disk would hold every
# download back. Tests of the limits set their own values or a free-space probe.
export SKARVEL_FREE_SPACE_BYTES=0 SKARVEL_CRITICAL_FREE_SPACE_BYTES=0
# Chromium (the embedded login browser) refuses to start as root with its sandbox on.
if [ "$(id -u)" -eq 0 ]; then
    export QTWEBENGINE_CHROMIUM_FLAGS="--no-sandbox${QTWEBENGINE_CHROMIUM_FLAGS:+ $QTWEBENGINE_CHROMIUM_FLAGS}"
fi
case "$mode" in
keychain)
    dbus-run-session -- sh -c 'printf "vantora-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec "$@"' sh "$@"
    ;;
bus)
    dbus-run-session -- "$@"
    ;;
xvfb)
    export QT_QPA_PLATFORM=xcb
    # The X platform loads and unloads driver modules. These tests are few and short.
    fullUnwind
    xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$@"
    ;;
*)
    "$@"
    ;;
esac
