#!/usr/bin/env bash
# Makes the workbook fixtures of the import wizard's tests (run by hand; the
# results are committed). Needs LibreOffice (libreoffice-calc-nogui) and
# python3. Each is ZweiBlaetter.fods (two sheets: "Kunden" with two
# records, "Zweites" with one) saved by LibreOffice:
#   ZweiBlaetter.xlsx, ZweiBlaetter.ods   as LibreOffice saves them running
#       headless: the first sheet active in the .xlsx, no active sheet at
#       all in the .ods
#   ZweitesAktiv.xlsx, ZweitesAktiv.ods   the same, then marked as saved
#       with the second sheet active, as a spreadsheet program stores it
#       (the workbook view's activeTab, the view settings' ActiveTable)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
for format in xlsx ods; do
  soffice -env:UserInstallation="file://$work/profile" --headless --convert-to "$format" \
    --outdir "$work" "$here/ZweiBlaetter.fods" >/dev/null 2>&1
  test -s "$work/ZweiBlaetter.$format"
  cp "$work/ZweiBlaetter.$format" "$here/ZweiBlaetter.$format"
  python3 - "$work/ZweiBlaetter.$format" "$here/ZweitesAktiv.$format" <<'PY'
import sys, zipfile
src = zipfile.ZipFile(sys.argv[1])
items = [(i, src.read(i.filename)) for i in src.infolist()]
src.close()
out = zipfile.ZipFile(sys.argv[2], 'w')
done = False
for info, data in items:
    if info.filename == 'xl/workbook.xml':
        assert b'activeTab="0"' in data
        data = data.replace(b'activeTab="0"', b'activeTab="1"')
        done = True
    if info.filename == 'settings.xml':
        head = b'config:name="ooo:view-settings">'
        assert head in data and b'ActiveTable' not in data
        data = data.replace(head, head + b'<config:config-item-map-indexed '
                            b'config:name="Views"><config:config-item-map-entry><config:config-item '
                            b'config:name="ViewId" config:type="string">view1</config:config-item>'
                            b'<config:config-item config:name="ActiveTable" config:type="string">'
                            b'Zweites</config:config-item></config:config-item-map-entry>'
                            b'</config:config-item-map-indexed>')
        done = True
    out.writestr(info, data)
out.close()
sys.exit(0 if done else 1)
PY
done
