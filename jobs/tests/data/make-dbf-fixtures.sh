#!/usr/bin/env bash
# Makes the dBase fixtures of the import tests (run by hand; the results are
# committed). Needs LibreOffice (with libreoffice-base-drivers) and shapelib.
#   Kunden850.dbf   LibreOffice, code page 850 (language driver byte 0)
#   KundenUtf8.dbf  LibreOffice, UTF-8 (76; language driver byte 0 as well)
#   Shapelib.dbf    shapelib's dbfcreate/dbfadd, Windows-1252 (driver 0x57)
# In each, the second record is then marked deleted.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
# A fresh profile per export (LibreOffice keeps the last character set in
# it); its first start may convert nothing.
lo() { for _ in 1 2; do soffice -env:UserInstallation="file://$work/profile-${1//[^a-zA-Z0-9]/_}" --headless --convert-to "$1" --outdir "$work" "$2" >/dev/null 2>&1 && test -f "$work/Kunden.dbf" && return 0; done; return 1; }
delete_second() {  # the deletion flag of record 2: header size + record size
  python3 - "$1" <<'PY'
import struct, sys
with open(sys.argv[1], 'r+b') as f:
    h = f.read(12)
    header, record = struct.unpack('<HH', h[8:12])
    f.seek(header + record)
    f.write(b'*')
PY
}
cp "$here/Kunden.fods" "$work/Kunden.fods"
lo dbf:dBase:4 "$work/Kunden.fods" && mv "$work/Kunden.dbf" "$here/Kunden850.dbf"
lo dbf:dBase:76 "$work/Kunden.fods" && mv "$work/Kunden.dbf" "$here/KundenUtf8.dbf"
cd "$work"
dbfcreate Shapelib.dbf -s NAME 20 -s ORT 30 -n BETRAG 10 2 -n ANZAHL 6 0
cp1252() { printf '%s' "$1" | iconv -f UTF-8 -t CP1252; }
dbfadd Shapelib.dbf "$(cp1252 'Müller')" "$(cp1252 'Göttingen')" 12.5 3
dbfadd Shapelib.dbf "$(cp1252 'Gelöscht')" "Nirgendwo" 1 1
dbfadd Shapelib.dbf "$(cp1252 'Straßer')" "" -3.25 -7
dbfadd Shapelib.dbf "$(cp1252 'Ærø €')" "$(cp1252 'Zürich')" 0 123456
mv Shapelib.dbf "$here/Shapelib.dbf"
for f in Kunden850.dbf KundenUtf8.dbf Shapelib.dbf; do delete_second "$here/$f"; done
