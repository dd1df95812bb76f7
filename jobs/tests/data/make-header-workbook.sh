#!/usr/bin/env bash
# Makes KopfOhneDaten.xlsx, a workbook whose only sheet holds the header row
# and no record, for the import wizard's tests (run by hand; the result is
# committed). Needs LibreOffice.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
printf 'Name,Fax,Ort\n' > "$work/KopfOhneDaten.csv"
soffice -env:UserInstallation="file://$work/profile" --headless --convert-to xlsx \
  --outdir "$work" "$work/KopfOhneDaten.csv" >/dev/null 2>&1
mv "$work/KopfOhneDaten.xlsx" "$here/KopfOhneDaten.xlsx"
