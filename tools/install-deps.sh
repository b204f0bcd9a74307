#!/usr/bin/env bash
# Installs the Debian packages that building and testing Quorvane need.
# Idempotent: apt is called only for packages that are not installed yet.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config clang-format
  # libraries of the core and the windows
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev qt6-svg-dev libqscintilla2-qt6-dev
  qt6-tools-dev-tools libqt6sql6-sqlite libsqlite3-dev libcapnp-dev capnproto libzip-dev
  libxlsxwriter-dev libcurl4-openssl-dev
  # the secret store: the system keyring over D-Bus, and AES-GCM for the encrypted file
  libsecret-1-dev libssl-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth
  # independent readers and writers the format tests compare against
  libevt-utils python3-libevt libevtx-utils python3-libevtx python3-pefile python3-aiosmtpd mingw-w64 binutils-mingw-w64
  # the alert mail tests: the test CA of the STARTTLS server
  openssl
  # reports: the metric twins of Arial and Times New Roman, and the readers of the exports
  fonts-liberation poppler-utils libreoffice-writer-nogui
  # row exports: readers of the workbook and the XML in tests, the sqlite3 shell as the benchmark's
  # peer, and Calc to look at a workbook (converted to PDF; not used by tests)
  python3-openpyxl libxml2-utils sqlite3 libreoffice-calc-nogui
  # a private session bus and a stand-in Secret Service for the secret store's keyring tests
  dbus-daemon python3-gi
  # fuzzing
  clang-14 libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
