// Web archives imported into the HTML editor frame, as their writers make
// them: every picture must reach the page as the archive names it, each in
// a file of its own. Judged by Python: its HTML parser reads the page's
// <img> values, which must name files holding the pictures' bytes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>

#include <iostream>

#include "jobs/frameHTMLEdit.h"
#include "jobs/tests/ImportTestTools.h"

using namespace Qt::StringLiterals;

namespace {

// Writes archives crossing writer (Python's email package with its default
// and compat32 policies, hand-written forms of the rules for web archives
// in mail) x structure (related alone, related inside alternative, the
// HTML root not first) x src quoting (double, single, none, character
// references) x kind of reference: with "full" as second argument every
// combination, else one archive for each kind and quoting whose writer and
// structure turn so that every pair of two dimensions' values is made.
// Prints the archives and each <img>'s picture in the order the HTML holds
// them, with the type of a picture that has no name.
const char *const kWriteArchives = R"PY(
import base64, json, os, struct, sys, zlib
from email import policy
from email.mime.image import MIMEImage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

out = sys.argv[1]
full = sys.argv[2:] == ['full']
seed = [0]

def png():
    seed[0] += 1
    s = seed[0]
    w, h = 3 + s % 5, 2 + s % 3
    rows = b''.join(b'\0' + bytes((s * 37 + x * 11 + y * 5) % 256 for x in range(w * 3)) for y in range(h))
    chunk = lambda t, d: struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))

def gif():
    # One pixel of a colour of its own.
    seed[0] += 1
    s = seed[0]
    return (b'GIF89a\x01\x00\x01\x00\x80\x00\x00' + bytes((s * 37 % 256, s * 11 % 256, s * 5 % 256)) +
            b'\0\0\0,\0\0\0\0\x01\x00\x01\x00\x00\x02\x02D\x01\x00;')

LONG_BLANKS = 'file:///C:/Users/Anna/Eigene Dateien/Bilder/Urlaub/Sommer/Strand/Urlaub 2026.png'
LONG_PLAIN = 'http://example.org/ein/sehr/langer/pfad/ohne/leerzeichen/zum/bild/das/hier/liegt/und/noch/weiter/lang.png'
BASE = 'http://example.org/seite/index.html'
MESSAGE_BASE = 'http://example.org/archiv/'
def q(text):
    return ''.join(chr(b) if chr(b).isalnum() and b < 128 or chr(b) in './:' else '=%02X' % b for b in text.encode())
def b_words(text, size):
    data = text.encode()
    return '\r\n '.join('=?utf-8?b?%s?=' % base64.b64encode(data[i:i + size]).decode() for i in range(0, len(data), size))
# kind: (Content-Location of the HTML part, or 'message' for one of the
# whole message, pictures); a picture: dict of
# loc (its location), hand (the hand-written field's value when it differs),
# cid, name (file name), src (the value as the page reads it: written with
# character references where the quoting needs them).
KINDS = {
    'relative': (None, [dict(loc='bilder/relativ.png', src='bilder/relativ.png')]),
    'absolute': (None, [dict(loc='http://example.org/bilder/absolut.png', src='http://example.org/bilder/absolut.png')]),
    'relative against an absolute base': (BASE, [
        dict(loc='http://example.org/seite/bilder/basis.png', src='bilder/basis.png'),
        dict(loc='bilder/basis2.png', src='bilder/basis2.png')]),
    "relative against the message's base": ('message', [
        dict(loc='http://example.org/archiv/bilder/oben.png', src='bilder/oben.png')]),
    'percent-encoded': (None, [
        dict(loc='http://example.org/bilder/Sommer%20Fest%C3%A4.png', src='http://example.org/bilder/Sommer Festä.png'),
        dict(loc='http://example.org/bilder/Winter Fest.png', src='http://example.org/bilder/Winter%20Fest.png')]),
    'non-ASCII': (None, [
        dict(loc='http://example.org/Bilder/Grüße aus Köln.png', src='http://example.org/Bilder/Grüße aus Köln.png'),
        dict(loc='Bild ü.png', src='Bild ü.png')]),
    'encoded words whole': (None, [
        dict(loc='http://example.org/Bilder/Straße.png', hand=lambda v: '=?utf-8?q?%s?=' % q(v), src='http://example.org/Bilder/Straße.png'),
        dict(loc='http://example.org/Bilder/Größe.png', hand=lambda v: b_words(v, 9), src='http://example.org/Bilder/Größe.png')]),
    'encoded words inside a value': (None, [
        dict(loc='Bild ö.png', hand=lambda v: v.replace('ö.png', '=?utf-8?q?%s?=' % q('ö.png')), src='Bild ö.png'),
        dict(loc='http://example.org/Bilder/Brücke am Fluss.png',
             hand=lambda v: v.replace('Brücke', '=?iso-8859-1?q?Br=FCcke?='), src='http://example.org/Bilder/Brücke am Fluss.png')]),
    'folded at a blank': (None, [dict(loc=LONG_BLANKS, hand=lambda v: v.replace('Eigene ', 'Eigene\r\n '), src=LONG_BLANKS)]),
    'folded inside an address': (None, [dict(loc=LONG_PLAIN, hand=lambda v: v[:45] + '\r\n ' + v[45:], src=LONG_PLAIN)]),
    'cid equal to the file name': (None, [dict(cid='logo.png', name='logo.png', src='cid:logo.png')]),
    'cid other than the file name': (None, [
        dict(cid='part1.06090408.01060107@example.org', name='foto.png', src='cid:part1.06090408.01060107@example.org'),
        dict(cid='part2.06090408.01060107@example.org', name='foto.png', src='cid:part2.06090408.01060107@example.org')]),
    'without a file name': (None, [dict(cid='bild1@example.org', src='cid:bild1@example.org'),
                                    dict(cid='bild2@example.org', src='cid:bild2@example.org'),
                                    dict(cid='bild3@example.org', src='cid:bild3@example.org', type='gif')]),
    'same last name in two folders': (None, [dict(loc='http://example.org/a/bild.png', src='http://example.org/a/bild.png'),
                                              dict(loc='http://example.org/b/bild.png', src='http://example.org/b/bild.png')]),
    "named as the page's file": (None, [dict(loc='http://example.org/MailBody.htm', src='http://example.org/MailBody.htm')]),
    'percent-escapes relative and in small letters': (None, [
        dict(loc='bilder/Herbst Fest.png', src='bilder/Herbst%20Fest.png'),
        dict(loc='bilder/Fr%c3%bchling.png', src='bilder/Frühling.png'),
        dict(loc='http://example.org/bilder/Wei%c3%9f.png', src='http://example.org/bilder/Wei%C3%9F.png')]),
    'fragment and query': (None, [
        dict(loc='http://example.org/bilder/anker.png', src='http://example.org/bilder/anker.png#oben'),
        dict(loc='http://example.org/bilder/marke.png#eins', src='http://example.org/bilder/marke.png'),
        dict(loc='http://example.org/bild.php?id=7', src='http://example.org/bild.php?id=7'),
        dict(loc='http://example.org/bild.php?id=8#unten', src='http://example.org/bild.php?id=8#oben')]),
    'character references in the location': (None, [
        dict(loc='http://example.org/bilder/a&amp;b.png', src='http://example.org/bilder/a&amp;b.png'),
        dict(loc='bilder/x&lt;y;z.png', src='bilder/x&lt;y;z.png')]),
    "the src attribute's text as the location": (None, [
        dict(loc='http://example.org/bilder/c&amp;d.png', src='http://example.org/bilder/c&d.png'),
        dict(loc='bilder/e&lt;f.png', src='bilder/e<f.png')]),
    'names with characters an address reads otherwise': (None, [
        dict(loc='http://example.org/bilder/Nr%231.png', src='http://example.org/bilder/Nr%231.png'),
        dict(loc='http://example.org/bilder/Was%3F.png', src='http://example.org/bilder/Was%3F.png'),
        dict(loc='http://example.org/bilder/100%25%41.png', src='http://example.org/bilder/100%25%41.png'),
        dict(loc='http://example.org/bilder/ab:c.png', src='http://example.org/bilder/ab:c.png')]),
}

def with_query(address):
    # A query of two fields added to the address's own, before its fragment.
    address, sharp, fragment = address.partition('#')
    return address + ('&' if '?' in address else '?') + 'v=1&w=2' + sharp + fragment

def quoted(picture, quoting):
    # The picture as this quoting writes it: its src attribute, location and Content-ID.
    p = dict(picture)
    src = p['src']
    if quoting == 'amp':
        if 'cid' in p:
            p['cid'] = p['cid'].replace('@', '&x@') if '@' in p['cid'] else p['cid'].replace('.', '&x.', 1)
            if p.get('name') == picture['cid']:
                p['name'] = p['cid']
            src = 'cid:' + p['cid']
        else:
            p['loc'] = with_query(p['loc'])
            src = with_query(src)
        p['attribute'] = 'src="%s"' % src.replace('&', '&amp;')
    elif quoting == 'double':
        p['attribute'] = 'src="%s"' % src.replace('&', '&amp;').replace('<', '&lt;')
    elif quoting == 'single':
        p['attribute'] = "src='%s'" % src.replace('&', '&amp;')
    else:
        p['attribute'] = 'src=%s' % src.replace('&', '&amp;').replace('<', '&lt;').replace(' ', '%20')
    return p

def html_of(pictures):
    return ('<html><head><meta charset="utf-8"></head><body><p>Archiv</p>' +
            ''.join('<p><img alt="%d" %s></p>' % (i, p['attribute']) for i, p in enumerate(pictures)) +
            '</body></html>')

def python_archive(pol, structure, base, pictures):
    html = MIMEText(html_of(pictures), 'html', 'utf-8', policy=pol)
    if base and base != 'message':
        html['Content-Location'] = base
    images = []
    for p in pictures:
        img = MIMEImage(p['data'], p.get('type', 'png'), policy=pol)
        if 'name' in p:
            img.add_header('Content-Disposition', 'inline', filename=p['name'])
        if 'cid' in p:
            img['Content-ID'] = '<%s>' % p['cid']
        if 'loc' in p:
            img['Content-Location'] = p['loc']
        images.append(img)
    related = MIMEMultipart('related', type='text/html', policy=pol)
    if structure == 'root not first':
        html['Content-ID'] = '<root@example.org>'
        related.set_param('start', '<root@example.org>')
        for part in images + [html]:
            related.attach(part)
    else:
        for part in [html] + images:
            related.attach(part)
    top = related
    if structure == 'related inside alternative':
        top = MIMEMultipart('alternative', policy=pol)
        top.attach(MIMEText('Archiv', 'plain', 'utf-8', policy=pol))
        top.attach(related)
    top['Subject'] = 'Archiv'
    if base == 'message':
        top['Content-Location'] = MESSAGE_BASE
    return top.as_bytes(policy=pol.clone(linesep='\r\n'))

def hand_archive(structure, base, pictures):
    def part(fields, body):
        return ''.join('%s: %s\r\n' % f for f in fields).encode() + b'\r\n' + body + b'\r\n'
    html_fields = [('Content-Type', 'text/html; charset=utf-8'), ('Content-Transfer-Encoding', '8bit')]
    if base and base != 'message':
        html_fields.append(('Content-Location', base))
    if structure == 'root not first':
        html_fields.append(('Content-ID', '<root@example.org>'))
    html = part(html_fields, html_of(pictures).encode())
    images = []
    for p in pictures:
        fields = [('Content-Type', 'image/' + p.get('type', 'png')), ('Content-Transfer-Encoding', 'base64')]
        if 'name' in p:
            fields.append(('Content-Disposition', 'inline; filename="%s"' % p['name']))
        if 'cid' in p:
            fields.append(('Content-ID', '<%s>' % p['cid']))
        if 'loc' in p:
            fields.append(('Content-Location', p['hand'](p['loc']) if 'hand' in p else p['loc']))
        images.append(part(fields, base64.encodebytes(p['data']).replace(b'\n', b'\r\n')))
    def multipart(boundary, parts):
        return b''.join(b'--' + boundary.encode() + b'\r\n' + p for p in parts) + b'--' + boundary.encode() + b'--\r\n'
    if structure == 'root not first':
        related = multipart('rel', images + [html])
        related_type = 'multipart/related; boundary="rel"; type="text/html"; start="<root@example.org>"'
    else:
        related = multipart('rel', [html] + images)
        related_type = 'multipart/related; boundary="rel"; type="text/html"'
    head = 'From: a@example.org\r\nSubject: Archiv\r\nMIME-Version: 1.0\r\n'
    if base == 'message':
        head += 'Content-Location: %s\r\n' % MESSAGE_BASE
    if structure == 'related inside alternative':
        inner = part([('Content-Type', related_type)], related)
        plain = part([('Content-Type', 'text/plain; charset=utf-8')], b'Archiv')
        return (head + 'Content-Type: multipart/alternative; boundary="alt"\r\n\r\n').encode() + multipart('alt', [plain, inner])
    return (head + 'Content-Type: %s\r\n\r\n' % related_type).encode() + related

WRITERS = ['Python default', 'Python compat32', 'hand-written']
STRUCTURES = ['related alone', 'related inside alternative', 'root not first']
QUOTINGS = ['double', 'single', 'none', 'amp']
cases = []
for wi, writer in enumerate(WRITERS):
    for si, structure in enumerate(STRUCTURES):
        for qi, quoting in enumerate(QUOTINGS):
            for ki, (kind, (base, pictures)) in enumerate(KINDS.items()):
                if not full and (wi != (ki + qi) % 3 or si != (ki + 2 * qi) % 3):
                    continue
                pictures = [quoted(p, quoting) for p in pictures]
                for p in pictures:
                    p['data'] = gif() if p.get('type') == 'gif' else png()
                if writer == 'hand-written':
                    data = hand_archive(structure, base, pictures)
                else:
                    pol = policy.default if writer == 'Python default' else policy.compat32
                    data = python_archive(pol, structure, base, pictures)
                path = os.path.join(out, 'archive%d.mht' % len(cases))
                with open(path, 'wb') as f:
                    f.write(data)
                cases.append({'archive': path, 'writer': writer, 'structure': structure, 'quoting': quoting,
                              'imgs': [dict({'kind': kind, 'picture': base64.b64encode(p['data']).decode()},
                                            **({} if 'loc' in p or 'name' in p else {'type': 'image/' + p.get('type', 'png')}))
                                       for p in pictures]})
print(json.dumps(cases))
)PY";

// A Python script writes a set of archives, and the prepared archives from the test data are added
// to them. Each archive is imported into a page folder of its own, and a list of all the pages is
// written. A Python judge then reports one outcome per <img>, and an empty outcome means the
// picture arrived. Lost pictures are counted by writer, kind, quoting and structure.
TEST(WebArchiveImport, EveryPictureReachesThePageInAFileOfItsOwnWhateverTheWriter) {
  // The XXXXXX in the template is replaced with a unique suffix. The folder lies under the test
  // root and is removed along with everything written to it when dir goes out of scope.
  QTemporaryDir dir(QDir(testsupport::TestRoot()).filePath(u"webarchive-XXXXXX"_s));
  ASSERT_TRUE(dir.isValid());
  // The archives subfolder is the script's first argument, into which it writes archive0.mht,
  // archive1.mht and so on.
  QDir(dir.path()).mkdir(u"archives"_s);
  QString error;
  // Every combination with MEROWIN_WEBARCHIVE_FULL_TABLE set, else each pair.
  QStringList arguments{dir.filePath(u"archives"_s)};
  // Without "full" the script keeps only the writer and structure that its index formula assigns
  // to each kind and quoting. With the 20 kinds and 4 quotings this gives 80 archives, instead of
  // the 3 × 3 × 4 × 20 = 720 archives of the full table.
  if (qEnvironmentVariableIsSet("MEROWIN_WEBARCHIVE_FULL_TABLE")) arguments << u"full"_s;
  QJsonArray cases =
      importtest::RunPythonJson(QString::fromUtf8(kWriteArchives), arguments, &error).array();
  ASSERT_FALSE(cases.isEmpty()) << error.toStdString();
  // Chromium's archives of pages quoted each way, made once by
  // data/webarchive/make-chromium-archives.py.
  const QString chromium = QStringLiteral(MEROWIN_TEST_DATA "/webarchive");
  QFile manifest(chromium + u"/chromium.json"_s);
  ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
  // The manifest maps each quoting to an entry that holds the archive's file name within the data
  // folder and its expected pictures.
  const QJsonObject made = QJsonDocument::fromJson(manifest.readAll()).object();
  for (auto it = made.begin(); it != made.end(); ++it) {
    QJsonObject entry = it.value().toObject();
    // Each prepared archive is appended in the same shape as the script's cases, with its
    // structure fixed as related alone. The loops below then treat both sources alike.
    cases.append(QJsonObject{{u"archive"_s, chromium + u'/' + entry[u"archive"_s].toString()},
                             {u"writer"_s, u"Chromium"_s},
                             {u"structure"_s, u"related alone"_s},
                             {u"quoting"_s, it.key()},
                             {u"imgs"_s, entry[u"imgs"_s]}});
  }
  // One frame serves every case. Load gives it the new page's path before each import, so each
  // import writes into that case's folder.
  TfHTMLEdit frame;
  QJsonArray pages;
  for (qsizetype i = 0; i < cases.size(); ++i) {
    QJsonObject c = cases[i].toObject();
    // Each case gets the folder page<i>, so the files an import writes beside its page never
    // collide with those of another case. This matters for the kinds whose pictures share a last
    // name.
    const QString folder = dir.filePath(u"page%1"_s.arg(i));
    QDir().mkpath(folder);
    frame.Load(folder + u"/MailBody.htm"_s);
    frame.ImportFromFile(c[u"archive"_s].toString());
    // The page path is stored in the case, so the judge knows which HTML file it must parse.
    c[u"page"_s] = folder + u"/MailBody.htm"_s;
    pages.append(c);
  }
  QFile list(dir.filePath(u"pages.json"_s));
  ASSERT_TRUE(list.open(QIODevice::WriteOnly));
  list.write(QJsonDocument(pages).toJson());
  list.close();
  // The judge reads the list and returns one array per page, holding one string per <img>.
  const QJsonArray results = importtest::JudgePages(list.fileName(), &error);
  // Equal sizes keep results[i] paired with pages[i] in the loop below; otherwise the assertion
  // fails with the judge's error.
  ASSERT_EQ(results.size(), pages.size()) << error.toStdString();
  // Lost pictures by writer, kind of reference, quoting and structure.
  QMap<QString, std::pair<int, int>> byWriter, byKind, byQuoting, byStructure;
  int lost = 0, total = 0;
  QStringList failures;
  for (qsizetype i = 0; i < pages.size(); ++i) {
    const QJsonObject c = pages[i].toObject();
    const QJsonArray imgs = c[u"imgs"_s].toArray();
    const QJsonArray row = results[i].toArray();
    // Index k pairs the k-th expected picture with the judge's k-th outcome. Both follow the order
    // in which the HTML holds its <img> elements.
    for (qsizetype k = 0; k < imgs.size(); ++k) {
      const QString kind = imgs[k].toObject()[u"kind"_s].toString();
      const QString outcome = row[k].toString();
      const bool ok = outcome.isEmpty();
      ++total;
      // QMap's operator[] inserts a zero pair the first time a key is seen, so each table needs no
      // setup.
      std::pair<int, int> *counts[] = {&byWriter[c[u"writer"_s].toString()], &byKind[kind],
                                       &byQuoting[c[u"quoting"_s].toString()],
                                       &byStructure[c[u"structure"_s].toString()]};
      // Each picture is counted once in each of the four tables, so every table's totals sum to
      // total.
      for (auto *count : counts) {
        ++count->second;
        if (!ok) ++count->first;
      }
      if (ok) continue;
      ++lost;
      // A failure line names all four dimensions and then the judge's text, for example
      // "hand-written / root not first / amp / fragment and query: " followed by the outcome.
      failures << u"%1 / %2 / %3 / %4: %5"_s.arg(c[u"writer"_s].toString(),
                                                 c[u"structure"_s].toString(),
                                                 c[u"quoting"_s].toString(), kind, outcome);
    }
  }
  // The summary is printed whether the test passes or not. QMap iterates in key order, so each
  // table prints sorted.
  std::cout << "lost " << lost << " of " << total << " pictures in " << pages.size()
            << " archives\n";
  for (const auto *table : {&byWriter, &byKind, &byQuoting, &byStructure})
    for (auto it = table->begin(); it != table->end(); ++it)
      std::cout << "  " << it.key().toStdString() << ": lost " << it.value().first << " of "
                << it.value().second << "\n";
  // At most 40 failure lines are attached to the message, and mid returns the whole list when it
  // is shorter.
  EXPECT_EQ(lost, 0) << failures.mid(0, 40).join(u'\n').toStdString();
}

}  // namespace
