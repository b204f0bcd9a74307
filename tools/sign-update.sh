#!/usr/bin/env bash
# Writes the version information file of a live update package, signed with the release key.
#
#   tools/sign-update.sh --key RELEASE.pem --version 0.2.0 --package quorvane-0.2.0.zip \
#       [--url quorvane-0.2.0.zip] [--message "What is new"] [--date 2026-12-14] > version.json
#
# The key is the private half of the Ed25519 release key (PEM, as `openssl genpkey -algorithm
# ed25519` writes it); it never belongs in the repository. The programs hold the public half
# (CMake's QUORVEX_UPDATE_PUBLIC_KEY: base64 of the 32 raw bytes, which
# `openssl pkey -in RELEASE.pem -pubout -outform DER | tail -c 32 | base64` prints).
# The package is a zip of the program folder's files, quorvex-cli among them.
set -euo pipefail

key="" version="" package="" url="" message="" date="$(date -u +%Y-%m-%d)"
while [ $# -gt 0 ]; do
  case "$1" in
    --key) key="$2"; shift 2 ;;
    --version) version="$2"; shift 2 ;;
    --package) package="$2"; shift 2 ;;
    --url) url="$2"; shift 2 ;;
    --message) message="$2"; shift 2 ;;
    --date) date="$2"; shift 2 ;;
    *) echo "sign-update: unexpected '$1'" >&2; exit 2 ;;
  esac
done
if [ -z "$key" ] || [ -z "$version" ] || [ -z "$package" ]; then
  echo "sign-update: --key, --version and --package are needed" >&2
  exit 2
fi
if ! [[ "$version" =~ ^[0-9]{1,9}(\.[0-9]{1,9}){0,3}$ ]]; then
  echo "sign-update: '$version' is not a version number such as 2.3.10.121" >&2
  exit 2
fi
[ -n "$url" ] || url="$(basename "$package")"

size="$(stat -c %s "$package")"
sha256="$(sha256sum "$package" | cut -d' ' -f1)"
statement="$(mktemp)"
trap 'rm -f "$statement"' EXIT
# The text the programs check the signature against: version, size and checksum together.
printf 'Quorvane update\n%s\n%s\n%s\n' "$version" "$size" "$sha256" > "$statement"
signature="$(openssl pkeyutl -sign -inkey "$key" -rawin -in "$statement" | base64 -w0)"

/usr/bin/python3 - "$version" "$date" "$message" "$url" "$size" "$sha256" "$signature" <<'PY'
import json, sys
version, date, message, url, size, sha256, signature = sys.argv[1:]
print(json.dumps({"version": version, "date": date, "message": message, "url": url,
                  "size": int(size), "sha256": sha256, "signature": signature}, indent=2))
PY
