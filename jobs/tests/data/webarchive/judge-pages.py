#!/usr/bin/env python3
"""Judges pages the HTML editor imported, for the editor's tests
(WebArchiveImportTest.cpp, MailPageTest.cpp).

    python3 judge-pages.py pages.json

pages.json lists cases: each with 'page' (the page's file) and 'imgs', for
each <img> of the page in order the bytes of the picture it must show
(base64, 'picture') and for a picture without a name its type ('type').
Reads each page's <img> values as a browser does (character references
decoded), resolves them against the page's file and prints, as JSON, a row
per page with an entry per picture: empty when the value names a file
holding the picture's bytes (with an extension of its type when it has
one), else what it names ('names nothing' for an empty value).
"""
import base64, json, mimetypes, os, pathlib, sys, urllib.parse, urllib.request
from html.parser import HTMLParser


class Images(HTMLParser):
    def __init__(self):
        super().__init__()
        self.srcs = []

    def handle_starttag(self, tag, attrs):
        if tag == 'img':
            self.srcs.append(dict(attrs).get('src') or '')


results = []
for case in json.load(open(sys.argv[1])):
    page = case['page']
    parser = Images()
    parser.feed(open(page, encoding='utf-8', errors='replace').read() if os.path.exists(page) else '')
    row = []
    for i, expected in enumerate(case['imgs']):
        if i >= len(parser.srcs):
            row.append('no <img>')
            continue
        src = parser.srcs[i]
        if not src.strip():
            row.append('names nothing')
            continue
        url = urllib.parse.urljoin(pathlib.Path(page).as_uri(), src)
        # A ";" belongs to the file's name: no parameters split off.
        parts = urllib.parse.urlsplit(url)
        path = urllib.request.url2pathname(parts.path) if parts.scheme == 'file' else None
        if path is None or not os.path.isfile(path):
            row.append('names no file: ' + src)
        elif open(path, 'rb').read() != base64.b64decode(expected['picture']):
            row.append('names another picture: ' + src)
        elif 'type' in expected and os.path.splitext(path)[1].lower() not in mimetypes.guess_all_extensions(expected['type']):
            row.append('names a file without the extension of %s: %s' % (expected['type'], src))
        else:
            row.append('')
    results.append(row)
print(json.dumps(results))
