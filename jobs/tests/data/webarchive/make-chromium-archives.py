#!/usr/bin/env python3
"""Makes the web archives Chromium writes of pages with pictures, for the
web-archive table of the HTML editor's tests (WebArchiveImportTest.cpp).

Run once where Debian's chromium is installed (apt-get install chromium):
    python3 make-chromium-archives.py
It writes chromium-<quoting>.mht beside itself, one per way the source page
quotes its src values, and chromium.json: for each archive, every <img> in
the order the page holds them, with its kind of reference and the bytes of
the picture it shows (base64). The pages lie in /tmp/merowin-webarchive, so
the archives' addresses are the same on every run. Chromium saves a page by
the DevTools protocol's Page.captureSnapshot, reached through
--remote-debugging-pipe.
"""
import base64, json, os, shutil, struct, subprocess, sys, tempfile, time, urllib.parse, zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = '/tmp/merowin-webarchive'
# Debian's launcher script runs the browser itself from here.
CHROMIUM = '/usr/lib/chromium/chromium'


def png(seed):
    """A small PNG of its own colours for each picture."""
    w, h = 3 + seed % 5, 2 + seed % 3
    rows = b''.join(b'\0' + bytes((seed * 37 + x * 11 + y * 5) % 256 for x in range(w * 3))
                    for y in range(h))
    chunk = lambda t, d: struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))


# Kinds of reference a page makes: (kind, [(the picture's file below the
# page's folder, src as the page writes it, before quoting)]).
LONG_BLANKS = 'Eigene Dateien/Bilder vom Urlaub/Sommer am Meer/Strand und Dünen/Urlaub 2026.png'
LONG_PLAIN = 'ein/sehr/langer/pfad/ohne/leerzeichen/zum/bild/das/hier/liegt/und/noch/weiter/lang.png'
KINDS = [
    ('relative', [('bilder/relativ.png', 'bilder/relativ.png')]),
    ('absolute', [('bilder/absolut.png', 'ABS/bilder/absolut.png')]),
    ('relative against an absolute base', [('bilder/basis.png', '../seite/bilder/basis.png')]),
    ('percent-encoded', [('bilder/Sommer Festä.png', 'bilder/Sommer%20Fest%C3%A4.png'),
                         ('bilder/Winter Fest.png', 'bilder/Winter Fest.png')]),
    ('non-ASCII', [('Bilder/Grüße aus Köln.png', 'Bilder/Grüße aus Köln.png'),
                   ('Bild ü.png', 'Bild ü.png')]),
    ('long with blanks', [(LONG_BLANKS, LONG_BLANKS)]),
    ('long without blanks', [(LONG_PLAIN, LONG_PLAIN)]),
    ('same last name in two folders', [('a/bild.png', 'a/bild.png'), ('b/bild.png', 'b/bild.png')]),
    ('percent-escapes in small letters', [('bilder/Frühling.png', 'bilder/Fr%c3%bchling.png')]),
    ('fragment and query', [('bilder/anker.png', 'bilder/anker.png#oben'),
                            ('bilder/bild.png', 'bilder/bild.png?id=7')]),
    ('names with characters an address reads otherwise', [
        ('bilder/Nr#1.png', 'bilder/Nr%231.png'), ('bilder/Was?.png', 'bilder/Was%3F.png'),
        ('bilder/100%A.png', 'bilder/100%25A.png'), ('bilder/ab:c.png', 'bilder/ab:c.png')]),
]
QUOTINGS = ['double', 'single', 'none', 'amp']


def src_attribute(value, quoting):
    if quoting == 'double':
        return 'src="%s"' % value
    if quoting == 'single':
        return "src='%s'" % value
    if quoting == 'none':
        return 'src=%s' % value.replace(' ', '%20')
    return 'src="%s?v=1&amp;w=2"' % value


def make_pages():
    shutil.rmtree(ROOT, ignore_errors=True)
    manifest = {}
    seed = 0
    for quoting in QUOTINGS:
        folder = os.path.join(ROOT, quoting)
        imgs, body = [], []
        for kind, pictures in KINDS:
            for path, src in pictures:
                seed += 1
                data = png(seed)
                full = os.path.normpath(os.path.join(folder, 'seite', path))
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, 'wb') as f:
                    f.write(data)
                src = src.replace('ABS/', 'file://' + urllib.parse.quote(folder) + '/seite/')
                body.append('<p><img alt="%s" %s></p>' % (kind, src_attribute(src, quoting)))
                imgs.append({'kind': kind, 'picture': base64.b64encode(data).decode()})
        page = os.path.join(folder, 'seite', 'index.html')
        with open(page, 'w', encoding='utf-8') as f:
            f.write('<!DOCTYPE html><html><head><meta charset="utf-8"><title>Archiv</title></head>'
                    '<body><h1>Archiv</h1>%s</body></html>' % ''.join(body))
        manifest[quoting] = {'page': page, 'imgs': imgs}
    return manifest


class Browser:
    def __init__(self):
        self.profile = tempfile.mkdtemp()
        to_child_r, self.to_child = os.pipe()
        self.from_child, from_child_w = os.pipe()

        def fds():
            os.dup2(to_child_r, 3)
            os.dup2(from_child_w, 4)
        self.proc = subprocess.Popen(
            [CHROMIUM, '--headless', '--no-sandbox', '--disable-gpu', '--remote-debugging-pipe',
             '--allow-file-access-from-files', '--user-data-dir=' + self.profile, 'about:blank'],
            preexec_fn=fds, pass_fds=(3, 4, to_child_r, from_child_w),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_child_r)
        os.close(from_child_w)
        self.buffer = b''
        self.next_id = 0

    def read(self):
        while b'\0' not in self.buffer:
            data = os.read(self.from_child, 1 << 20)
            if not data:
                raise RuntimeError('chromium ended')
            self.buffer += data
        message, self.buffer = self.buffer.split(b'\0', 1)
        return json.loads(message)

    def call(self, method, params=None, session=None, wait_event=None):
        self.next_id += 1
        message = {'id': self.next_id, 'method': method, 'params': params or {}}
        if session:
            message['sessionId'] = session
        os.write(self.to_child, json.dumps(message).encode() + b'\0')
        result = None
        while True:
            m = self.read()
            if m.get('id') == self.next_id:
                if 'error' in m:
                    raise RuntimeError('%s: %s' % (method, m['error']))
                result = m['result']
                if not wait_event:
                    return result
            elif wait_event and m.get('method') == wait_event and result is not None:
                return result

    def snapshot(self, url):
        target = self.call('Target.createTarget', {'url': 'about:blank'})['targetId']
        session = self.call('Target.attachToTarget', {'targetId': target, 'flatten': True})['sessionId']
        self.call('Page.enable', session=session)
        self.call('Page.navigate', {'url': url}, session=session, wait_event='Page.loadEventFired')
        data = self.call('Page.captureSnapshot', {'format': 'mhtml'}, session=session)['data']
        self.call('Target.closeTarget', {'targetId': target})
        return data

    def close(self):
        self.proc.terminate()
        self.proc.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


def main():
    manifest = make_pages()
    browser = Browser()
    try:
        for quoting, entry in manifest.items():
            data = browser.snapshot('file://' + urllib.parse.quote(entry.pop('page')))
            name = 'chromium-%s.mht' % quoting
            with open(os.path.join(HERE, name), 'w', encoding='utf-8', newline='') as f:
                f.write(data)
            entry['archive'] = name
    finally:
        browser.close()
    with open(os.path.join(HERE, 'chromium.json'), 'w', encoding='utf-8') as f:
        json.dump(manifest, f, ensure_ascii=False, indent=1)
        f.write('\n')
    shutil.rmtree(ROOT, ignore_errors=True)


if __name__ == '__main__':
    main()
