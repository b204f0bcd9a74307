#!/usr/bin/env bash
# Screenshots of the interactive program's windows, to check them by eye: the window tests grab
# their windows on the offscreen platform (QUORVEX_SCREENSHOTS), and the real quorvex is started
# on a fresh demo network under a virtual X server and grabbed from the screen.
#
# Builds nothing: it uses a GUI build (default build/dev, or QUORVEX_BUILD_DIR), e.g.
#   cmake -S . -B build/dev -G Ninja -DQUORVEX_BUILD_GUI=ON && cmake --build build/dev
# Usage: tools/screenshots.sh OUT_DIR
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[ $# -eq 1 ] || { echo "Usage: tools/screenshots.sh OUT_DIR" >&2; exit 2; }
mkdir -p "$1"
out="$(cd "$1" && pwd)"
build="${QUORVEX_BUILD_DIR:-$root/build/dev}"
bin="$build/bin"
tests="$build/tests"
for f in "$bin/quorvex" "$bin/quorvex-cli" "$tests/grab_screen" "$tests/tst_BaseForms" \
  "$tests/tst_MainForm" "$tests/test_MessageDlg" "$tests/test_WaitForm" "$tests/tst_MainWindowScans" \
  "$tests/tst_DiscoveryDialogs" "$tests/tst_AddMachinesForm" "$tests/tst_SettingsPages" "$tests/tst_AlertRules"; do
  [ -x "$f" ] || { echo "screenshots: $f is missing: build with -DQUORVEX_BUILD_GUI=ON first" >&2; exit 1; }
done
command -v xvfb-run >/dev/null || { echo "screenshots: xvfb-run is missing (package xvfb)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# dialog.png, inspector.png, grid.png, mainform.png, message_dialog.png, custom_dialog_msg.png,
# custom_dialog_msg_yesno.png, wait_window.png; the main window before, during (progress, red
# step text, the blinking cancel pane) and after a scan of a demo network:
# main_window_before_scan.png, main_window_during_scan.png, main_window_after_scan.png; the end of
# a scan with its summary and the problems behind "Details...": main_window_scan_summary.png,
# scan_details.png; the About window: about_box.png; the dialogs the scan commands open:
# RefreshSpecificDomainForm-fresh.png, -stored.png, RefreshViaIPRangeForm.png,
# MachineFetchFromDateForm.png, AddMachinesForm.png, -imported.png, AddMachinesDetailForm.png; the
# settings pages and the alert rules: settings_event_logs.png, settings_options.png,
# settings_options_default_size.png, settings_options_maximised.png, alerts_page.png,
# alert_rule_dialog.png
for t in tst_BaseForms tst_MainForm test_MessageDlg test_WaitForm tst_MainWindowScans tst_DiscoveryDialogs \
  tst_AddMachinesForm tst_SettingsPages tst_AlertRules; do
  QT_QPA_PLATFORM=offscreen QUORVEX_SCREENSHOTS="$out" "$tests/$t" >"$work/$t.log" 2>&1 \
    || { cat "$work/$t.log"; echo "screenshots: $t failed" >&2; exit 1; }
done

# quorvex_main_window.png: the program itself, with a private program folder and settings.
"$bin/quorvex-cli" network demo "$work/Network" >/dev/null
mkdir -p "$work/home" "$work/config"
QUORVEX_HOME="$work/home" XDG_CONFIG_HOME="$work/config" QUORVEX_NETWORK="$work/Network" \
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    "$1" & pid=$!
    # The database is made by the start work, which runs once the window has been painted.
    for _ in $(seq 1 600); do [ -e "$QUORVEX_HOME/Data/Quorvex.db" ] && break; sleep 0.1; done
    sleep 1
    status=0
    "$2" "$3" || status=$?
    kill -TERM "$pid"
    wait "$pid" || status=$?
    exit "$status"' screenshots "$bin/quorvex" "$tests/grab_screen" "$out/quorvex_main_window.png"

ls -1 "$out"/*.png
