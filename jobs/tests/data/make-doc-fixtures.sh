#!/usr/bin/env bash
# Makes Brief.doc, the Word document of the e-mail page's tests (run by hand;
# the results are committed). Needs LibreOffice (libreoffice-writer-nogui)
# and python3. A text document with two lines of text and two pictures
# between them, written as a flat ODF text and saved by LibreOffice as
# Word 97; the pictures, PNG files, also as Brief-rot.png (red, 8 x 6
# pixels) and Brief-blau.png (blue, 5 x 4 pixels).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
python3 - "$work/Brief.fodt" "$here" <<'PY'
import base64, struct, sys, zlib

def png(w, h, rgb):
    rows = b''.join(b'\0' + bytes(rgb) * w for _ in range(h))
    chunk = lambda t, d: struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))

def frame(name, data):
    return ('<draw:frame draw:name="%s" text:anchor-type="as-char" svg:width="2cm" '
            'svg:height="1.5cm"><draw:image><office:binary-data>%s</office:binary-data>'
            '</draw:image></draw:frame>' % (name, base64.b64encode(data).decode()))

red, blue = png(8, 6, (200, 30, 30)), png(5, 4, (30, 30, 200))
open(sys.argv[2] + '/Brief-rot.png', 'wb').write(red)
open(sys.argv[2] + '/Brief-blau.png', 'wb').write(blue)
open(sys.argv[1], 'w', encoding='utf-8').write(
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
    'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
    'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
    'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
    'xmlns:xlink="http://www.w3.org/1999/xlink" office:version="1.2" '
    'office:mimetype="application/vnd.oasis.opendocument.text"><office:body><office:text>'
    '<text:p>Grüße aus Köln</text:p>'
    '<text:p>' + frame('Rot', red) + '</text:p>'
    '<text:p>' + frame('Blau', blue) + '</text:p>'
    '<text:p>Ende des Briefs</text:p></office:text></office:body></office:document>\n')
PY
soffice -env:UserInstallation="file://$work/profile" --headless --convert-to "doc:MS Word 97" \
  --outdir "$work" "$work/Brief.fodt" >/dev/null 2>&1
test -s "$work/Brief.doc"
cp "$work/Brief.doc" "$here/Brief.doc"
