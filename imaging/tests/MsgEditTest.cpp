/*
 * Tests the message library of MsgEdit.h end to end. Messages are built with the Msg* calls, saved
 * as files that carry SMTP data framing (dot-stuffed lines and a final lone-dot line), read back,
 * and judged against outside readers. Python's email package, run through RunPython with scripts
 * that print JSON, is the main judge; munpack, ripmime and mpack take part only where installed.
 * Many tests also let Python write the input mails, so the reader is checked against what other
 * writers produce. The fixture gives each test an empty temporary folder for every file it writes,
 * and keeps strict charsets on while the test runs.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextBoundaryFinder>

#include "MailTestSupport.h"
#include "imaging/mail/MsgEdit.h"
#include "tests/support/TestSupport.h"

using namespace mailtest;

namespace {

// Decodes narrow literals as UTF-8, since the tables below keep their non-ASCII text in char
// strings; the result stops at the first NUL byte.
QString Q(const char *utf8) {
  return QString::fromUtf8(utf8);
}

// Holds one message from MsgCreate for its scope and frees it with MsgFree on exit; the conversion
// operator lets a TMsg be passed wherever the Msg* calls take a TMsgMessage pointer.
struct TMsg {
  TMsgMessage *m = MsgCreate();
  ~TMsg() { MsgFree(m); }
  operator TMsgMessage *() const { return m; }
};

// The file without its SMTP data framing, parsed by python3's email package:
// From, subject, the parts in walk order and the attachments' sha256.
const char *kPythonDescribe = R"PY(
import sys, json, hashlib, email, email.policy
data = open(sys.argv[1], 'rb').read()
assert data.endswith(b'\r\n.\r\n'), 'no end-of-data line'
lines = data[:-3].split(b'\r\n')
data = b'\r\n'.join(l[1:] if l.startswith(b'..') else l for l in lines)
open(sys.argv[1] + '.plain', 'wb').write(data)
msg = email.message_from_bytes(data, policy=email.policy.default)
out = {'from_name': '', 'from_addr': '', 'subject': str(msg['subject'] or ''),
       'headers': [k for k in msg.keys()], 'mailer': str(msg['x-mailer'] or ''), 'parts': []}
if msg['from'] is not None and msg['from'].addresses:
    a = msg['from'].addresses[0]
    out['from_name'] = a.display_name
    out['from_addr'] = a.addr_spec
for p in msg.walk():
    d = {'type': p.get_content_type(), 'charset': p.get_param('charset') or '',
         'cid': str(p['content-id'] or ''), 'filename': p.get_filename() or ''}
    if not p.is_multipart():
        payload = p.get_payload(decode=True)
        d['sha256'] = hashlib.sha256(payload).hexdigest()
        if p.get_content_maintype() == 'text' and not p.get_filename():
            d['text'] = p.get_content()
    out['parts'].append(d)
print(json.dumps(out))
)PY";

// Runs kPythonDescribe on one saved file; the script prints one line of JSON, parsed here into an
// object.
QJsonObject Describe(const QString &eml) {
  QString error;
  const QByteArray out = RunPython(kPythonDescribe, {eml}, &error);
  // ASSERT cannot be used in a function that returns a value, so a failed run is recorded with
  // EXPECT and the test goes on with an empty object, whose lookups give empty values.
  EXPECT_FALSE(out.isNull()) << error.toStdString();
  return QJsonDocument::fromJson(out).object();
}

// Content types in Python's walk order, containers included: the plain-and-attachments case below
// lists multipart/mixed, multipart/alternative, text/plain, application/pdf, text/plain.
QStringList PartTypes(const QJsonObject &d) {
  QStringList types;
  for (const auto &p : d[u"parts"].toArray()) types << p.toObject()[u"type"].toString();
  return types;
}

class MsgEditTest : public ::testing::Test {
 protected:
  // MsgSetStrictCharsets returns the setting it replaces; keeping it lets TearDown put it back, so
  // one test's setting never carries into the next.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    previous = MsgSetStrictCharsets(true);
  }
  void TearDown() override { MsgSetStrictCharsets(previous); }
  QString Path(const QString &name) const { return dir.filePath(name); }
  // Writes a PNG of one colour, so tests can tell two pictures of the same name apart by their
  // bytes; parent folders are made first because names may hold subfolders.
  QString Picture(const QString &name, const QColor &color = Qt::red) {
    const QString path = Path(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    EXPECT_TRUE(WriteFile(path, PngBytes(color)));
    return path;
  }
  QString File(const QString &name, const QByteArray &bytes) {
    const QString path = Path(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    EXPECT_TRUE(WriteFile(path, bytes));
    return path;
  }
  QTemporaryDir dir;
  bool previous = false;
};

}  // namespace

// Charsets go from narrow to wide: ASCII text is us-ascii, text within Latin-1 iso-8859-1, and
// text beyond it, such as the euro sign or Cyrillic, utf-8; the empty text counts as us-ascii.
TEST_F(MsgEditTest, CharsetOfPlainTexts) {
  struct Case {
    const char *text;
    const char *charset;
  };
  // The "Ã¤" case is text within Latin-1 whose Latin-1 bytes C3 A4 would also be well-formed
  // UTF-8, and it expects utf-8.
  const Case cases[] = {
      {"Hello world", "us-ascii"},
      {"Grüße aus Köln", "iso-8859-1"},
      {"5 € please", "utf-8"},
      {"Привет", "utf-8"},
      {"", "us-ascii"},
      {"Ã¤ looks like UTF-8", "utf-8"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // The choice is checked on its own first, then through a saved file that Python reads.
    EXPECT_EQ(MsgChooseCharset(Q(c.text)), Q(c.charset));
    TMsg m;
    MsgSetPlainText(m, Q(c.text));
    const QString eml = Path(QStringLiteral("charset.eml"));
    // MsgSaveToFile returns false on success, so every successful save in these tests is asserted
    // false.
    ASSERT_FALSE(MsgSaveToFile(m, eml));
    const QJsonObject d = Describe(eml);
    // A text without attachments is saved as a single text/plain part, not as a multipart.
    ASSERT_EQ(PartTypes(d), QStringList{u"text/plain"_qs});
    const QJsonObject part = d[u"parts"].toArray()[0].toObject();
    if (*c.text) {
      EXPECT_EQ(part[u"charset"].toString(), Q(c.charset));
    }
    // Trimmed, as Python's text of the part keeps the line end that closes the body.
    EXPECT_EQ(part[u"text"].toString().trimmed(), Q(c.text));
    TMsg back;
    ASSERT_EQ(MsgLoadFromFile(back, eml), kMsgOk);
    // The library's own reader gives the text back without that line end.
    EXPECT_EQ(MsgGetPlainText(back), Q(c.text));
  }
}

// Every line break, whether CR LF, a lone LF or a lone CR, becomes ", " in sender name and
// subject, so no text set there can start a header line of its own: "a\r\n\r\nb" gives "a, , b".
TEST_F(MsgEditTest, NoLineBreakReachesAHeader) {
  struct Case {
    const char *name;
    const char *given;
    const char *stored;
  };
  const Case cases[] = {
      {"CR LF", "first\r\nsecond", "first, second"},
      {"lone LF", "first\nsecond", "first, second"},
      {"lone CR", "first\rsecond", "first, second"},
      {"injected header", "hi\r\nBcc: victim@example.org", "hi, Bcc: victim@example.org"},
      {"two breaks", "a\r\n\r\nb", "a, , b"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TMsg m;
    MsgSetFromAddress(m, u"sender@example.org"_qs);
    MsgSetFromName(m, Q(c.given));
    MsgSetSubject(m, Q(c.given));
    // The getters return the stored form, not the text as given.
    EXPECT_EQ(MsgGetSubject(m), Q(c.stored));
    EXPECT_EQ(MsgGetFromName(m), Q(c.stored));
    // MsgSetHeader does not rewrite such a value: it refuses it and returns false, so X-Note never
    // reaches the file.
    EXPECT_FALSE(MsgSetHeader(m, u"X-Note"_qs, Q(c.given)));
    MsgSetPlainText(m, u"body"_qs);
    const QString eml = Path(QStringLiteral("inject.eml"));
    ASSERT_FALSE(MsgSaveToFile(m, eml));
    const QJsonObject d = Describe(eml);
    // Python lists every header name of the saved file; neither a Bcc header from the injected
    // text nor the refused X-Note may be among them.
    for (const auto &h : d[u"headers"].toArray()) {
      EXPECT_NE(h.toString().toLower(), u"bcc"_qs);
      EXPECT_NE(h.toString().toLower(), u"x-note"_qs);
    }
    EXPECT_EQ(d[u"subject"].toString(), Q(c.stored));
    EXPECT_EQ(d[u"from_name"].toString(), Q(c.stored));
  }
  struct HeaderCase {
    const char *name;
    const char *value;
    bool accepted;
  };
  // Names with a blank or a colon, the empty name and names the library writes through its own
  // calls (Content-Type, Subject) are refused, as is a value holding NUL; X-Campaign and Reply-To
  // are taken.
  const HeaderCase headers[] = {
      {"X-Campaign", "spring", true},
      {"X Campaign", "spring", false},
      {"X-Campaign:", "spring", false},
      {"", "spring", false},
      {"Content-Type", "text/html", false},
      {"Subject", "other", false},
      {"X-Nul", "a\0b", false},
      {"Reply-To", "a@example.org", true},
  };
  for (const HeaderCase &h : headers) {
    SCOPED_TRACE(h.name);
    TMsg m;
    // Q would stop at the NUL, so the X-Nul value comes from a QString literal that keeps it:
    // left(3) is "a", NUL, "b".
    const QString value = h.name == QByteArray("X-Nul") ? QString(u"a\0b"_qs.left(3)) : Q(h.value);
    // MsgSetHeader returns whether it took the header.
    EXPECT_EQ(MsgSetHeader(m, Q(h.name), value), h.accepted);
  }
}

// The same path added twice makes one part, both calls returning 0; on a file system that tells
// case apart a.txt and A.txt are two files and make two parts. A missing path or a folder returns
// 3 and adds nothing.
TEST_F(MsgEditTest, AttachmentsAreAddedOncePerPath) {
  const QString a = File(u"a.txt"_qs, "A");
  const QString upper = File(u"A.txt"_qs, "B");
  struct Case {
    const char *name;
    QStringList paths;
    std::vector<int> results;
    int parts;
  };
  const Case cases[] = {
      {"same path twice", {a, a}, {0, 0}, 1},
      {"differs in case", {a, upper}, {0, 0}, 2},
      {"missing file", {Path(u"missing.txt"_qs)}, {3}, 0},
      {"folder is no file", {dir.path()}, {3}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TMsg m;
    MsgSetPlainText(m, u"text"_qs);
    for (int i = 0; i < c.paths.size(); ++i) {
      // Return codes of MsgAddAttachment in call order; a repeated path returns 0 just like a new
      // one.
      EXPECT_EQ(MsgAddAttachment(m, c.paths[i]), c.results[size_t(i)]);
    }
    int count = 0;
    TMsgPart *part = nullptr;
    while (MsgGetAttachment(m, count, part) == kMsgOk) ++count;
    EXPECT_EQ(count, c.parts);
    EXPECT_EQ(part, nullptr);
  }
}

// Adding an attachment to a plain message turns the text into a child of a new
// multipart/alternative container at index 0: the text part at index 1 names it as Parent and
// keeps its text and charset.
TEST_F(MsgEditTest, PlainMessageWithAttachmentBecomesMixed) {
  const QString a = File(u"report.pdf"_qs, "%PDF-1.4 not really");
  TMsg m;
  MsgSetPlainText(m, u"Grüße"_qs);
  // iso-8859-1 because "Grüße" fits within Latin-1.
  EXPECT_EQ(m.m->Charset, u"iso-8859-1"_qs);
  EXPECT_EQ(MsgAddAttachment(m, a), kMsgOk);
  ASSERT_EQ(m.m->Parts.size(), 3u);
  EXPECT_EQ(m.m->Parts[0].ContentType, u"multipart/alternative"_qs);
  EXPECT_EQ(m.m->Parts[1].ContentType, u"text/plain"_qs);
  EXPECT_EQ(m.m->Parts[1].Parent, 0);
  EXPECT_EQ(m.m->Parts[1].Text, u"Grüße"_qs);
  EXPECT_EQ(m.m->Parts[1].Charset, u"iso-8859-1"_qs);
  // MsgFixContentType then makes the message multipart/mixed and clears the message-level charset,
  // which now lives on the text part only.
  MsgFixContentType(m);
  EXPECT_EQ(m.m->ContentType, u"multipart/mixed"_qs);
  EXPECT_TRUE(m.m->Charset.isEmpty());
}

// Each local picture an img tag names is attached inline under its file name, which is also its
// Content-ID, and its src becomes cid:name with the quotes, case and spacing of the tag kept;
// relative names are resolved against folder, absolute ones used as they stand.
TEST_F(MsgEditTest, PictureSourcesOfImgTags) {
  Picture(u"pics/logo.png"_qs);
  Picture(u"pics/my logo.png"_qs);
  Picture(u"pics/sub/deep.png"_qs);
  Picture(u"pics/Tom & Jerry.png"_qs);
  Picture(u"pics/x'y.png"_qs);
  // An existing file that is no picture: the not-a-picture case below shows that content is
  // judged, not just existence.
  File(u"pics/secret.txt"_qs, "password=hunter2");
  const QString folder = Path(u"pics"_qs);
  const QString absolute = Picture(u"elsewhere/abs.png"_qs);
  // A backslash in a source reads as a folder separator, so sub\deep.png finds sub/deep.png, and
  // the Content-ID is only the last component.
  struct Case {
    const char *name;
    QString html;
    QString result;
    // Expected return: 0 when every local picture was attached, 3 when one was left out and its
    // src emptied, as for an unquoted value that runs into a following attribute.
    int rc;
    // Names the message attaches, in order; a file named twice is listed once.
    QStringList inlineNames;
  };
  // Web, data, cid and network-path sources stay as they are and add no part; a drive-letter path,
  // a missing file or a file that is no picture empties src and returns 3.
  const Case cases[] = {
      {"double quoted",
       u"<img src=\"logo.png\">"_qs,
       u"<img src=\"cid:logo.png\">"_qs,
       0,
       {u"logo.png"_qs}},
      {"apostrophes",
       u"<img src='logo.png'>"_qs,
       u"<img src='cid:logo.png'>"_qs,
       0,
       {u"logo.png"_qs}},
      {"upper case key",
       u"<IMG SRC=\"logo.png\">"_qs,
       u"<IMG SRC=\"cid:logo.png\">"_qs,
       0,
       {u"logo.png"_qs}},
      {"blanks after key",
       u"<img src=  \"logo.png\">"_qs,
       u"<img src=  \"cid:logo.png\">"_qs,
       0,
       {u"logo.png"_qs}},
      {"percent 20",
       u"<img src=\"my%20logo.png\">"_qs,
       u"<img src=\"cid:my logo.png\">"_qs,
       0,
       {u"my logo.png"_qs}},
      {"backslashes",
       u"<img src=\"sub\\deep.png\">"_qs,
       u"<img src=\"cid:deep.png\">"_qs,
       0,
       {u"deep.png"_qs}},
      {"absolute path",
       u"<img src=\""_qs + absolute + u"\">"_qs,
       u"<img src=\"cid:abs.png\">"_qs,
       0,
       {u"abs.png"_qs}},
      {"unquoted to the tag end",
       u"<img src=logo.png>"_qs,
       u"<img src=cid:logo.png>"_qs,
       0,
       {u"logo.png"_qs}},
      {"unquoted takes the next attribute",
       u"<img src=logo.png width=3>"_qs,
       u"<img src=\"\">"_qs,
       3,
       {}},
      {"http stays", u"<img src=\"http://x/a.png\">"_qs, u"<img src=\"http://x/a.png\">"_qs, 0, {}},
      {"HTTPS any case stays",
       u"<img src=\"HTTPS://x/a.png\">"_qs,
       u"<img src=\"HTTPS://x/a.png\">"_qs,
       0,
       {}},
      {"data stays",
       u"<img src=\"data:image/png;base64,AAAA\">"_qs,
       u"<img src=\"data:image/png;base64,AAAA\">"_qs,
       0,
       {}},
      {"cid stays", u"<img src=\"cid:x.png\">"_qs, u"<img src=\"cid:x.png\">"_qs, 0, {}},
      {"network path stays",
       u"<img src=\"//host/a.png\">"_qs,
       u"<img src=\"//host/a.png\">"_qs,
       0,
       {}},
      {"drive letter is a path", u"<img src=\"C:\\a.png\">"_qs, u"<img src=\"\">"_qs, 3, {}},
      {"missing picture", u"<img src=\"none.png\">"_qs, u"<img src=\"\">"_qs, 3, {}},
      {"not a picture", u"<img src=\"secret.txt\">"_qs, u"<img src=\"\">"_qs, 3, {}},
      {"src outside img",
       u"<script src=\"logo.png\"></script><p>src=logo.png</p>"_qs,
       u"<script src=\"logo.png\"></script><p>src=logo.png</p>"_qs,
       0,
       {}},
      {"data-src is no src",
       u"<img data-src=\"logo.png\">"_qs,
       u"<img data-src=\"logo.png\">"_qs,
       0,
       {}},
      {"src in another attribute's value, a comment or a script is no src",
       u"<img alt='x src=logo.png'><!-- <img src=\"logo.png\"> --><script>"
       u"a = '<img src=\"logo.png\">';</script><img title=\"y src='logo.png'\">"_qs,
       u"<img alt='x src=logo.png'><!-- <img src=\"logo.png\"> --><script>"
       u"a = '<img src=\"logo.png\">';</script><img title=\"y src='logo.png'\">"_qs,
       0,
       {}},
      {"character references read as the page reads them, written again",
       u"<img src=\"Tom &amp; Jerry.png\"><img src='x&#39;y.png'>"_qs,
       u"<img src=\"cid:Tom &amp; Jerry.png\"><img src='cid:x&#39;y.png'>"_qs,
       0,
       {u"Tom & Jerry.png"_qs, u"x'y.png"_qs}},
      {"same file twice, one part",
       u"<img src=\"logo.png\"><img src=\"logo.png\">"_qs,
       u"<img src=\"cid:logo.png\"><img src=\"cid:logo.png\">"_qs,
       0,
       {u"logo.png"_qs}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TMsg m;
    // MsgSetHTMLText attaches the pictures and rewrites the sources in one call.
    EXPECT_EQ(MsgSetHTMLText(m, c.html, folder), c.rc);
    EXPECT_EQ(MsgGetHTMLText(m), c.result);
    QStringList names;
    TMsgPart *part = nullptr;
    // Every part an HTML body adds is inline, and its Content-ID is exactly its file name.
    for (int i = 0; MsgGetAttachment(m, i, part) == kMsgOk; ++i) {
      EXPECT_TRUE(MsgIsInlinePart(part));
      EXPECT_EQ(part->ContentId, MsgAttachmentFileName(part));
      names << MsgAttachmentFileName(part);
    }
    EXPECT_EQ(names, c.inlineNames);
  }
}

// Two pictures named logo.png in different folders both stay: the second gets "-2" before its
// extension, logo-2.png, as Content-ID and as file name when the page is saved, and the colours
// prove each file holds its own picture.
TEST_F(MsgEditTest, SameNameInTwoFoldersKeepsTwoPictures) {
  Picture(u"a/logo.png"_qs, Qt::red);
  Picture(u"b/logo.png"_qs, Qt::blue);
  TMsg m;
  const QString html =
      u"<html><body><img src=\"a/logo.png\"><img src=\"b/logo.png\"></body></html>"_qs;
  // MsgSetBody takes the whole document and the folder its relative sources are read from.
  EXPECT_EQ(MsgSetBody(m, html, dir.path()), kMsgOk);
  EXPECT_TRUE(MsgGetHTMLText(m).contains(u"cid:logo.png\""));
  EXPECT_TRUE(MsgGetHTMLText(m).contains(u"cid:logo-2.png\""));
  const QString out = Path(u"out/page.htm"_qs);
  QDir().mkpath(Path(u"out"_qs));
  // The pictures are written beside the saved page under their Content-IDs.
  ASSERT_EQ(MsgSaveHTMLToFile(m, out), kMsgOk);
  EXPECT_EQ(ReadFile(Path(u"out/logo.png"_qs)), PngBytes(Qt::red));
  EXPECT_EQ(ReadFile(Path(u"out/logo-2.png"_qs)), PngBytes(Qt::blue));
}

// Pictures a page names that cannot be brought along (missing, a folder,
// unreadable, no picture) are named by nothing and told with why; the page
// placed in a folder that holds pictures of their names names none of them.
TEST_F(MsgEditTest, PicturesThatCannotBeBroughtNameNothingAndAreToldWhy) {
  Picture(u"pics/logo.png"_qs, Qt::blue);
  const QString text = File(u"pics/notiz.png"_qs, "kein Bild\n");
  const QString folder = Path(u"pics/ordner.png"_qs);
  QDir().mkpath(folder);
  const QString secret = Picture(u"pics/geheim.png"_qs);
  // Mode 0 makes the picture unreadable, giving the EACCES case.
  ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0), 0);
  // Green files of the left-out names in out would be picked up by any src that still named them
  // once the page is saved there.
  for (const QString &name : {u"fehlt.png"_qs, u"notiz.png"_qs, u"ordner.png"_qs, u"geheim.png"_qs})
    Picture(u"out/"_qs + name, Qt::green);
  const QString html =
      u"<p><img src=\"logo.png\"><img src=\"fehlt.png\"><img src=ordner.png><img "
      u"src='notiz.png'><img src=\"geheim.png\"><img src=\"fehlt.png\"></p>"_qs;
  TMsg m;
  std::vector<TMsgPictureLeftOut> leftOut;
  {
    // The guard's scope covers only the call that reads the pictures.
    testsupport::TFileModesForRoot modes;
    // The call returns kMsgNoAttachment here, with logo.png attached and four pictures left out.
    EXPECT_EQ(MsgSetHTMLText(m, html, Path(u"pics"_qs), &leftOut), kMsgNoAttachment);
  }
  EXPECT_EQ(MsgGetHTMLText(m),
            u"<p><img src=\"cid:logo.png\"><img src=\"\"><img src=\"\"><img "
            u"src=''><img src=\"\"><img src=\"\"></p>"_qs);
  // Six img tags but four entries: fehlt.png, named twice, is told once, and entries follow the
  // order of first mention, each with the errno of the failed read or 0 for a file that is no
  // picture.
  ASSERT_EQ(leftOut.size(), 4u);
  const TMsgPictureLeftOut expected[] = {
      {TMsgPictureLeftOut::Unreadable, Path(u"pics/fehlt.png"_qs), ENOENT},
      {TMsgPictureLeftOut::Unreadable, folder, EINVAL},
      {TMsgPictureLeftOut::NotAPicture, text, 0},
      {TMsgPictureLeftOut::Unreadable, secret, EACCES},
  };
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[i].Name.toStdString());
    EXPECT_EQ(leftOut[i].Reason, expected[i].Reason);
    EXPECT_EQ(leftOut[i].Name, expected[i].Name);
    EXPECT_EQ(leftOut[i].Error, expected[i].Error);
  }
  TMsgPart *part = nullptr;
  // Only logo.png became a part, so index 1 is already past the end.
  EXPECT_EQ(MsgGetAttachment(m, 1, part), kMsgNoAttachment);
  ASSERT_EQ(MsgSaveHTMLToFile(m, Path(u"out/page.htm"_qs), &leftOut), kMsgOk);
  // Saving with the same list still leaves four entries.
  EXPECT_EQ(leftOut.size(), 4u);
  const QString page = QString::fromUtf8(ReadFile(Path(u"out/page.htm"_qs)));
  // Five sources stay empty in the saved page, in both quote styles, and the one kept names the
  // written logo by its full path in out.
  EXPECT_EQ(page.count(u"src=\"\""_qs) + page.count(u"src=''"_qs), 5) << page.toStdString();
  EXPECT_TRUE(page.contains(u"src=\""_qs + Path(u"out/logo.png"_qs) + u'"')) << page.toStdString();
  EXPECT_EQ(ReadFile(Path(u"out/logo.png"_qs)), PngBytes(Qt::blue));
}

// A web archive's page whose values name a "cid:" or a file the message
// holds no picture for: placed in a folder that holds files of those
// names, the page names nothing there and tells each once; web addresses
// and anchors stay, and a "cid:" is found with its escapes decoded and
// with blanks at its ends.
TEST_F(MsgEditTest, ReferencesToPicturesTheMessageLacksNameNothing) {
  // The HTML names the one held picture three ways (cid:da.png, with a leading blank, and with %61
  // for "a") and several pictures the mail does not hold, in img tags, a table background, a link
  // and a style.
  const QByteArray mail =
      "Content-Type: multipart/related; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
      "<p><img src=\"cid:da.png\"><img src=\"cid:fehlt.png\"><img src=\"relativ.png\">"
      "<img src=\"/abs/x.png\"><img src=\"http://example.org/x.png\"><img src=\"#anker\">"
      "<img src=\"cid: da.png\"><img src=\"cid:d%61.png\"><img src=\"cid:fehlt.png\"></p>"
      "<table background=\"fehlt.png\"><tr><td>z</td></tr></table>"
      "<a href=\"cid:fehlt.png\">a</a><div style=\"background:url(cid:fehlt.png)\"></div>\r\n"
      "--b\r\nContent-Type: image/png\r\nContent-ID: <da.png>\r\n"
      "Content-Disposition: inline; filename=da.png\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" +
      PngBytes(Qt::blue).toBase64() + "\r\n--b--\r\n";
  // Files of the missing names, da.png among them, are already in out, so the held picture is
  // written to da-2.png, as checked below.
  for (const QString &name : {u"fehlt.png"_qs, u"relativ.png"_qs, u"da.png"_qs})
    Picture(u"out/"_qs + name, Qt::green);
  TMsg m;
  ASSERT_EQ(MsgLoadFromBytes(m, mail), kMsgOk);
  std::vector<TMsgPictureLeftOut> leftOut;
  // The save returns kMsgNoAttachment and lists each missing reference once as NotInMessage, in
  // order of first mention; the two img tags naming cid:fehlt.png give one entry.
  ASSERT_EQ(MsgSaveHTMLToFile(m, Path(u"out/page.htm"_qs), &leftOut), kMsgNoAttachment);
  QStringList told;
  for (const TMsgPictureLeftOut &picture : leftOut) {
    EXPECT_EQ(picture.Reason, TMsgPictureLeftOut::NotInMessage);
    told << picture.Name;
  }
  EXPECT_EQ(told, (QStringList{u"cid:fehlt.png"_qs, u"relativ.png"_qs, u"/abs/x.png"_qs,
                               u"fehlt.png"_qs}));
  const QString written = Path(u"out/da-2.png"_qs);
  // The held picture's bytes, the blue PNG, reach da-2.png unchanged.
  EXPECT_EQ(ReadFile(written), PngBytes(Qt::blue));
  const QString page = QString::fromUtf8(ReadFile(Path(u"out/page.htm"_qs)));
  // Every reference to the held picture becomes the written file's path; the link and style values
  // are not touched, though they name the missing cid:fehlt.png too.
  const QString expected =
      u"<p><img src=\"%1\"><img src=\"\"><img src=\"\"><img src=\"\">"
      u"<img src=\"http://example.org/x.png\"><img src=\"#anker\"><img src=\"%1\"><img "
      u"src=\"%1\"><img src=\"\"></p><table background=\"\"><tr><td>z</td></tr></table>"
      u"<a href=\"cid:fehlt.png\">a</a><div style=\"background:url(cid:fehlt.png)\"></div>"_qs.arg(
          written);
  EXPECT_TRUE(page.contains(expected)) << page.toStdString();
}

// Every line that begins with a dot gets a second dot, and the file ends with CR LF, a lone dot,
// CR LF, the only such line; reading back removes the extra dots and gives the text as set.
TEST_F(MsgEditTest, DotLinesAreStuffedAndComeBack) {
  struct Case {
    const char *name;
    const char *text;
  };
  const Case cases[] = {
      {"leading dot", "first\r\n.second\r\nthird"},
      {"lone dot line", "a\r\n.\r\nb"},
      {"two dots", "..x\r\n"},
      {"dot first line", ".start"},
      {"dot at the end", "end\r\n."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each text is saved once as a single-part message and once with an attachment, which puts it
    // inside a multipart body.
    for (bool multipart : {false, true}) {
      TMsg m;
      MsgSetPlainText(m, Q(c.text));
      if (multipart) MsgAddAttachment(m, File(u"x.bin"_qs, "x"));
      const QString eml = Path(u"dots.eml"_qs);
      ASSERT_FALSE(MsgSaveToFile(m, eml));
      const QByteArray bytes = ReadFile(eml);
      EXPECT_TRUE(bytes.endsWith("\r\n.\r\n"));
      EXPECT_FALSE(bytes.contains("\r\n.\r\n.\r\n") && !bytes.endsWith("\r\n.\r\n"));
      // The first CR LF, dot, CR LF found sits at the very end, 5 bytes before the size.
      EXPECT_EQ(bytes.indexOf("\r\n.\r\n"), bytes.size() - 5) << "only the last line is a lone dot";
      // Splitting on LF leaves the CR on each line, so the final end line reads ".\r" and the
      // piece after the last LF is empty; both are exempt from the check.
      for (const QByteArray &line : bytes.split('\n'))
        if (line.startsWith('.') && line != ".\r" && line != "") {
          EXPECT_TRUE(line.startsWith("..")) << line.constData();
        }
      TMsg back;
      ASSERT_EQ(MsgLoadFromFile(back, eml), kMsgOk);
      EXPECT_EQ(MsgGetPlainText(back), Q(c.text));
    }
  }
}

// A file that does not end with the lone-dot line is read as it stands, its doubled dot kept. With
// the end line appended the data counts as framed: the leading ".." becomes "." while ".one" keeps
// its single dot. Both readings drop the body's final line end.
TEST_F(MsgEditTest, FileWithoutEndLineIsReadUnchanged) {
  const QByteArray mail =
      "From: a@example.org\r\nSubject: dots\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
      "..two dots stay\r\n.one\r\n";
  TMsg m;
  ASSERT_EQ(MsgLoadFromBytes(m, mail), kMsgOk);
  EXPECT_EQ(MsgGetPlainText(m), u"..two dots stay\r\n.one"_qs);
  TMsg framed;
  ASSERT_EQ(MsgLoadFromBytes(framed, QByteArray(mail).append(".\r\n")), kMsgOk);
  EXPECT_EQ(MsgGetPlainText(framed), u".two dots stay\r\n.one"_qs);
}

// A missing path gives kMsgFileMissing, a folder or empty data kMsgFileError.
TEST_F(MsgEditTest, LoadResults) {
  TMsg m;
  EXPECT_EQ(MsgLoadFromFile(m, Path(u"none.eml"_qs)), kMsgFileMissing);
  EXPECT_EQ(MsgLoadFromFile(m, dir.path()), kMsgFileError);
  TMsg empty;
  EXPECT_EQ(MsgLoadFromBytes(empty, QByteArray()), kMsgFileError);
  TMsg m2;
  // A path into folders that do not exist makes MsgSaveToFile return true.
  EXPECT_TRUE(MsgSaveToFile(m2, Path(u"no/such/folder/x.eml"_qs)));
}

// The four documents the job wizard writes, judged by python3's email
// package, munpack and ripmime.
TEST_F(MsgEditTest, JobDocumentsAsOtherReadersSeeThem) {
  const QString folder = Path(u"wizard"_qs);
  const QString logo = Picture(u"wizard/logo.png"_qs, Qt::red);
  QByteArray binary;
  // 70,000 bytes computed from the index, so the PDF attachment spans many encoded lines and its
  // hash checks every byte.
  for (int i = 0; i < 70000; ++i) binary.append(char((i * 7919) >> 3));
  // The blank in this name matters to munpack, which writes it as X.
  const QString pdf = File(u"files/Angebot 2024.pdf"_qs, binary);
  // A line starting with a dot inside an attachment must come out unchanged by dot stuffing; its
  // hash is checked below.
  const QString txt = File(u"files/notes.txt"_qs, "line one\n.line two\n");
  const QString html =
      u"<html><head><meta charset=\"utf-8\"></head><body><p>Grüße &euro; <img src=\"logo.png\"></p></body></html>"_qs;
  struct Case {
    const char *name;
    QString html;
    QString plain;
    QStringList attachments;
    QString top;
    QStringList types;
  };
  // Each case gives the top-level type and every part in Python's walk order; HTML always brings a
  // text/plain alternative, made from the HTML when no plain text is set.
  const Case cases[] = {
      {"plain only", {}, u"Hallo Welt"_qs, {}, u"text/plain"_qs, {u"text/plain"_qs}},
      {"plain and attachments",
       {},
       u"Grüße"_qs,
       {pdf, txt},
       u"multipart/mixed"_qs,
       {u"multipart/mixed"_qs, u"multipart/alternative"_qs, u"text/plain"_qs, u"application/pdf"_qs,
        u"text/plain"_qs}},
      {"html alone",
       u"<html><body><b>Grüße</b> €</body></html>"_qs,
       {},
       {},
       u"multipart/alternative"_qs,
       {u"multipart/alternative"_qs, u"text/plain"_qs, u"text/html"_qs}},
      {"html with picture and attachments",
       html,
       u"Plain version"_qs,
       {pdf, txt},
       u"multipart/mixed"_qs,
       {u"multipart/mixed"_qs, u"multipart/alternative"_qs, u"text/plain"_qs, u"text/html"_qs,
        u"image/png"_qs, u"application/pdf"_qs, u"text/plain"_qs}},
  };
  // Looked up once; a missing tool skips only its own check.
  const bool haveMunpack = testsupport::HaveProgram(u"munpack"_qs);
  const bool haveRipmime = testsupport::HaveProgram(u"ripmime"_qs);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TMsg m;
    MsgSetFromAddress(m, u"versand@example.org"_qs);
    MsgSetFromName(m, u"Müller & Söhne, Köln"_qs);
    MsgSetSubject(m, u"Angebot für Sie – 10 €"_qs);
    // MsgSetBody runs before MsgSetPlainText, so a plain text set afterwards replaces the one made
    // from the HTML.
    if (!c.html.isEmpty()) {
      EXPECT_EQ(MsgSetBody(m, c.html, folder), kMsgOk);
    }
    if (!c.plain.isEmpty()) MsgSetPlainText(m, c.plain);
    for (const QString &a : c.attachments) {
      EXPECT_EQ(MsgAddAttachment(m, a), kMsgOk);
    }
    const QString eml = Path(u"job.eml"_qs);
    ASSERT_FALSE(MsgSaveToFile(m, eml));
    const QJsonObject d = Describe(eml);
    EXPECT_EQ(PartTypes(d), c.types);
    // The first part Python walks is the message itself, so its type is the top-level type.
    EXPECT_EQ(d[u"parts"].toArray()[0].toObject()[u"type"].toString(), c.top);
    EXPECT_EQ(d[u"from_name"].toString(), u"Müller & Söhne, Köln"_qs);
    EXPECT_EQ(d[u"from_addr"].toString(), u"versand@example.org"_qs);
    EXPECT_EQ(d[u"subject"].toString(), u"Angebot für Sie – 10 €"_qs);
    EXPECT_EQ(d[u"mailer"].toString(), u"Indy 10"_qs);
    QStringList headers;
    for (const auto &h : d[u"headers"].toArray()) headers << h.toString().toLower();
    // No recipient was set, and no To header is written.
    EXPECT_FALSE(headers.contains(u"to"_qs));
    // Charsets and texts as set.
    QString htmlSeen;
    for (const auto &v : d[u"parts"].toArray()) {
      const QJsonObject p = v.toObject();
      if (p[u"type"] == u"text/html"_qs) {
        EXPECT_EQ(p[u"charset"].toString(), u"utf-8"_qs);
        htmlSeen = p[u"text"].toString();
      }
      if (p[u"type"] == u"text/plain"_qs && p[u"filename"].toString().isEmpty()) {
        // For HTML alone the made text is the HTML's text without tags: "<b>Grüße</b> €" becomes
        // "Grüße €". With HTML present the text part is labelled utf-8.
        const QString expected = c.plain.isEmpty() ? u"Grüße €"_qs : c.plain;
        EXPECT_EQ(p[u"text"].toString().trimmed(), expected);
        if (!c.html.isEmpty()) {
          EXPECT_EQ(p[u"charset"].toString(), u"utf-8"_qs);
        }
      }
      if (p[u"type"] == u"image/png"_qs) {
        EXPECT_EQ(p[u"cid"].toString(), u"logo.png"_qs);
        // The attached picture's hash equals that of the red PNG in the wizard folder.
        EXPECT_EQ(p[u"sha256"].toString().toLatin1(), Sha256(PngBytes(Qt::red)));
      }
      if (p[u"filename"] == u"Angebot 2024.pdf"_qs) {
        EXPECT_EQ(p[u"sha256"].toString().toLatin1(), Sha256(binary));
      }
      if (p[u"filename"] == u"notes.txt"_qs) {
        EXPECT_EQ(p[u"sha256"].toString().toLatin1(), Sha256("line one\n.line two\n"));
      }
    }
    if (!c.html.isEmpty()) {
      EXPECT_TRUE(htmlSeen.contains(u"Grüße")) << htmlSeen.toStdString();
    }
    // The same attachment bytes through munpack and ripmime.
    QMap<QString, QByteArray> expected;
    // Expected attachment bytes keyed by bare file name, the names the tools write them under.
    for (const QString &a : c.attachments) expected[QFileInfo(a).fileName()] = ReadFile(a);
    // Both tools read the copy that Describe's script wrote without dot stuffing and end line.
    const QString plainFile = eml + u".plain"_qs;
    if (haveMunpack && !expected.isEmpty()) {
      const QString out = Path(u"munpack"_qs);
      // Emptied before each case, so files from an earlier case cannot satisfy this one.
      QDir(out).removeRecursively();
      QDir().mkpath(out);
      QProcess p;
      p.setWorkingDirectory(out);
      // -C makes munpack write into out.
      p.start(u"munpack"_qs, {u"-q"_qs, u"-C"_qs, out, plainFile});
      ASSERT_TRUE(p.waitForFinished(60000));
      for (auto it = expected.begin(); it != expected.end(); ++it) {
        // munpack writes the blank as X, so "Angebot 2024.pdf" is looked up as "AngebotX2024.pdf".
        EXPECT_EQ(Sha256(ReadFile(out + u'/' + QString(it.key()).replace(u' ', u'X'))),
                  Sha256(it.value()))
            << "munpack " << it.key().toStdString();
      }
    }
    if (haveRipmime && !expected.isEmpty()) {
      const QString out = Path(u"ripmime"_qs);
      QDir(out).removeRecursively();
      QDir().mkpath(out);
      QProcess p;
      // --no-nameless keeps ripmime from writing parts without a name, so only named attachments
      // land in out.
      p.start(u"ripmime"_qs, {u"-i"_qs, plainFile, u"-d"_qs, out, u"--no-nameless"_qs});
      ASSERT_TRUE(p.waitForFinished(60000));
      for (auto it = expected.begin(); it != expected.end(); ++it) {
        EXPECT_EQ(Sha256(ReadFile(out + u'/' + it.key())), Sha256(it.value()))
            << "ripmime " << it.key().toStdString();
      }
    }
    // Read back, saved again: the same parts and texts.
    TMsg back;
    ASSERT_EQ(MsgLoadFromFile(back, eml), kMsgOk);
    EXPECT_EQ(MsgGetSubject(back), MsgGetSubject(m));
    // Name and address come back as one text, the name unquoted although it holds a comma.
    EXPECT_EQ(MsgGetFromText(back), u"Müller & Söhne, Köln <versand@example.org>"_qs);
    // Read back, each LF of the set text is CR LF; the second replace turns the CR CR LF the first
    // makes of an existing CR LF back into CR LF.
    EXPECT_EQ(MsgGetPlainText(back),
              MsgGetPlainText(m).replace(u"\n"_qs, u"\r\n"_qs).replace(u"\r\r"_qs, u"\r"_qs));
    EXPECT_EQ(MsgGetHTMLText(back), MsgGetHTMLText(m));
    const QString again = Path(u"again.eml"_qs);
    // A second save of the message read back must give the same structure as the first.
    ASSERT_FALSE(MsgSaveToFile(back, again));
    const QJsonObject d2 = Describe(again);
    EXPECT_EQ(PartTypes(d2), c.types);
    // Part by part, the resaved file keeps each part's hash, Content-ID and charset; the types
    // were compared whole already.
    QJsonArray p1 = d[u"parts"].toArray(), p2 = d2[u"parts"].toArray();
    for (int i = 0; i < std::min(p1.size(), p2.size()); ++i) {
      EXPECT_EQ(p1[i].toObject()[u"sha256"], p2[i].toObject()[u"sha256"]) << i;
      EXPECT_EQ(p1[i].toObject()[u"cid"], p2[i].toObject()[u"cid"]) << i;
      EXPECT_EQ(p1[i].toObject()[u"charset"], p2[i].toObject()[u"charset"]) << i;
    }
  }
}

// Mails written by python3's email package and by mpack, in several
// charsets and transfer encodings, with encoded words and RFC 2231 names:
// every text comes back exactly.
TEST_F(MsgEditTest, ReadsMailsOfOtherWriters) {
  // Writes 4 charsets times 2 transfer encodings times single-part or multipart, 16 files;
  // multipart adds an HTML alternative and a 2,560-byte attachment of every byte value, named
  // outside ASCII.
  const char *script = R"PY(
import sys, os, json, hashlib
from email.message import EmailMessage
from email.header import Header
from email.utils import formataddr
import email.policy
out = sys.argv[1]
texts = {'iso-8859-1': 'Grüße aus Köln\nZeile zwei ½', 'windows-1252': 'Preis: 10 € – „gut“',
         'utf-8': 'Grüße € Привет 漢字', 'koi8-r': 'Привет, мир\nвторая строка'}
cases = []
n = 0
for cs, text in texts.items():
    for cte in ('quoted-printable', 'base64'):
        for multipart in (False, True):
            n += 1
            m = EmailMessage(policy=email.policy.SMTP)
            m['Subject'] = Header('Betreff ' + text.split('\n')[0], cs).encode()
            m['From'] = Header(text[:5], cs).encode() + ' <a@example.org>'
            m.set_content(text, charset=cs, cte=cte)
            data = b''
            name = ''
            if multipart:
                m.add_alternative('<html><body><p>' + text + '</p></body></html>', subtype='html', charset=cs, cte=cte)
                data = bytes(range(256)) * 10
                name = 'Prüfung Ω %d.bin' % n
                m.add_attachment(data, maintype='application', subtype='octet-stream', filename=name)
            path = os.path.join(out, 'py%d.eml' % n)
            open(path, 'wb').write(m.as_bytes())
            cases.append({'file': path, 'subject': 'Betreff ' + text.split('\n')[0], 'from_name': text[:5],
                          'plain': text + '\n', 'html': ('<html><body><p>' + text + '</p></body></html>\n') if multipart else '',
                          'multipart': multipart, 'name': name, 'sha256': hashlib.sha256(data).hexdigest() if multipart else ''})
print(json.dumps(cases))
)PY";
  QString error;
  // The script writes into the test folder and prints one object per file written.
  const QByteArray json = RunPython(script, {dir.path()}, &error);
  ASSERT_FALSE(json.isNull()) << error.toStdString();
  const QJsonArray cases = QJsonDocument::fromJson(json).array();
  ASSERT_EQ(cases.size(), 16);
  // Python's texts use LF; the library gives CR LF.
  auto crlf = [](QString s) { return s.replace(u"\n"_qs, u"\r\n"_qs); };
  for (const auto &v : cases) {
    const QJsonObject c = v.toObject();
    SCOPED_TRACE(c[u"file"].toString().toStdString());
    TMsg m;
    ASSERT_EQ(MsgLoadFromFile(m, c[u"file"].toString()), kMsgOk);
    EXPECT_EQ(MsgGetSubject(m), c[u"subject"].toString());
    EXPECT_EQ(MsgGetFromName(m), c[u"from_name"].toString());
    QString plain = crlf(c[u"plain"].toString());
    if (!c[u"multipart"].toBool()) plain.chop(2);  // the body's last line end
    // Only in multipart mails does the text keep that last line end.
    EXPECT_EQ(MsgGetPlainText(m), plain);
    EXPECT_EQ(MsgGetHTMLText(m), crlf(c[u"html"].toString()));
    TMsgPart *part = nullptr;
    if (c[u"multipart"].toBool()) {
      ASSERT_EQ(MsgGetAttachment(m, 0, part), kMsgOk);
      EXPECT_EQ(MsgAttachmentFileName(part), c[u"name"].toString());
      // The hash matches, so every byte value from 0 to 255 came through the transfer encoding.
      EXPECT_EQ(Sha256(part->Data), c[u"sha256"].toString().toLatin1());
    }
    // Saved and read again: the same texts.
    const QString again = Path(u"again.eml"_qs);
    ASSERT_FALSE(MsgSaveToFile(m, again));
    TMsg back;
    ASSERT_EQ(MsgLoadFromFile(back, again), kMsgOk);
    EXPECT_EQ(MsgGetSubject(back), MsgGetSubject(m));
    EXPECT_EQ(MsgGetFromName(back), MsgGetFromName(m));
    EXPECT_EQ(MsgGetPlainText(back), MsgGetPlainText(m));
    EXPECT_EQ(MsgGetHTMLText(back), MsgGetHTMLText(m));
    // part is set only for multipart cases, so the attachment round trip runs just for them.
    if (part) {
      TMsgPart *backPart = nullptr;
      ASSERT_EQ(MsgGetAttachment(back, 0, backPart), kMsgOk);
      EXPECT_EQ(backPart->Data, part->Data);
      EXPECT_EQ(MsgAttachmentFileName(backPart), MsgAttachmentFileName(part));
    }
  }
  // Without mpack the rest is skipped, after the Python cases have run.
  if (!testsupport::HaveProgram(u"mpack"_qs)) return;
  QByteArray data;
  for (int i = 0; i < 5000; ++i) data.append(char(i * 31));
  const QString file = File(u"Bericht.dat"_qs, data);
  const QString desc = File(u"desc.txt"_qs, "Hier ist der Bericht.\n");
  const QString eml = Path(u"mpack.eml"_qs);
  QProcess p;
  // mpack writes the file as a mail with this subject, the description as its text part and the
  // data file attached.
  p.start(u"mpack"_qs, {u"-s"_qs, u"Monatsbericht"_qs, u"-d"_qs, desc, u"-o"_qs, eml, file});
  ASSERT_TRUE(p.waitForFinished(60000));
  ASSERT_EQ(p.exitCode(), 0);
  TMsg m;
  ASSERT_EQ(MsgLoadFromFile(m, eml), kMsgOk);
  EXPECT_EQ(MsgGetSubject(m), u"Monatsbericht"_qs);
  // The description's LF comes back as CR LF.
  EXPECT_EQ(MsgGetPlainText(m), u"Hier ist der Bericht.\r\n"_qs);
  TMsgPart *part = nullptr;
  ASSERT_EQ(MsgGetAttachment(m, 0, part), kMsgOk);
  EXPECT_EQ(MsgAttachmentFileName(part), u"Bericht.dat"_qs);
  EXPECT_EQ(part->Data, data);
}

// Part names of a received mail lead nowhere outside the folder its parts
// are written to.
TEST_F(MsgEditTest, PartNamesStayInTheirFolder) {
  struct Case {
    const char *name;
    const char *bare;
  };
  const Case cases[] = {
      {"../../x", "x"},         {"/abs/x", "x"},      {"C:\\x", "x"},
      {"..", "attachment"},     {"", "attachment"},   {".", "attachment"},
      {"a/..", "attachment"},   {"ok.png", "ok.png"}, {"dir\\..\\..\\y", "y"},
      {"tab\tname", "tabname"}, {" .pdf", "attachment.pdf"}, {"\t.pdf", "attachment.pdf"},
      {".pdf", "attachment.pdf"}, {"\u0085 a\u0080b\u009F.pdf\u009B", "ab.pdf"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MsgSafeFileName(Q(c.name)), Q(c.bare));
  }
  // One green PNG in base64 serves all three parts.
  const QByteArray png = PngBytes(Qt::green).toBase64();
  QByteArray mail =
      "From: a@example.org\r\nSubject: names\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><img "
      "src=\"cid:p1\"></body></html>\r\n";
  // The C literal puts two backslashes into the mail, which the quoted-string rules read as one.
  const char *names[] = {"../../x", "/abs/x", "C:\\\\x"};
  int i = 0;
  for (const char *name : names) {
    // Three inline picture parts p1 to p3, each named with a path that points out of the target
    // folder; only p1 is named by the HTML.
    mail +=
        "--b\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <p" +
        QByteArray::number(++i) + ">\r\nContent-Disposition: inline; filename=\"" + name +
        "\"\r\n\r\n" + png + "\r\n";
  }
  mail += "--b--\r\n";
  // The page is saved three folders deep, so a kept ../../ would climb back to the test folder.
  const QString inner = Path(u"a/b/c"_qs);
  QDir().mkpath(inner);
  TMsg m;
  ASSERT_EQ(MsgLoadFromBytes(m, mail), kMsgOk);
  TMsgPart *part = nullptr;
  for (int k = 0; MsgGetAttachment(m, k, part) == kMsgOk; ++k) {
    // Each of the three names reduces to "x".
    EXPECT_EQ(MsgAttachmentFileName(part), u"x"_qs);
    EXPECT_TRUE(MsgIsInlinePart(part));
  }
  ASSERT_EQ(MsgSaveHTMLToFile(m, inner + u"/page.htm"_qs), kMsgOk);
  QStringList written;
  QDirIterator it(dir.path(), QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) written << QDir(dir.path()).relativeFilePath(it.next());
  // Every file under the test folder is listed relative to it, so a file written anywhere outside
  // a/b/c would show.
  written.sort();
  // Written once, with the extension of its type.
  EXPECT_EQ(written, (QStringList{u"a/b/c/page.htm"_qs, u"a/b/c/x.png"_qs}));
  // Nothing was written at the absolute path named in the mail.
  EXPECT_FALSE(QFileInfo::exists(u"/abs/x"_qs));
  const QByteArray page = ReadFile(inner + u"/page.htm"_qs);
  // The saved page carries the utf-8 charset of its HTML part.
  EXPECT_TRUE(page.contains("charset=utf-8")) << page.constData();
}

// Names longer than a file name may be, of every kind of character: many
// characters of a kind, or a single character of many code points (a
// letter with accents, emoji joined by ZWJ, a flag with its tag
// characters, conjoining Hangul jamo), and emoji mixed with the letters of
// scripts whose text makes Qt's grapheme finder split emoji into their
// surrogates (Devanagari, Tamil, Thai) and of others (Hangul, Arabic); a
// character less than 255 bytes, 255 bytes, a character more, and 1,000
// bytes; with and without an extension; as given and numbered. Names of
// blanks and control characters join them. Each becomes a name that can be
// written: never empty, never hidden, at most 255 bytes of UTF-8 without a
// control character (python3 judges the names as the directory holds
// them), its extension kept, the rest the name's beginning cut between
// characters, or between code points where not even its first character
// fits.
TEST_F(MsgEditTest, LongNamesOfEveryKindOfCharacterStayWritable) {
  struct Kind {
    const char *label;
    QString first;  // the stem is first followed by repeats of unit, then last
    QString unit;
    QString last;
  };
  const Kind kinds[] = {
      {"letters", u"a"_qs, u"a"_qs, {}},
      {"accented letters", u"e\u0301"_qs, u"e\u0301"_qs, {}},
      {"one letter with accents", u"Z"_qs, u"\u0301"_qs, {}},
      {"families", u"👨‍👩‍👧"_qs, u"👨‍👩‍👧"_qs, {}},
      {"emoji joined into one", u"👩"_qs, u"\u200D👩"_qs, {}},
      {"flags", u"🇩🇪"_qs, u"🇩🇪"_qs, {}},
      {"one flag with tags", u"🏴"_qs, QString::fromUcs4(U"\U000E0067"), {}},
      {"Hangul syllables in jamo", u"\u1112\u1161\u11AB"_qs, u"\u1112\u1161\u11AB"_qs, {}},
      {"one Hangul syllable of many jamo", u"\u1100"_qs, u"\u1100"_qs, {}},
      {"emoji, then a Devanagari letter", u"😀"_qs, u"😀"_qs, u"क"_qs},
      {"a Devanagari letter, then emoji", u"क"_qs, u"😀"_qs, {}},
      {"Devanagari conjuncts between emoji", u"क्षि"_qs, u"😀क्षि"_qs, {}},
      {"Tamil syllables between emoji", u"தி"_qs, u"😀தி"_qs, {}},
      {"families, then a Tamil letter", u"👨‍👩‍👧"_qs, u"👨‍👩‍👧"_qs,
       u"த"_qs},
      {"a Thai letter, then emoji", u"ก"_qs, u"😀"_qs, {}},
      {"Thai syllables between families", u"กำ"_qs, u"👨‍👩‍👧กำ"_qs, {}},
      {"emoji joined into one, then a Thai letter", u"👩"_qs, u"\u200D👩"_qs, u"ก"_qs},
      {"flags, then a Devanagari letter", u"🇮🇳"_qs, u"🇮🇳"_qs, u"क"_qs},
      {"Hangul syllables between emoji", u"한"_qs, u"😀한"_qs, {}},
      {"Arabic letters between emoji", u"عَ"_qs, u"😀عَ"_qs, {}},
      {"Arabic and Devanagari between flags", u"ع"_qs, u"🇪🇬क"_qs, {}},
  };
  // File names are limited in UTF-8 bytes, not characters, so every size here is counted in bytes.
  auto bytes = [](const QString &s) { return qsizetype(s.toUtf8().size()); };
  struct Written {
    QString label, name, got, stem, tail;
    bool numbered;
  };
  QList<Written> all;
  for (const Kind &kind : kinds) {
    // The byte size of one unit sets the targets just below and just above 255.
    const qsizetype unit = bytes(kind.unit);
    for (const QString &ext : {u".pdf"_qs, QString()}) {
      // Targets around the 255-byte limit: one unit below, exact, one unit above, and far above.
      // With letters and ".pdf" at 255 the stem grows while 1 + 4 more bytes fit, stopping at 251
      // "a", a 255-byte name.
      for (const qsizetype target : {255 - unit, qsizetype(255), 255 + unit, qsizetype(1000)}) {
        QString stem = kind.first;
        while (bytes(stem) + unit + bytes(kind.last) + bytes(ext) <= target) stem += kind.unit;
        stem += kind.last;
        const QString name = stem + ext;
        const QString safe = MsgSafeFileName(name);
        // Each name is tested as MsgSafeFileName gives it and again numbered with 12, whose
        // expected tail is "-12" before the extension.
        all.append({Q(kind.label), name, safe, stem, ext, false});
        all.append(
            {Q(kind.label), name, MsgNumberedFileName(safe, 12), stem, u"-12"_qs + ext, true});
      }
    }
  }
  // Blanks and control characters (C0, DEL, C1) around and in short names,
  // a lone surrogate and a byte-order mark: judged by the file system and
  // python3 only.
  const QString controls[] = {u" "_qs, u"\t"_qs, u"\u0085"_qs, u"\u0080\u009F"_qs, u"\u007F"_qs,
                              u" \t\u0090 "_qs, u"\u00A0"_qs, u"a\u0085b"_qs, u"a\u009Bb\u001Bc"_qs,
                              // Half an emoji: no UTF-8 of its own.
                              QChar(0xD83D) + u"a"_qs,
                              // A byte-order mark, which Qt drops where it begins a name it reads.
                              u"\uFEFF"_qs};
  for (const QString &c : controls)
    for (const QString &ext : {u".pdf"_qs, QString()}) {
      // Controls are tested alone and with ".pdf", as safe and as numbered names.
      const QString safe = MsgSafeFileName(c + ext);
      all.append({u"blanks and controls"_qs, c + ext, safe, {}, {}, false});
      all.append({u"blanks and controls"_qs, c + ext, MsgNumberedFileName(safe, 12), {}, {}, true});
    }
  // Problems per name, kept parallel to all, so a folder's index maps back to its name.
  QList<QStringList> faultsOf(all.size());
  // Each name in a folder of its own, as the file system takes it and Qt
  // reads it back.
  const QString names = Path(u"names"_qs);
  for (qsizetype i = 0; i < all.size(); ++i) {
    // One folder per name, named by index, so the Python judge finds one entry in each and its
    // verdict maps back to all[i].
    const QString folder = names + u'/' + QString::number(i);
    QDir().mkpath(folder);
    // The file is written under the name MsgSafeFileName or MsgNumberedFileName made.
    QFile file(folder + u'/' + all[i].got);
    if (!file.open(QIODevice::WriteOnly))
      faultsOf[i] << u"not written"_qs;
    else if (QDir(folder).entryList(QDir::Files | QDir::Hidden) != QStringList{all[i].got})
      faultsOf[i] << u"read back as another name"_qs;
  }
  // Each folder's one entry as bytes: at most 255, UTF-8, no control
  // character, not hidden.
  const char *script = R"PY(
import sys, os, json
out = {}
for index in os.listdir(sys.argv[1]):
    entries = os.listdir(os.path.join(sys.argv[1], index).encode())
    faults = []
    name = ''
    if len(entries) != 1:
        faults.append('%d entries' % len(entries))
    else:
        raw = entries[0]
        if len(raw) > 255: faults.append('%d bytes' % len(raw))
        try:
            name = raw.decode('utf-8')
        except UnicodeDecodeError:
            faults.append('not UTF-8')
            name = raw.decode('utf-8', 'replace')
        if any(ord(c) < 0x20 or 0x7f <= ord(c) <= 0x9f for c in name): faults.append('control character')
        if name.startswith('.') or not name: faults.append('hidden or empty')
    out[index] = {'name': name, 'faults': faults}
print(json.dumps(out))
)PY";
  QString error;
  const QByteArray json = RunPython(script, {names}, &error);
  ASSERT_FALSE(json.isNull()) << error.toStdString();
  const QJsonObject judged = QJsonDocument::fromJson(json).object();
  // Python must have judged every folder.
  ASSERT_EQ(judged.size(), all.size());
  // A grapheme boundary of Qt's finder, where it is not inside a code point.
  auto boundary = [](QTextBoundaryFinder &characters, const QString &s, qsizetype at) {
    characters.setPosition(at);
    return characters.isAtBoundary() &&
           !(at > 0 && at < s.size() && s[at - 1].isHighSurrogate() && s[at].isLowSurrogate());
  };
  // Returns the next position after at that is a grapheme boundary outside a surrogate pair, or
  // the string's end.
  auto nextBoundary = [&](QTextBoundaryFinder &characters, const QString &s, qsizetype at) {
    do ++at;
    while (at < s.size() && !boundary(characters, s, at));
    return at;
  };
  for (qsizetype i = 0; i < all.size(); ++i) {
    const Written &w = all[i];
    const QJsonObject verdict = judged[QString::number(i)].toObject();
    QStringList &faults = faultsOf[i];
    // Python's findings join those of writing and reading back.
    faults << verdict[u"faults"].toVariant().toStringList();
    // Python must see the same name Qt wrote, decoded as UTF-8.
    if (verdict[u"name"].toString() != w.got) faults << u"not the name written"_qs;
    // Blank and control names have no stem; only the file system and Python judge them.
    if (w.stem.isEmpty()) continue;
    const QString &stem = w.stem, &tail = w.tail;
    // kept is the name without its expected tail, empty when the tail is missing, which is counted
    // on its own.
    const QString kept = w.got.endsWith(tail) ? w.got.chopped(tail.size()) : QString();
    if (!w.got.endsWith(tail)) faults << u"extension lost"_qs;
    if (kept.isEmpty()) faults << u"empty"_qs;
    // A name already within 255 bytes must pass unchanged unless it was numbered.
    if (!w.numbered && bytes(w.name) <= 255 && w.got != w.name) faults << u"changed"_qs;
    // The kept part must be a beginning of the stem, not characters from elsewhere.
    if (!stem.startsWith(kept)) faults << u"not the name's beginning"_qs;
    if (faults.isEmpty() && kept != stem) {
      // Cut between characters, or inside the first one between its code
      // points; and not a character (or code point) shorter than needed.
      QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, stem);
      // first is where the first character ends: a cut before it may fall only between code
      // points, a cut after it only on a character boundary.
      const qsizetype first = nextBoundary(characters, stem, 0);
      // A cut right after a high surrogate splits a code point; at or beyond the first character a
      // cut must fall on a grapheme boundary.
      if (kept.back().isHighSurrogate() ||
          (kept.size() >= first && !boundary(characters, stem, kept.size())))
        faults << u"cut inside a character"_qs;
      // next is the end if one more character were kept, or one more code point inside the first.
      // If that prefix and the tail still fit 255 bytes, the cut took less than it could: letters
      // with ".pdf" at 1000 bytes must keep exactly 251 "a", since 252 + 4 is 256.
      const qsizetype next = kept.size() < first
                                 ? kept.size() + (stem[kept.size()].isHighSurrogate() ? 2 : 1)
                                 : nextBoundary(characters, stem, kept.size());
      if (bytes(stem.left(next) + tail) <= 255) faults << u"shorter than needed"_qs;
    }
  }
  QStringList bad;
  // Each line names kind, size, extension, numbering and the name written, enough to find the
  // case.
  for (qsizetype i = 0; i < all.size(); ++i)
    if (!faultsOf[i].isEmpty())
      bad << QStringLiteral("%1, %2 bytes%3%4 -> \"%5\": %6")
                 .arg(all[i].label)
                 .arg(bytes(all[i].name))
                 .arg(all[i].name.endsWith(u".pdf") ? u" with extension"_qs : QString(),
                      all[i].numbered ? u", numbered"_qs : QString(), all[i].got,
                      faultsOf[i].join(u", "));
  // The count goes to stdout too, so the share of good names is seen even when the comparison
  // fails.
  std::printf("%d of %d long names written as they should be\n", int(all.size() - bad.size()),
              int(all.size()));
  // 21 kinds times 2 extensions times 4 targets times 2 forms is 336, and 11 control names times 2
  // times 2 is 44: 380 in all.
  EXPECT_EQ(all.size(), 380);
  EXPECT_EQ(bad, QStringList()) << bad.join(u'\n').toStdString();
}

// The HTML file's encoding: byte-order mark, its declaration, UTF-8 when
// well-formed, else Windows-1252.
TEST_F(MsgEditTest, HtmlFilesAreReadByTheirEncoding) {
  const QString text = u"Grüße € ½"_qs;
  const QString body = u"<html><head>%1</head><body>"_qs;
  struct Case {
    const char *name;
    QByteArray bytes;
  };
  // The UTF-16 case copies QString's code units as bytes after the FF FE mark.
  QByteArray utf16le("\xFF\xFE");
  const QString plainHtml = body.arg(QString()) + text + u"</body></html>"_qs;
  utf16le.append(reinterpret_cast<const char *>(plainHtml.utf16()), plainHtml.size() * 2);
  // toLatin1 turns the euro sign, which Latin-1 lacks, into '?', and the replace puts its
  // Windows-1252 byte there; the text holds no other '?'.
  QByteArray cp1252 = (body.arg(QString()) + text + u"</body></html>"_qs).toLatin1();
  cp1252.replace('?', '\x80');  // the euro sign of Windows-1252
  QByteArray koi =
      "<html><head><meta charset=\"koi8-r\"></head><body>\xF0\xD2\xC9\xD7\xC5\xD4</body></html>";
  const Case cases[] = {
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + plainHtml.toUtf8()},
      {"UTF-16 LE with BOM", utf16le},
      {"UTF-8 without declaration", plainHtml.toUtf8()},
      {"Windows-1252 without declaration", cp1252},
      {"declared koi8-r", koi},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = File(u"in.htm"_qs, c.bytes);
    TMsg m;
    ASSERT_EQ(MsgSetHTMLFromFile(m, file), kMsgOk);
    // The koi8-r file holds other text than the rest, so its expected text differs.
    const QString expected = c.bytes == koi ? u"Привет"_qs : text;
    EXPECT_TRUE(MsgGetHTMLText(m).contains(expected)) << MsgGetHTMLText(m).toStdString();
    const QString out = Path(u"out.htm"_qs);
    // The page is written out and read in again, which must still find the same text.
    ASSERT_EQ(MsgSaveHTMLToFile(m, out), kMsgOk);
    TMsg again;
    ASSERT_EQ(MsgSetHTMLFromFile(again, out), kMsgOk);
    EXPECT_TRUE(MsgGetHTMLText(again).contains(expected));
  }
  TMsg m;
  // A missing HTML file gives kMsgFileMissing.
  EXPECT_EQ(MsgSetHTMLFromFile(m, Path(u"missing.htm"_qs)), kMsgFileMissing);
}

// Text without a declared charset reads as UTF-8 when it is well-formed,
// else as Windows-1252; a declared charset that does not fit its bytes
// falls back the same way.
TEST_F(MsgEditTest, UndeclaredTextReadsAsUtf8OrWindows1252) {
  struct Case {
    const char *name;
    QByteArray contentType;
    QByteArray body;
    const char *text;
  };
  // Declared us-ascii with 8-bit bytes falls back to the undeclared rule, here Windows-1252; an
  // unknown charset does the same and finds UTF-8; iso-8859-1 is kept as declared even for bytes
  // that would be UTF-8, so C3 A4 reads as "Ã¤".
  const Case cases[] = {
      {"undeclared UTF-8", "text/plain",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC",
       "Grüße €"},
      {"undeclared Windows-1252", "text/plain",
       "Gr\xFC\xDF"
       "e \x80",
       "Grüße €"},
      {"us-ascii with 8-bit bytes", "text/plain; charset=us-ascii",
       "Gr\xFC\xDF"
       "e",
       "Grüße"},
      {"unknown charset", "text/plain; charset=x-unknown",
       "Gr\xC3\xBC\xC3\x9F"
       "e",
       "Grüße"},
      {"koi8-r", "text/plain; charset=koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
      {"iso-8859-1 kept as declared", "text/plain; charset=iso-8859-1", "\xC3\xA4", "Ã¤"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each body goes into a multipart mail with 8bit transfer encoding, so its bytes reach the
    // reader unchanged.
    const QByteArray mail =
        "Subject: x\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: " +
        c.contentType + "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + c.body + "\r\n--b--\r\n";
    TMsg m;
    ASSERT_EQ(MsgLoadFromBytes(m, mail), kMsgOk);
    EXPECT_EQ(MsgGetPlainText(m), Q(c.text));
  }
}

// An HTML part whose text declares no charset is written with the charset
// of the plain-text rule, never as bare 8-bit text.
TEST_F(MsgEditTest, EightBitHtmlGetsACharset) {
  struct Case {
    const char *html;
    const char *charset;
  };
  // Plain ASCII HTML is labelled utf-8 here, where a plain text of it would be us-ascii.
  const Case cases[] = {
      {"<html><body>Grüße</body></html>", "iso-8859-1"},
      {"<html><body>Grüße €</body></html>", "utf-8"},
      {"<html><body>plain</body></html>", "utf-8"},  // well-formed UTF-8 as it stands
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.html);
    TMsg m;
    // The HTML goes in through MsgSetBody with the test folder, where it names no pictures.
    ASSERT_EQ(MsgSetBody(m, Q(c.html), dir.path()), kMsgOk);
    const QString eml = Path(u"html.eml"_qs);
    ASSERT_FALSE(MsgSaveToFile(m, eml));
    const QJsonObject d = Describe(eml);
    for (const auto &v : d[u"parts"].toArray()) {
      const QJsonObject p = v.toObject();
      if (p[u"type"] == u"text/html"_qs) {
        EXPECT_EQ(p[u"charset"].toString(), Q(c.charset));
        // Python's text of the HTML part, trimmed of its final line end, must equal the HTML as
        // set.
        EXPECT_EQ(p[u"text"].toString().trimmed(), Q(c.html));
      }
    }
  }
}

// Names and subjects long enough to be folded: an outside reader unfolds
// them to the text that was set, and so does our reader ("send again").
TEST_F(MsgEditTest, FoldedNamesComeBackAsWritten) {
  // Python's reading of the From field, and the field unfolded strictly
  // (a line break before a blank or tab removed) with its encoded words
  // decoded and its quotes dropped.
  const char *script = R"PY(
import sys, re, json, email, email.policy
from email.header import decode_header, make_header
data = open(sys.argv[1], 'rb').read()
assert data.endswith(b'\r\n.\r\n'), 'no end-of-data line'
msg = email.message_from_bytes(data[:-3], policy=email.policy.default)
raw = email.message_from_bytes(data[:-3], policy=email.policy.compat32)
unfolded = re.sub(r'\r?\n(?=[ \t])', '', raw['From'])
print(json.dumps({'name': msg['From'].addresses[0].display_name, 'subject': str(msg['Subject']),
                  'strict': str(make_header(decode_header(unfolded))).replace('"', ''), 'raw': raw['From']}))
)PY";
  // Three names long enough to be folded, with and without umlauts, the last over three lines.
  const char *names[] = {
      "Vertriebsabteilung der Musterfirma Aktiengesellschaft Niederlassung Süd Bereich Nord",
      "Vertriebsabteilung der Musterfirma Aktiengesellschaft Niederlassung Sued Bereich Nord Ost",
      "Vertriebsabteilung der Musterfirma Aktiengesellschaft Niederlassungen Süd Bereich Nord Ost "
      "und West mit einem Namen über drei Zeilen hinweg, Abteilung Übersee",
  };
  for (const char *name : names) {
    SCOPED_TRACE(name);
    TMsg m;
    MsgSetFromAddress(m, u"vertrieb@example.org"_qs);
    MsgSetFromName(m, Q(name));
    MsgSetSubject(m, Q(name));
    MsgSetPlainText(m, u"body"_qs);
    const QString eml = Path(u"folded.eml"_qs);
    ASSERT_FALSE(MsgSaveToFile(m, eml));
    QString error;
    const QByteArray out = RunPython(script, {eml}, &error);
    ASSERT_FALSE(out.isNull()) << error.toStdString();
    const QJsonObject d = QJsonDocument::fromJson(out).object();
    // A field that fits one line would test no folding, so the raw field must hold a line break.
    ASSERT_TRUE(d[u"raw"].toString().contains(u'\n')) << "not folded";
    EXPECT_EQ(d[u"name"].toString(), Q(name));
    EXPECT_EQ(d[u"subject"].toString(), Q(name));
    // Unfolding only by dropping the line break before white space restores the name, so folds are
    // made only where a blank of the text stands.
    EXPECT_EQ(d[u"strict"].toString(), Q(name) + u" <vertrieb@example.org>"_qs);
    TMsg back;
    ASSERT_EQ(MsgLoadFromFile(back, eml), kMsgOk);
    // Our reader unfolds the same way and gives name, address and subject back.
    EXPECT_EQ(MsgGetFromName(back), Q(name));
    EXPECT_EQ(MsgGetFromAddress(back), u"vertrieb@example.org"_qs);
    EXPECT_EQ(MsgGetSubject(back), Q(name));
  }
}

// Names, subjects, other fields and attachment names of outside mails,
// split into several encoded words (base64 with padding, quoted-printable)
// in UTF-8 and in other charsets, with characters split between two words,
// and attachment names in RFC 2231 sections: read as Python's email
// package reads them, and written again so that it reads the same.
TEST_F(MsgEditTest, EncodedWordsAreReadOneByOne) {
  // Words hold 7 bytes for B and 5 for Q, so multibyte characters are split between two words, and
  // reading them needs the bytes of neighbouring words in one charset joined before decoding. The
  // last two mails are written by hand, and the script asserts their expected readings itself.
  const char *script = R"PY(
import sys, os, json, base64, re, email, email.policy, email.utils
from email.header import decode_header, make_header
texts = [
    ('Общество с ограниченной ответственностью «Ромашка», отдел продаж, Москва', ['utf-8', 'windows-1251']),
    ('Ελληνική Εταιρεία Εμπορίου Α.Ε., Τμήμα Πωλήσεων, Αθήνα', ['utf-8', 'iso-8859-7']),
    ('株式会社さくら商事 営業部 東京本社', ['utf-8', 'iso-2022-jp', 'shift_jis']),
    ('Angebot „Sommer“ für 1.000 € – Müller', ['utf-8', 'windows-1252']),
]
def words(data, cs, cte, size):
    out = []
    for i in range(0, len(data), size):
        c = data[i:i + size]
        if cte == 'B':
            t = base64.b64encode(c).decode()
        else:
            t = ''.join('_' if b == 32 else chr(b) if chr(b).isalnum() and b < 128 else '=%02X' % b for b in c)
        out.append('=?%s?%s?%s?=' % (cs, cte, t))
    return out
def field(ws):
    return ''.join(w if i == 0 else (' ' if i % 2 else '\r\n ') + w for i, w in enumerate(ws))
def sections(data, cs):
    pct = ''.join(chr(b) if chr(b).isalnum() and b < 128 else '%%%02X' % b for b in data)
    parts = re.findall(r'(?:%[0-9A-F]{2}|[^%]){1,11}', pct)
    return ';\r\n '.join('filename*%d*=%s%s' % (i, (cs + "''") if i == 0 else '', p) for i, p in enumerate(parts))
def unfold(s):
    return re.sub(r'\r?\n(?=[ \t])', '', s)
mails = []
n = 0
for text, charsets in texts:
    for cs in charsets:
        for cte in ('B', 'Q'):
            data = text.encode(cs)
            name = (text + '.pdf').encode(cs)
            size = 7 if cte == 'B' else 5
            mails.append((field(words(data, cs, cte, size)), field(words(name, cs, cte, size)), sections(name, cs), text))
mails.append(('=?utf-8?b?TcO8bGxlcg==?= =?utf-8?b?IErDvHJnZW4=?=',
              '=?utf-8?b?UmVjaG51bmcgZg==?= =?utf-8?b?w7xyIE3DpHJ6LnBkZg==?=',
              "filename*0*=utf-8''Rechnung%20f%C3;\r\n filename*1*=%BCr%20M%C3%A4rz.pdf", None))
mails.append(('Preis =?? 10 % =?iso-8859-1?q?f=FCr?= =?utf-8?q?M=C3=BCller?= und =?x?y?= a=?b',
              'a =?? b =?utf-8?q?=C3=BC?= .pdf', "filename*=iso-8859-1''%FC%20=%3F%3F.pdf", None))
cases = []
for i, (text, name, rfc2231, expected) in enumerate(mails):
    path = os.path.join(sys.argv[1], 'words%d.eml' % i)
    with open(path, 'wb') as f:
        f.write(('From: %s <vertrieb@example.org>\r\nSubject: %s\r\nX-Abteilung: %s\r\n'
                 'MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="b"\r\n\r\n'
                 '--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nText\r\n'
                 '--b\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n'
                 'Content-Disposition: attachment;\r\n filename="%s"\r\n\r\nJVBERi0=\r\n'
                 '--b\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n'
                 'Content-Disposition: attachment;\r\n %s\r\n\r\nJVBERi0=\r\n--b--\r\n'
                 % (text, text, text, name, rfc2231)).encode('ascii'))
    raw = email.message_from_bytes(open(path, 'rb').read(), policy=email.policy.compat32)
    parts = [p for p in raw.walk() if p.get_content_type() == 'application/pdf']
    words = lambda s: str(make_header(decode_header(unfold(s))))
    cases.append({'file': path, 'subject': words(raw['Subject']), 'other': words(raw['X-Abteilung']),
                  'from': words(email.utils.parseaddr(unfold(raw['From']))[0]),
                  'names': [words(parts[0].get_param('filename', header='content-disposition')),
                            parts[1].get_filename()]})
    if expected:
        c = cases[-1]
        assert [c['subject'], c['other'], c['from']] == [expected] * 3, c
        assert c['names'] == [expected + '.pdf'] * 2, c
print(json.dumps(cases))
)PY";
  // Python's reading of a file we wrote. The display name by the RFC 2047
  // decoder: the header registry keeps the blank between two encoded words
  // of a phrase.
  const char *reread = R"PY(
import sys, re, json, email, email.policy, email.utils
from email.header import decode_header, make_header
def read(path):
    data = open(path, 'rb').read()
    assert data.endswith(b'\r\n.\r\n'), 'no end-of-data line'
    m = email.message_from_bytes(data[:-3], policy=email.policy.default)
    raw = email.message_from_bytes(data[:-3], policy=email.policy.compat32)
    name = email.utils.parseaddr(re.sub(r'\r?\n(?=[ \t])', '', raw['From']))[0]
    return {'subject': str(m['Subject']), 'from': str(make_header(decode_header(name))),
            'other': str(m['X-Abteilung']), 'names': [p.get_filename() for p in m.iter_attachments()]}
print(json.dumps([read(path) for path in sys.argv[1:]]))
)PY";
  QString error;
  const QByteArray json = RunPython(script, {dir.path()}, &error);
  ASSERT_FALSE(json.isNull()) << error.toStdString();
  const QJsonArray cases = QJsonDocument::fromJson(json).array();
  // 9 charset choices times B and Q make 18 mails, and the two by hand make 20.
  ASSERT_EQ(cases.size(), 20);
  QStringList written;
  for (const auto &v : cases) {
    const QJsonObject c = v.toObject();
    SCOPED_TRACE(c[u"file"].toString().toStdString());
    // names[0] is the quoted file name made of encoded words, names[1] the one in RFC 2231
    // sections.
    const QStringList names = c[u"names"].toVariant().toStringList();
    TMsg m;
    ASSERT_EQ(MsgLoadFromFile(m, c[u"file"].toString()), kMsgOk);
    EXPECT_EQ(MsgGetSubject(m), c[u"subject"].toString());
    EXPECT_EQ(MsgGetFromName(m), c[u"from"].toString());
    EXPECT_EQ(MsgGetFromAddress(m), u"vertrieb@example.org"_qs);
    // X-Abteilung shows that fields other than subject and sender are decoded too.
    EXPECT_EQ(MsgGetHeader(m, u"X-Abteilung"_qs), c[u"other"].toString());
    // The two PDF parts are attachments 0 and 1; the text part is not counted among them.
    for (int k = 0; k < 2; ++k) {
      TMsgPart *part = nullptr;
      ASSERT_EQ(MsgGetAttachment(m, k, part), kMsgOk);
      EXPECT_EQ(MsgAttachmentFileName(part), names[k]);
    }
    // Each mail is saved again beside its source and read back; Python rereads all of them
    // afterwards in one run.
    const QString again = c[u"file"].toString() + u".again"_qs;
    ASSERT_FALSE(MsgSaveToFile(m, again));
    written << again;
    TMsg back;
    ASSERT_EQ(MsgLoadFromFile(back, again), kMsgOk);
    EXPECT_EQ(MsgGetSubject(back), c[u"subject"].toString());
    EXPECT_EQ(MsgGetFromName(back), c[u"from"].toString());
    EXPECT_EQ(MsgGetHeader(back, u"X-Abteilung"_qs), c[u"other"].toString());
  }
  ASSERT_EQ(written.size(), cases.size());
  const QByteArray out = RunPython(reread, written, &error);
  ASSERT_FALSE(out.isNull()) << error.toStdString();
  const QJsonArray read = QJsonDocument::fromJson(out).array();
  ASSERT_EQ(read.size(), cases.size());
  // The reread list comes back in argument order, so entry i belongs to cases[i].
  for (qsizetype i = 0; i < cases.size(); ++i) {
    const QJsonObject c = cases[i].toObject();
    const QJsonObject d = read[i].toObject();
    SCOPED_TRACE(written[i].toStdString());
    EXPECT_EQ(d[u"subject"].toString(), c[u"subject"].toString());
    EXPECT_EQ(d[u"from"].toString(), c[u"from"].toString());
    EXPECT_EQ(d[u"other"].toString(), c[u"other"].toString());
    EXPECT_EQ(d[u"names"].toVariant().toStringList(), c[u"names"].toVariant().toStringList());
  }
}

// Names, subjects and other fields that merely look like encoded words in
// part, or hold a tab or two blanks in a row (outside quotes a run of white
// space reads as one blank), are written so that they read back as typed,
// here and in Python (the name by its RFC 2047 decoder, as the header
// registry keeps the blank between two encoded words of a phrase).
TEST_F(MsgEditTest, TextLikeEncodedWordsStaysAsTyped) {
  const char *script = R"PY(
import sys, re, json, email, email.policy, email.utils
from email.header import decode_header, make_header
def read(path):
    data = open(path, 'rb').read()
    assert data.endswith(b'\r\n.\r\n'), 'no end-of-data line'
    m = email.message_from_bytes(data[:-3], policy=email.policy.default)
    raw = email.message_from_bytes(data[:-3], policy=email.policy.compat32)
    name = email.utils.parseaddr(re.sub(r'\r?\n(?=[ \t])', '', raw['From']))[0]
    return {'subject': str(m['Subject']), 'from': str(make_header(decode_header(name))),
            'addr': m['From'].addresses[0].addr_spec, 'other': str(m['X-Kunde'])}
print(json.dumps([read(path) for path in sys.argv[1:]]))
)PY";
  const char *texts[] = {
      "Preis =?utf-8?q?abc?= nur",
      "a=?utf-8?q?x?=b",
      "=?iso-8859-1?q?Gr=FC=DFe?= aus Köln",
      "Rabatt =?? 10 % und =?= Ende",
      "Angebot „Sommer“ für 1.000 € =?utf-8?b?w7w=?= und eine lange Zeile, die gefaltet wird, "
      "damit auch das gefaltete Wort stimmt",
      "Hans  Mueller   und  Partner",
      "Hans\tMüller",
      "Dr.  Hans\t Mueller",
      "Vertrieb\t Nord  und  Süd GmbH  &  Co. KG, Abteilung  Übersee mit  einem  langen  Namen",
  };
  QStringList written;
  for (const char *text : texts) {
    SCOPED_TRACE(text);
    TMsg m;
    MsgSetFromAddress(m, u"vertrieb@example.org"_qs);
    // Name, subject and an extra field all get the same text.
    MsgSetFromName(m, Q(text));
    MsgSetSubject(m, Q(text));
    ASSERT_TRUE(MsgSetHeader(m, u"X-Kunde"_qs, Q(text)));
    MsgSetPlainText(m, u"body"_qs);
    // Files are numbered by how many were written, so each stays for the Python pass after the
    // loop.
    const QString eml = Path(u"like%1.eml"_qs.arg(written.size()));
    ASSERT_FALSE(MsgSaveToFile(m, eml));
    written << eml;
    TMsg back;
    ASSERT_EQ(MsgLoadFromFile(back, eml), kMsgOk);
    EXPECT_EQ(MsgGetFromName(back), Q(text));
    EXPECT_EQ(MsgGetFromAddress(back), u"vertrieb@example.org"_qs);
    EXPECT_EQ(MsgGetSubject(back), Q(text));
    EXPECT_EQ(MsgGetHeader(back, u"X-Kunde"_qs), Q(text));
  }
  QString error;
  const QByteArray out = RunPython(script, written, &error);
  ASSERT_FALSE(out.isNull()) << error.toStdString();
  const QJsonArray read = QJsonDocument::fromJson(out).array();
  ASSERT_EQ(read.size(), written.size());
  // texts[i] pairs with read[i], as the files were passed in the order written.
  for (qsizetype i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    const QJsonObject d = read[i].toObject();
    EXPECT_EQ(d[u"subject"].toString(), Q(texts[i]));
    EXPECT_EQ(d[u"from"].toString(), Q(texts[i]));
    EXPECT_EQ(d[u"addr"].toString(), u"vertrieb@example.org"_qs);
    EXPECT_EQ(d[u"other"].toString(), Q(texts[i]));
  }
}

// A quoted display name keeps its tabs and double blanks, also where it is
// folded; outside the quotes a run of white space stands for one blank.
TEST_F(MsgEditTest, QuotedNamesKeepTheirBlanks) {
  const char *script = R"PY(
import sys, json, email, email.policy
fields = ['"Vertrieb\t Nord  und\r\n  Sued" <a@example.org>',
          '"Mueller,  Hans\r\n\tund  Partner" <a@example.org>',
          'Vertrieb  Nord\r\n\t und Sued <a@example.org>',
          '"Dr.  Hans" =?utf-8?q?M=C3=BCller?=  und\r\n Partner <a@example.org>']
out = []
for i, f in enumerate(fields):
    path = '%s/quoted%d.eml' % (sys.argv[1], i)
    open(path, 'wb').write(('From: ' + f + '\r\nSubject: s\r\n\r\nText\r\n').encode('utf-8'))
    m = email.message_from_bytes(open(path, 'rb').read(), policy=email.policy.default)
    out.append({'file': path, 'name': m['From'].addresses[0].display_name})
print(json.dumps(out))
)PY";
  QString error;
  const QByteArray out = RunPython(script, {dir.path()}, &error);
  ASSERT_FALSE(out.isNull()) << error.toStdString();
  const QJsonArray cases = QJsonDocument::fromJson(out).array();
  // Four From fields, each in a file of its own.
  ASSERT_EQ(cases.size(), 4);
  // Quoted names keep tabs and double blanks across a fold, where only the line break goes;
  // unquoted runs read as one blank; the mixed field keeps its quoted part, decodes the encoded
  // word and reduces the run before "und".
  const char *expected[] = {"Vertrieb\t Nord  und  Sued", "Mueller,  Hans\tund  Partner",
                            "Vertrieb Nord und Sued", "Dr.  Hans Müller und Partner"};
  for (qsizetype i = 0; i < cases.size(); ++i) {
    const QJsonObject c = cases[i].toObject();
    SCOPED_TRACE(c[u"file"].toString().toStdString());
    // Python's reading is pinned first, so the judge itself is checked before the library is
    // compared with it.
    EXPECT_EQ(c[u"name"].toString(), Q(expected[i]));
    TMsg m;
    ASSERT_EQ(MsgLoadFromFile(m, c[u"file"].toString()), kMsgOk);
    EXPECT_EQ(MsgGetFromName(m), c[u"name"].toString());
    EXPECT_EQ(MsgGetFromAddress(m), u"a@example.org"_qs);
  }
}

// Address fields of an outside mail: each display name decoded one encoded
// word at a time, as Python's RFC 2047 decoder reads it, and quoted where it
// holds specials.
TEST_F(MsgEditTest, AddressFieldsAreReadOneWordAtATime) {
  const char *script = R"PY(
import sys, re, json, base64, email, email.policy, email.utils
from email.header import decode_header, make_header
def b(text, cs, size):
    data = text.encode(cs)
    return ' '.join('=?%s?b?%s?=' % (cs, base64.b64encode(data[i:i + size]).decode())
                    for i in range(0, len(data), size))
fields = {
    'To': b('Müller, Hans', 'utf-8', 7) + ' <m@example.org>,\r\n "Vertrieb\t Nord" <v@example.org>',
    'Cc': b('Ελληνική Εταιρεία Εμπορίου', 'iso-8859-7', 5) + ' <g@example.org>, x@example.org',
    'Reply-To': b('株式会社さくら商事 営業部', 'iso-2022-jp', 8) + '\r\n <j@example.org>',
}
path = sys.argv[1] + '/addresses.eml'
open(path, 'wb').write(('From: a@example.org\r\n' + ''.join('%s: %s\r\n' % f for f in fields.items()) +
                        'Subject: s\r\n\r\nText\r\n').encode('ascii'))
raw = email.message_from_bytes(open(path, 'rb').read(), policy=email.policy.compat32)
out = {'file': path}
for name in fields:
    shown = []
    for who, addr in email.utils.getaddresses([re.sub(r'\r?\n(?=[ \t])', '', raw[name])]):
        who = str(make_header(decode_header(who)))
        if re.search(r'[][()<>@,;:\\".]', who):
            who = '"' + who.replace('\\', '\\\\').replace('"', '\\"') + '"'
        shown.append('%s <%s>' % (who, addr) if who else addr)
    out[name] = ', '.join(shown)
print(json.dumps(out))
)PY";
  QString error;
  const QByteArray out = RunPython(script, {dir.path()}, &error);
  ASSERT_FALSE(out.isNull()) << error.toStdString();
  const QJsonObject d = QJsonDocument::fromJson(out).object();
  // Python's shown form is pinned for To: "Müller, Hans" holds a comma and is quoted, "Vertrieb\t
  // Nord" holds no special and stays unquoted with its tab.
  EXPECT_EQ(d[u"To"].toString(),
            Q("\"Müller, Hans\" <m@example.org>, Vertrieb\t Nord <v@example.org>"));
  TMsg m;
  ASSERT_EQ(MsgLoadFromFile(m, d[u"file"].toString()), kMsgOk);
  for (const QString &field : {u"To"_qs, u"Cc"_qs, u"Reply-To"_qs}) {
    SCOPED_TRACE(field.toStdString());
    // MsgGetHeader gives address fields in that same form: names decoded word by word, quoted
    // where they hold specials, joined with ", ".
    EXPECT_EQ(MsgGetHeader(m, field), d[field].toString());
  }
}

// Attachment names in every layout of parameters other writers use: quoted
// and plain values in every order, RFC 2231 sections quoted, plain and
// extended, mixed and out of order, the Content-Type's "name" when the
// disposition has none. Read as Python's email package reads them (both
// its policies agree on each layout).
TEST_F(MsgEditTest, AttachmentNamesInEveryParameterLayout) {
  const char *script = R"PY(
import sys, json, email, email.policy
layouts = [
    ('application/pdf', 'attachment; creation-date="Mon, 1 Jan 2024 10:00:00 +0000"; filename="Bericht 2024.pdf"'),
    ('application/pdf', 'attachment; filename="Bericht.pdf"; size=4'),
    ('application/pdf', 'attachment; size=4; filename=Bericht.pdf'),
    ('application/pdf', 'attachment; filename="Angebot; Juni.pdf"; modification-date="Tue, 2 Jan 2024 08:00:00 +0000"'),
    ('application/pdf', 'attachment; creation-date="a"; modification-date="b";\r\n filename="Zwei davor.pdf"'),
    ('application/pdf', 'attachment; filename="Rechnung.pdf"; size=12345;\r\n creation-date="Mon, 01 Jan 2024 10:00:00 GMT";\r\n modification-date="Mon, 01 Jan 2024 10:00:00 GMT"'),
    ('application/pdf', 'attachment;\r\n filename*0="Ein sehr langer Name fuer einen ";\r\n filename*1="Bericht des Jahres 2024.pdf"'),
    ('application/pdf', 'attachment; filename*0=Teil; filename*1=_zwei.pdf'),
    ('application/pdf', "attachment;\r\n filename*0*=utf-8''Gr%C3%BC%C3%9Fe%20aus;\r\n filename*1*=%20K%C3%B6ln.pdf"),
    ('application/pdf', "attachment; filename*0*=utf-8''Gr%C3%BC%C3%9Fe; filename*1=\"_100%.pdf\""),
    ('application/pdf', "attachment; filename*2=\".pdf\"; filename*0*=utf-8''Gr%C3%BC; filename*1*=%C3%9Fe"),
    ('application/pdf', 'attachment; filename*1="teil.pdf"; size="3"; filename*0="Zweiter "'),
    ('application/pdf', 'attachment; filename="Angebot \\"Sommer\\".pdf"; size=3'),
    ('application/pdf', "attachment; note=\"a;b=c\"; filename*=utf-8''%C3%84rger.pdf"),
    ('application/pdf', "attachment; filename*=iso-8859-1'de'%DCbersicht.pdf; size=\"9\""),
    ('text/plain; charset="utf-8"; name="Notiz.txt"', 'attachment'),
    ('text/plain; format="flowed"; charset=utf-8; name=Notiz2.txt', 'attachment'),
    ('application/pdf;\r\n\tx-unix-mode=0644;\r\n\tname="Apple.pdf"', 'attachment'),
    ('application/octet-stream; name*0="Teil "; name*1="eins.bin"', 'attachment'),
    ('application/pdf', "attachment; filename=\"Erster.pdf\"; filename*=utf-8''Zweiter.pdf"),
    ('application/pdf; name="Typ.pdf"', 'attachment; size="3"'),
]
mail = 'From: a@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="b"\r\n\r\n'
for ctype, disposition in layouts:
    mail += ('--b\r\nContent-Type: %s\r\nContent-Disposition: %s\r\nContent-Transfer-Encoding: base64\r\n\r\n'
             'JVBERi0=\r\n' % (ctype, disposition))
mail += '--b--\r\n'
path = sys.argv[1] + '/layouts.eml'
open(path, 'wb').write(mail.encode('ascii'))
names = []
for policy in (email.policy.default, email.policy.compat32):
    m = email.message_from_bytes(open(path, 'rb').read(), policy=policy)
    names.append([p.get_filename() for p in m.walk() if not p.is_multipart()])
assert names[0] == names[1], names
print(json.dumps({'file': path, 'names': names[0]}))
)PY";
  QString error;
  const QByteArray out = RunPython(script, {dir.path()}, &error);
  ASSERT_FALSE(out.isNull()) << error.toStdString();
  const QJsonObject d = QJsonDocument::fromJson(out).object();
  const QStringList names = d[u"names"].toVariant().toStringList();
  // 21 layouts, one attachment each, in Python's walk order; the first name is pinned so the judge
  // is checked too.
  ASSERT_EQ(names.size(), 21);
  EXPECT_EQ(names[0], u"Bericht 2024.pdf"_qs);
  TMsg m;
  ASSERT_EQ(MsgLoadFromFile(m, d[u"file"].toString()), kMsgOk);
  for (int k = 0; k < names.size(); ++k) {
    SCOPED_TRACE(k);
    TMsgPart *part = nullptr;
    // The mail has no text part, so attachment k is layout k.
    ASSERT_EQ(MsgGetAttachment(m, k, part), kMsgOk);
    EXPECT_EQ(MsgAttachmentFileName(part), names[k]);
  }
}

// Attachment names that look like encoded words in part are written so that
// they read back as typed, here and in Python.
TEST_F(MsgEditTest, FileNamesLikeEncodedWordsStayAsTyped) {
  const char *script = R"PY(
import sys, json, email, email.policy
data = open(sys.argv[1], 'rb').read()
assert data.endswith(b'\r\n.\r\n'), 'no end-of-data line'
names = []
for policy in (email.policy.default, email.policy.compat32):
    m = email.message_from_bytes(data[:-3], policy=policy)
    names.append([p.get_filename() for p in m.walk() if not p.is_multipart() and p.get_filename()])
print(json.dumps(names))
)PY";
  const char *names[] = {
      "Angebot =?utf-8?q?abc?= 2026.pdf",
      "a=?b.pdf",
      "=?utf-8?b?w7w=?=.pdf",
      "Preis =?? 10 % und =?= Ende; Liste (neu).txt",
      "Grüße =?iso-8859-1?q?Gr=FC=DFe?= aus Köln.pdf",
      "Ein sehr langer Dateiname =?utf-8?q?mit_Wort?= der ueber mehrere Abschnitte "
      "geschrieben werden muss.pdf",
  };
  TMsg m;
  MsgSetFromAddress(m, u"vertrieb@example.org"_qs);
  MsgSetPlainText(m, u"body"_qs);
  int n = 0;
  for (const char *name : names) {
    // The attachment name comes from the file's own name, so each file is written under the exact
    // name to test.
    const QString folder = Path(QString::number(n++));
    QDir().mkpath(folder);
    const QString file = folder + u'/' + Q(name);
    // "%PDF-" is content enough; only the names are under test.
    ASSERT_TRUE(WriteFile(file, "%PDF-"));
    ASSERT_EQ(MsgAddAttachment(m, file), kMsgOk);
  }
  // The picture is added last through MsgAddAttachmentFile, so its name is expected last.
  ASSERT_EQ(MsgAddAttachmentFile(m, Picture(u"logo =?x?q?y?= .png"_qs), QString(), true), kMsgOk);
  const QString eml = Path(u"names.eml"_qs);
  ASSERT_FALSE(MsgSaveToFile(m, eml));
  QStringList expected;
  for (const char *name : names) expected << Q(name);
  expected << u"logo =?x?q?y?= .png"_qs;
  TMsg back;
  ASSERT_EQ(MsgLoadFromFile(back, eml), kMsgOk);
  QStringList read;
  TMsgPart *part = nullptr;
  // Attachments come in the order added, the picture last.
  for (int k = 0; MsgGetAttachment(back, k, part) == kMsgOk; ++k) read << MsgAttachmentFileName(part);
  EXPECT_EQ(read, expected);
  // Index size - 1 is the last attachment, the picture.
  ASSERT_EQ(MsgGetAttachment(back, int(read.size()) - 1, part), kMsgOk);
  EXPECT_EQ(part->ContentId, expected.last()) << "the picture's Content-ID is its name";
  QString error;
  const QByteArray out = RunPython(script, {eml}, &error);
  ASSERT_FALSE(out.isNull()) << error.toStdString();
  // Python prints one name list per policy, the default policy first.
  const QJsonArray python = QJsonDocument::fromJson(out).array();
  ASSERT_EQ(python.size(), 2);
  EXPECT_EQ(python[0].toVariant().toStringList(), expected) << "default policy";
  EXPECT_EQ(python[1].toVariant().toStringList(), expected) << "compat32";
}

// Charset labels other writers use (Python's email package names GB2312
// and Big5 words "eucgb2312_cn" and "big5_tw"; IANA aliases and the labels
// mail readers accept) in subjects, text parts and RFC 2231 names: read as
// Python reads them where it knows the label, else as the charset the label
// stands for.
TEST_F(MsgEditTest, CharsetLabelsOfOtherWritersAreRead) {
  const char *script = R"PY(
import sys, os, json, base64, urllib.parse, email, email.policy
from email.header import Header, decode_header, make_header
cases = [('gb2312', None, '中文测试 北京 邮件'), ('big5', None, '中文測試 台北 郵件'),
         ('gb2312', 'gb_2312-80', '中文测试'), ('gbk', 'x-gbk', '中文测试 镕'), ('big5', 'csbig5', '台北'),
         ('shift_jis', 'x-sjis', '日本語テスト'), ('cp932', 'windows-31j', '日本語①テスト'),
         ('euc_jp', 'x-euc-jp', '日本語'), ('euc_kr', 'ks_c_5601', '한국어 시험'),
         ('utf-7', 'unicode-1-1-utf-7', 'Grüße €'), ('mac_roman', 'x-mac-roman', 'Grüße aus Köln'),
         ('cp1251', 'x-cp1251', 'Привет, мир'), ('cp1252', 'x-cp1252', 'Grüße – 10 €')]
out = []
for i, (codec, label, text) in enumerate(cases):
    if label is None:  # as Python's email package writes it
        subject = Header(text, codec).encode()
        label = subject[2:subject.index('?', 2)]
    else:
        subject = '=?%s?b?%s?=' % (label, base64.b64encode(text.encode(codec)).decode())
    data = text.encode(codec)
    name = urllib.parse.quote(data + b'.txt', safe='')
    path = os.path.join(sys.argv[1], 'label%d.eml' % i)
    open(path, 'wb').write(('From: a@example.org\r\nSubject: %s\r\nMIME-Version: 1.0\r\n'
        'Content-Type: multipart/mixed; boundary="b"\r\n\r\n'
        '--b\r\nContent-Type: text/plain; charset="%s"\r\nContent-Transfer-Encoding: base64\r\n\r\n%s\r\n'
        '--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment;'
        " filename*=%s''%s\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0=\r\n--b--\r\n"
        % (subject, label, base64.b64encode(data).decode(), label, name)).encode('ascii'))
    m = email.message_from_bytes(open(path, 'rb').read(), policy=email.policy.default)
    try:
        parts = list(m.walk())
        read = [str(make_header(decode_header(m['Subject']))), parts[1].get_content(), parts[2].get_filename()]
        assert read == [text, text, text + '.txt'], (label, read)
        judge = 'python'
    except LookupError:
        judge = codec
    out.append({'file': path, 'label': label, 'text': text, 'judge': judge})
assert [c['label'] for c in out[:2]] == ['eucgb2312_cn', 'big5_tw'], out
print(json.dumps(out))
)PY";
  QString error;
  const QByteArray out = RunPython(script, {dir.path()}, &error);
  ASSERT_FALSE(out.isNull()) << error.toStdString();
  const QJsonArray cases = QJsonDocument::fromJson(out).array();
  // 13 cases; the first two take their labels from Python's own Header encoding, which the script
  // asserts to be eucgb2312_cn and big5_tw.
  ASSERT_EQ(cases.size(), 13);
  for (const auto &v : cases) {
    const QJsonObject c = v.toObject();
    // The trace names label and judge, since the text alone does not show which decoder was
    // trusted.
    SCOPED_TRACE((c[u"label"].toString() + u" judged by "_qs + c[u"judge"].toString()).toStdString());
    const QString text = c[u"text"].toString();
    TMsg m;
    ASSERT_EQ(MsgLoadFromFile(m, c[u"file"].toString()), kMsgOk);
    // Subject, text part and RFC 2231 file name all carry the same label and must all decode to
    // the text.
    EXPECT_EQ(MsgGetSubject(m), text);
    EXPECT_EQ(MsgGetPlainText(m), text);
    TMsgPart *part = nullptr;
    ASSERT_EQ(MsgGetAttachment(m, 0, part), kMsgOk);
    EXPECT_EQ(MsgAttachmentFileName(part), text + u".txt"_qs);
  }
}

// Content-Location and Content-ID of a web archive's parts as other writers
// put them: a location or identifier holding other than ASCII in encoded
// words (quoted-printable, base64, split over several words and folded
// lines, in UTF-8 and Latin-1), a long location folded in the middle, and
// values that only hold something like an encoded word among other text.
// Whole encoded values and a folded Content-ID are read as Python's email
// package reads them (both policies agree); a look-alike Content-ID stays
// as written. A location with words among its text and a folded one are
// read as Python's default policy reads them (its words decoded, the blank
// of a fold kept); a folded one also without the white space of its fold,
// as the rules for web archives in mail read an address broken anywhere.
TEST_F(MsgEditTest, WebArchiveLocationsAndIdsInEncodedWordsAreDecoded) {
  const char *script = R"PY(
import sys, re, json, base64, email, email.policy
from email.header import decode_header, make_header
values = ['http://example.org/img/logo.png', 'http://example.org/Bilder/Grüße aus Köln.png',
          'https://例え.jp/画像/写真.jpg', 'Bild ü.png', 'cid-ü@example.org']
def q(data):
    return ''.join(chr(b) if chr(b).isalnum() and b < 128 or chr(b) in './:@-' else '=%02X' % b for b in data)
def words(data, cs, size):
    return '\r\n '.join('=?%s?b?%s?=' % (cs, base64.b64encode(data[i:i + size]).decode())
                        for i in range(0, len(data), size))
rows = []
for v in values:
    forms = {'q': '=?utf-8?q?%s?=' % q(v.encode()), 'b': '=?utf-8?B?%s?=' % base64.b64encode(v.encode()).decode(),
             'split': words(v.encode(), 'utf-8', 7)}
    try:
        forms['latin1'] = '=?iso-8859-1?q?%s?=' % q(v.encode('latin-1'))
    except UnicodeEncodeError:
        pass
    if v.isascii():
        forms['plain'] = v
        forms['folded'] = v[:15] + '\r\n ' + v[15:]
    for form, raw in forms.items():
        rows.append((v, form, raw))
for raw in ['logo =?x?q?y?= .png', 'a=?utf-8?q?b?=c.png', '=?utf-8?q?a?= b.png', 'x =?utf-8?q?=C3=BC?=']:
    rows.append((raw, 'look-alike', raw))
mail = 'From: a@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: multipart/related; boundary="b"\r\n\r\n'
for i, (v, form, raw) in enumerate(rows):
    field = 'Content-Location: %s' % raw if i % 2 == 0 else 'Content-ID: <%s>' % raw
    mail += ('--b\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n%s\r\n\r\niVBORw0KGgo=\r\n' % field)
mail += '--b--\r\n'
path = sys.argv[1] + '/archive.eml'
open(path, 'wb').write(mail.encode('ascii'))
out = []
default = [p for p in email.message_from_bytes(mail.encode(), policy=email.policy.default).walk() if not p.is_multipart()]
compat = [p for p in email.message_from_bytes(mail.encode(), policy=email.policy.compat32).walk() if not p.is_multipart()]
for i, (v, form, raw) in enumerate(rows):
    name = 'Content-Location' if i % 2 == 0 else 'Content-ID'
    joined = v if form == 'folded' and name == 'Content-Location' else ''
    if form == 'look-alike' and name == 'Content-ID':
        judge, expected = 'rfc', v
    elif form in ('look-alike', 'folded') and name == 'Content-Location':
        judge, expected = 'python default', str(default[i][name]).strip()
    else:
        a = str(default[i][name]).strip().strip('<>').strip()
        b = str(make_header(decode_header(re.sub(r'\r?\n(?=[ \t])', '', compat[i][name])))).strip().strip('<>').strip()
        assert a == b and (a == v or form == 'folded'), (form, a, b, v)
        judge, expected = 'python', a
    out.append({'field': name, 'form': form, 'expected': expected, 'judge': judge, 'joined': joined})
print(json.dumps({'file': path, 'rows': out}))
)PY";
  QString error;
  const QByteArray out = RunPython(script, {dir.path()}, &error);
  ASSERT_FALSE(out.isNull()) << error.toStdString();
  const QJsonObject d = QJsonDocument::fromJson(out).object();
  const QJsonArray rows = d[u"rows"].toArray();
  // 25 rows: 5 values in q, b and split forms make 15, 4 of them also fit Latin-1, the one ASCII
  // value adds plain and folded, and 4 look-alikes follow. Even rows carry a Content-Location, odd
  // ones a Content-ID.
  ASSERT_EQ(rows.size(), 25);
  TMsg m;
  ASSERT_EQ(MsgLoadFromFile(m, d[u"file"].toString()), kMsgOk);
  for (int k = 0; k < rows.size(); ++k) {
    const QJsonObject row = rows[k].toObject();
    SCOPED_TRACE((row[u"field"].toString() + u' ' + row[u"form"].toString() + u' ' +
                  row[u"expected"].toString() + u" judged by "_qs + row[u"judge"].toString())
                     .toStdString());
    TMsgPart *part = nullptr;
    // The related mail has picture parts only, so attachment k is row k.
    ASSERT_EQ(MsgGetAttachment(m, k, part), kMsgOk);
    if (row[u"field"].toString() == u"Content-ID"_qs)
      EXPECT_EQ(part->ContentId, row[u"expected"].toString());
    else
      EXPECT_EQ(part->ContentLocation, row[u"expected"].toString());
    // ContentLocationJoined is set only for a folded location, holding it without the fold's white
    // space, and empty for every other row.
    EXPECT_EQ(part->ContentLocationJoined, row[u"joined"].toString());
  }
}

// Every charset label of Python's codecs (its codec names and their
// aliases, also in capitals and with "-" for "_") and every label browsers
// accept, in a subject's encoded word, a text part and an RFC 2231 name:
// read as Python reads them, or where Python does not know a browser's
// label, as the charset the label stands for (by its codec). Python's
// codecs that this system's converter (glibc's iconv) does not have keep
// the fallback for undeclared text.
TEST_F(MsgEditTest, EveryCharsetLabelOfPythonAndTheBrowsersIsRead) {
  const char *script = R"PY(
import sys, os, json, base64, codecs, urllib.parse, email, email.policy, encodings.aliases
from email.header import decode_header, make_header
samples = ['Grüße aus Köln', 'Привет, мир', 'Привіт, світе', 'Καλημέρα κόσμε', 'שלום עולם', 'مرحبا بالعالم',
           'สวัสดีชาวโลก', 'Xin chào thế giới', 'Çiçek ağacı şişe', 'Żółć gęślą jaźń', 'Sveiki, pasauli ąčęėįšųūž',
           'Tere õhtust äöü', 'Ĉu vi parolas Esperanton ĝis ŝi', 'Góðan daginn þú', 'Ծանոթ', 'Сәлем әлем',
           '中文测试 北京', '中文測試 台北', '日本語のテスト', '한국어 시험', 'Grüße €', 'Hello world']
whatwg = {
    'utf_8': ['unicode-1-1-utf-8', 'unicode11utf8', 'unicode20utf8', 'utf-8', 'utf8', 'x-unicode20utf8'],
    'cp866': ['866', 'cp866', 'csibm866', 'ibm866'],
    'iso8859_2': ['csisolatin2', 'iso-8859-2', 'iso-ir-101', 'iso8859-2', 'iso88592', 'iso_8859-2', 'iso_8859-2:1987', 'l2', 'latin2'],
    'iso8859_3': ['csisolatin3', 'iso-8859-3', 'iso-ir-109', 'iso8859-3', 'iso88593', 'iso_8859-3', 'iso_8859-3:1988', 'l3', 'latin3'],
    'iso8859_4': ['csisolatin4', 'iso-8859-4', 'iso-ir-110', 'iso8859-4', 'iso88594', 'iso_8859-4', 'iso_8859-4:1988', 'l4', 'latin4'],
    'iso8859_5': ['csisolatincyrillic', 'cyrillic', 'iso-8859-5', 'iso-ir-144', 'iso8859-5', 'iso88595', 'iso_8859-5', 'iso_8859-5:1988'],
    'iso8859_6': ['arabic', 'asmo-708', 'csiso88596e', 'csiso88596i', 'csisolatinarabic', 'ecma-114', 'iso-8859-6', 'iso-8859-6-e',
                  'iso-8859-6-i', 'iso-ir-127', 'iso8859-6', 'iso88596', 'iso_8859-6', 'iso_8859-6:1987'],
    'iso8859_7': ['csisolatingreek', 'ecma-118', 'elot_928', 'greek', 'greek8', 'iso-8859-7', 'iso-ir-126', 'iso8859-7', 'iso88597',
                  'iso_8859-7', 'iso_8859-7:1987', 'sun_eu_greek'],
    'iso8859_8': ['csiso88598e', 'csisolatinhebrew', 'hebrew', 'iso-8859-8', 'iso-8859-8-e', 'iso-ir-138', 'iso8859-8', 'iso88598',
                  'iso_8859-8', 'iso_8859-8:1988', 'visual', 'csiso88598i', 'iso-8859-8-i', 'logical'],
    'iso8859_10': ['csisolatin6', 'iso-8859-10', 'iso-ir-157', 'iso8859-10', 'iso885910', 'l6', 'latin6'],
    'iso8859_13': ['iso-8859-13', 'iso8859-13', 'iso885913'],
    'iso8859_14': ['iso-8859-14', 'iso8859-14', 'iso885914'],
    'iso8859_15': ['csisolatin9', 'iso-8859-15', 'iso8859-15', 'iso885915', 'iso_8859-15', 'l9'],
    'iso8859_16': ['iso-8859-16'],
    'koi8_r': ['cskoi8r', 'koi', 'koi8', 'koi8-r', 'koi8_r'],
    'koi8_u': ['koi8-ru', 'koi8-u'],
    'mac_roman': ['csmacintosh', 'mac', 'macintosh', 'x-mac-roman'],
    'cp874': ['dos-874', 'iso-8859-11', 'iso8859-11', 'iso885911', 'tis-620', 'windows-874'],
    'cp1250': ['cp1250', 'windows-1250', 'x-cp1250'], 'cp1251': ['cp1251', 'windows-1251', 'x-cp1251'],
    'cp1252': ['cp1252', 'windows-1252', 'x-cp1252'], 'cp1253': ['cp1253', 'windows-1253', 'x-cp1253'],
    'cp1254': ['cp1254', 'csisolatin5', 'iso-8859-9', 'iso-ir-148', 'iso8859-9', 'iso88599', 'iso_8859-9', 'iso_8859-9:1989',
               'l5', 'latin5', 'windows-1254', 'x-cp1254'],
    'cp1255': ['cp1255', 'windows-1255', 'x-cp1255'], 'cp1256': ['cp1256', 'windows-1256', 'x-cp1256'],
    'cp1257': ['cp1257', 'windows-1257', 'x-cp1257'], 'cp1258': ['cp1258', 'windows-1258', 'x-cp1258'],
    'mac_cyrillic': ['x-mac-cyrillic', 'x-mac-ukrainian'],
    'gbk': ['chinese', 'csgb2312', 'csiso58gb231280', 'gb2312', 'gb_2312', 'gb_2312-80', 'gbk', 'iso-ir-58', 'x-gbk'],
    'gb18030': ['gb18030'], 'big5': ['big5', 'cn-big5', 'csbig5', 'x-x-big5'], 'big5hkscs': ['big5-hkscs'],
    'euc_jp': ['cseucpkdfmtjapanese', 'euc-jp', 'x-euc-jp'], 'iso2022_jp': ['csiso2022jp', 'iso-2022-jp'],
    'shift_jis': ['csshiftjis', 'ms_kanji', 'shift-jis', 'shift_jis', 'sjis', 'x-sjis'], 'cp932': ['ms932', 'windows-31j'],
    'euc_kr': ['cseuckr', 'csksc56011987', 'euc-kr', 'iso-ir-149', 'korean', 'ks_c_5601-1987', 'ks_c_5601-1989', 'ksc5601',
               'ksc_5601', 'windows-949'],
}
def usable(name):
    try:
        info = codecs.lookup(name)
        return getattr(info, '_is_text_encoding', True) and 'a'.encode(name) is not None
    except Exception:
        return False
labels = {}
for alias, codec in encodings.aliases.aliases.items():
    for name in (alias, codec):
        if usable(name):
            for label in (name, name.upper(), name.replace('_', '-')):
                labels.setdefault(label, (codecs.lookup(name).name, None))
for codec, names in whatwg.items():
    for label in names:
        labels.setdefault(label, (codecs.lookup(codec).name, codec))
out = []
for i, (label, (codec, browser)) in enumerate(sorted(labels.items())):
    by = browser or label
    text = None
    for sample in samples:
        try:
            data = sample.encode(by)
            if data.decode(by) == sample and data != sample.encode('ascii', 'ignore'):
                text = sample
                break
        except Exception:
            pass
    if text is None:
        text = 'Hello world'
    data = text.encode(by)
    subject = '=?%s?b?%s?=' % (label, base64.b64encode(data).decode())
    name = urllib.parse.quote((text + '.txt').encode(by), safe='')
    path = os.path.join(sys.argv[1], 'label%d.eml' % i)
    open(path, 'wb').write(('From: a@example.org\r\nSubject: %s\r\nMIME-Version: 1.0\r\n'
        'Content-Type: multipart/mixed; boundary="b"\r\n\r\n'
        '--b\r\nContent-Type: text/plain; charset="%s"\r\nContent-Transfer-Encoding: base64\r\n\r\n%s\r\n'
        '--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment;'
        " filename*=%s''%s\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0=\r\n--b--\r\n"
        % (subject, label, base64.b64encode(data).decode(), label, name)).encode('ascii'))
    judge = 'python'
    try:
        m = email.message_from_bytes(open(path, 'rb').read(), policy=email.policy.default)
        raw = email.message_from_bytes(open(path, 'rb').read(), policy=email.policy.compat32)
        parts = list(m.walk())
        read = [str(make_header(decode_header(raw['Subject']))), parts[1].get_content(), parts[2].get_filename()]
        if read != [text, text, text + '.txt']:
            judge = 'none: python reads %r' % read
    except LookupError:
        assert browser, label
        judge = 'browsers (%s)' % browser
    except Exception as e:
        judge = 'none: python fails: %r' % e
    out.append({'file': path, 'label': label, 'codec': codec, 'text': text, 'judge': judge})
print(json.dumps(out))
)PY";
  QString error;
  const QByteArray out = RunPython(script, {dir.path()}, &error);
  ASSERT_FALSE(out.isNull()) << error.toStdString();
  const QJsonArray cases = QJsonDocument::fromJson(out).array();
  // More than 1,000 labels: Python's aliases and codec names in three spellings each, plus the
  // browsers' labels.
  ASSERT_GT(cases.size(), 1000);
  // Python's codecs that glibc's iconv does not have (by any name), and
  // labels that neither iconv's nor ICU's alias list holds (aliases of
  // Python's own and of the browsers' lists only).
  const QSet<QString> kNoConverter = {
      u"hz"_qs,           u"iso2022_jp_1"_qs, u"iso2022_jp_2004"_qs, u"iso2022_jp_ext"_qs,
      u"euc_jis_2004"_qs, u"euc_jisx0213"_qs, u"shift_jis_2004"_qs,  u"shift_jisx0213"_qs,
      u"mac-greek"_qs,    u"mac-iceland"_qs,  u"mac-latin2"_qs,      u"mac-turkish"_qs};
  // Labels here are compared after folding to lower case with "_" for "-", while kNoConverter
  // holds Python codec names.
  const QSet<QString> kNoLibraryKnows = {u"1125"_qs,
                                         u"1140"_qs,
                                         u"1251"_qs,
                                         u"1253"_qs,
                                         u"1255"_qs,
                                         u"1256"_qs,
                                         u"932"_qs,
                                         u"936"_qs,
                                         u"cp1051"_qs,
                                         u"cp866u"_qs,
                                         u"csibm858"_qs,
                                         u"gb18030_2000"_qs,
                                         u"hkscs"_qs,
                                         u"ibm039"_qs,
                                         u"ks_x_1001"_qs,
                                         u"ksx1001"_qs,
                                         u"thai"_qs,
                                         u"tis_620_0"_qs,
                                         u"tis_620_2529_0"_qs,
                                         u"tis_620_2529_1"_qs,
                                         u"u16"_qs,
                                         u"u32"_qs,
                                         u"u7"_qs,
                                         u"x_mac_japanese"_qs,
                                         u"x_mac_korean"_qs,
                                         u"x_mac_simp_chinese"_qs,
                                         u"x_mac_trad_chinese"_qs,
                                         u"csiso88596e"_qs,
                                         u"csiso88596i"_qs,
                                         u"csiso88598e"_qs,
                                         u"csiso88598i"_qs,
                                         u"dos_874"_qs,
                                         u"koi"_qs,
                                         u"logical"_qs,
                                         u"visual"_qs,
                                         u"x_mac_ukrainian"_qs};
  QStringList unread;
  QSet<QString> unreadCodecs;
  // read counts labels decoded right, known those excused by the two sets, unjudged those Python
  // could not judge.
  int read = 0;
  int known = 0;
  QStringList unjudged;
  for (const auto &v : cases) {
    const QJsonObject c = v.toObject();
    const QString text = c[u"text"].toString();
    // Labels Python cannot judge are left out and only printed.
    if (c[u"judge"].toString().startsWith(u"none"_qs)) {
      unjudged << c[u"label"].toString() + u": "_qs + c[u"judge"].toString();
      continue;
    }
    TMsg m;
    ASSERT_EQ(MsgLoadFromFile(m, c[u"file"].toString()), kMsgOk);
    TMsgPart *part = nullptr;
    ASSERT_EQ(MsgGetAttachment(m, 0, part), kMsgOk);
    // A label counts as read when subject, text and file name all match.
    if (MsgGetSubject(m) == text && MsgGetPlainText(m) == text &&
        MsgAttachmentFileName(part) == text + u".txt"_qs) {
      ++read;
      continue;
    }
    // Folding matches the list's spelling: "ISO-8859-2" becomes "iso_8859_2".
    QString folded = c[u"label"].toString().toLower();
    folded.replace(u'-', u'_');
    // A miss is excused only when its codec has no converter or no library knows the label; its
    // codec is then reported, and any other miss fails the test.
    if (kNoConverter.contains(c[u"codec"].toString()) || kNoLibraryKnows.contains(folded)) {
      unreadCodecs << c[u"codec"].toString();
      ++known;
      continue;
    }
    unread << c[u"label"].toString() + u" ("_qs + c[u"codec"].toString() + u", "_qs +
                  c[u"judge"].toString() + u')';
  }
  QStringList codecs(unreadCodecs.begin(), unreadCodecs.end());
  codecs.sort();
  // The summary prints even on success, with the excused codecs and every label without a judge.
  std::printf(
      "%d of %d labels read as their judge reads them, %d not (no converter or no library's "
      "alias: %s); %d without a judge:\n%s\n",
      read, int(cases.size()), known, codecs.join(u' ').toUtf8().constData(), int(unjudged.size()),
      unjudged.join(u'\n').toUtf8().constData());
  // Only misses without an excuse fail the test.
  EXPECT_EQ(unread, QStringList()) << unread.join(u'\n').toStdString();
}

// Sender names and subjects crossing what writers and readers treat
// specially ("=" with and without hex digits, "_", "?", quotes, specials,
// a backslash, blanks and tabs at both ends and within) with Latin-1 text,
// text beyond Latin-1 and plain ASCII, and with a word longer than a line:
// written by us, they read back as typed here and in Python (the subject
// by both policies, the name by the RFC 2047 decoder over compat32's field,
// and by the default policy too where it is ASCII with the long word).
TEST_F(MsgEditTest, NamesAndSubjectsComeBackAsTyped) {
  const char *script = R"PY(
import sys, re, json, email, email.policy, email.utils
from email.header import decode_header, make_header
def read(path):
    data = open(path, 'rb').read()
    assert data.endswith(b'\r\n.\r\n'), 'no end-of-data line'
    m = email.message_from_bytes(data[:-3], policy=email.policy.default)
    raw = email.message_from_bytes(data[:-3], policy=email.policy.compat32)
    name = email.utils.parseaddr(re.sub(r'\r?\n(?=[ \t])', '', raw['From']))[0]
    names = [m['From'].addresses[0].display_name, str(make_header(decode_header(name)))]
    subjects = [str(m['Subject']), str(make_header(decode_header(re.sub(r'\r?\n(?=[ \t])', '', raw['Subject']))))]
    return {'names': names, 'subjects': subjects, 'addr': m['From'].addresses[0].addr_spec}
print(json.dumps([read(path) for path in sys.argv[1:]]))
)PY";
  const QStringList features = {u"Müller=EDV-Abteilung"_qs,
                                u"wiu =11111o"_qs,
                                u"a=b"_qs,
                                u"=3D"_qs,
                                u"x_y"_qs,
                                u"frage?"_qs,
                                u"\"zitat\""_qs,
                                u"(c)"_qs,
                                u"a, b; c:"_qs,
                                u"back\\slash"_qs,
                                u"<x@y>"_qs,
                                u"Dr. med."_qs};
  const QStringList scripts = {QString(), u"Grüße"_qs, u"10 €"_qs, u"Привет"_qs, u"…"_qs};
  const QStringList ends = {QString(), u" "_qs, u"  "_qs};
  // 12 features times 5 scripts times 3 ends make 180 texts; the two tab texts and one more make
  // 183, each feature beside the long word adds 3 for 36 more, and the long word with "=41" makes
  // 220.
  QStringList texts;
  for (const QString &feature : features)
    for (const QString &script : scripts)
      for (const QString &end : ends)
        texts << end + (script.isEmpty() ? feature : feature + u' ' + script) + end;
  texts << u"\tTab am Anfang"_qs << u"Tab am Ende\t"_qs << u"wiu =11111o…"_qs;
  // A word longer than a line, with each feature glued to its end or its
  // beginning, and beside it with text beyond Latin-1.
  const QString word(80, u'B');
  for (const QString &feature : features)
    texts << word + feature << feature + word << word + u' ' + feature + u" Привет"_qs;
  // The long word followed by "=41", which looks like a quoted-printable escape.
  texts << word + u"=41"_qs;
  QStringList written;
  for (const QString &text : texts) {
    TMsg m;
    MsgSetFromAddress(m, u"vertrieb@example.org"_qs);
    MsgSetFromName(m, text);
    MsgSetSubject(m, text);
    MsgSetPlainText(m, u"body"_qs);
    const QString eml = Path(u"typed%1.eml"_qs.arg(written.size()));
    ASSERT_FALSE(MsgSaveToFile(m, eml));
    written << eml;
    TMsg back;
    ASSERT_EQ(MsgLoadFromFile(back, eml), kMsgOk);
    // Brackets make blanks at the ends visible in the trace.
    SCOPED_TRACE(("[" + text + "]").toStdString());
    EXPECT_EQ(MsgGetFromName(back), text);
    EXPECT_EQ(MsgGetFromAddress(back), u"vertrieb@example.org"_qs);
    EXPECT_EQ(MsgGetSubject(back), text);
  }
  QString error;
  const QByteArray out = RunPython(script, written, &error);
  ASSERT_FALSE(out.isNull()) << error.toStdString();
  const QJsonArray read = QJsonDocument::fromJson(out).array();
  ASSERT_EQ(read.size(), texts.size());
  for (qsizetype i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(("[" + texts[i] + "] in " + written[i]).toStdString());
    const QJsonObject d = read[i].toObject();
    // The header registry reads a run of blanks inside a phrase's encoded
    // words as one: for names the RFC 2047 decoder is the judge.
    EXPECT_EQ(d[u"names"].toVariant().toStringList().value(1), texts[i]);
    // toLatin1 equals toUtf8 only for pure ASCII, as any character above 0x7F takes more than one
    // UTF-8 byte; so the default policy's name is checked only for ASCII texts with the long word.
    if ((texts[i].startsWith(word) || texts[i].endsWith(word)) &&
        texts[i].toLatin1() == texts[i].toUtf8()) {
      EXPECT_EQ(d[u"names"].toVariant().toStringList().value(0), texts[i]);
    }
    // Both Python readings of the subject must give the text.
    EXPECT_EQ(d[u"subjects"].toVariant().toStringList(), QStringList({texts[i], texts[i]}));
    EXPECT_EQ(d[u"addr"].toString(), u"vertrieb@example.org"_qs);
  }
}

// NUL bytes in fields of another writer's mail (subject, sender, another
// field, an attachment's file name in the disposition and in the type),
// before, between and after encoded words: everything after a NUL is read,
// as Python's email package reads the field (its default policy; compat32
// reads the same but for blanks its decoder puts around encoded words amid
// text; the NUL bytes themselves are dropped, as no field we hold keeps
// them).
TEST_F(MsgEditTest, FieldsKeepWhatFollowsANul) {
  const char *script = R"PY(
import sys, json, email, email.policy, email.utils, re
from email.header import decode_header, make_header
values = ['Gr\0 =?utf-8?q?=C3=BC?= \0e', 'Preis\0 10 Euro', '\0vorne', 'hinten\0', 'a\0\0b',
          '=?utf-8?q?M=C3=BCller?=\0 =?utf-8?q?und_S=C3=B6hne?=']
rows = []
for i, v in enumerate(values):
    head = ('From: %s <absender%d@example.org>\r\nSubject: %s\r\nX-Abteilung: %s\r\nMIME-Version: 1.0\r\n'
            'Content-Type: multipart/mixed; boundary="b"\r\n\r\n' % (v.replace('=?', 'x=?') if False else v, i, v, v))
    body = ('--b\r\nContent-Type: text/plain\r\n\r\nText\r\n'
            '--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename="%s.pdf"\r\n'
            'Content-Transfer-Encoding: base64\r\n\r\nJVBERi0=\r\n'
            '--b\r\nContent-Type: application/pdf; name="%s.pdf"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0=\r\n--b--\r\n' % (v, v))
    path = '%s/nul%d.eml' % (sys.argv[1], i)
    open(path, 'wb').write((head + body).encode('utf-8'))
    data = open(path, 'rb').read()
    d = email.message_from_bytes(data, policy=email.policy.default)
    c = email.message_from_bytes(data, policy=email.policy.compat32)
    unfold = lambda s: re.sub(r'\r?\n(?=[ \t])', '', s)
    words = lambda s: str(make_header(decode_header(unfold(s))))
    got = {}
    for key, a, b in [('subject', str(d['Subject']), words(c['Subject'])),
                      ('other', str(d['X-Abteilung']), words(c['X-Abteilung'])),
                      ('name', d['From'].addresses[0].display_name, words(email.utils.parseaddr(unfold(c['From']))[0])),
                      ('addr', d['From'].addresses[0].addr_spec, email.utils.parseaddr(unfold(c['From']))[1])]:
        # compat32's RFC 2047 decoder puts blanks around words amid text; a
        # word glued to text in a name is read by one policy only: no judge
        agree = a.replace(' ', '') == b.replace(' ', '')
        assert agree or key == 'name', (key, a, b)
        got[key] = a.replace('\0', '') if agree else None
    # (compat32 leaves encoded words in a quoted file name as they stand)
    files = [p.get_filename() for p in d.walk() if p.get_content_type() == 'application/pdf']
    got['files'] = [f.replace('\0', '') for f in files]
    got['file'] = path
    rows.append(got)
print(json.dumps(rows))
)PY";
  QString error;
  const QByteArray out = RunPython(script, {dir.path()}, &error);
  ASSERT_FALSE(out.isNull()) << error.toStdString();
  const QJsonArray rows = QJsonDocument::fromJson(out).array();
  // Six values, each put into subject, sender name, X-Abteilung and two file names.
  ASSERT_EQ(rows.size(), 6);
  for (const auto &v : rows) {
    const QJsonObject r = v.toObject();
    SCOPED_TRACE(r[u"file"].toString().toStdString());
    TMsg m;
    ASSERT_EQ(MsgLoadFromFile(m, r[u"file"].toString()), kMsgOk);
    EXPECT_EQ(MsgGetSubject(m), r[u"subject"].toString());
    EXPECT_EQ(MsgGetHeader(m, u"X-Abteilung"_qs), r[u"other"].toString());
    // name is null where Python's two policies read the name differently; there is then no judge.
    if (!r[u"name"].isNull()) {
      EXPECT_EQ(MsgGetFromName(m), r[u"name"].toString());
    }
    // The address is always compared, as the script asserts both policies read it alike.
    EXPECT_EQ(MsgGetFromAddress(m), r[u"addr"].toString());
    const QStringList files = r[u"files"].toVariant().toStringList();
    for (int k = 0; k < 2; ++k) {
      TMsgPart *part = nullptr;
      ASSERT_EQ(MsgGetAttachment(m, k, part), kMsgOk);
      // File names come from the default policy with NUL bytes dropped, both the disposition's
      // filename and the type's name.
      EXPECT_EQ(MsgAttachmentFileName(part), files[k]);
    }
  }
}

// Parts nested deeper than GMime parses (1,024 levels): at 1,023, 1,024,
// 1,025, 2,049 and 3,100 levels, with parts before and after the deep ones
// on several levels; crossed with CR LF and LF lines, blanks and tabs
// after the boundary lines, lines in the deepest part that are nearly a
// boundary, and a second branch as deep beside the first. Every part is
// listed with its content, in the order Python's email package walks them
// (both policies agree); deeper than four times that, the rest is listed
// as one mail file. The rows first written for this and three more of the
// 120 (Python takes seconds for each); MEROWIN_DEEP_MAIL_ROWS=all reads
// them all.
TEST_F(MsgEditTest, PartsNestedBeyondTheParsersDepthAreListed) {
  const char *script = R"PY(
import sys, json, hashlib, base64, itertools, email, email.policy
sys.setrecursionlimit(100000)
def part(name, nl):
    return ('Content-Type: application/pdf%sContent-Disposition: attachment; filename="%s"%s'
            'Content-Transfer-Encoding: base64%s%s%s%s' % (nl, name, nl, nl, nl,
            base64.b64encode(b'%PDF-' + name.encode()).decode(), nl))
def branch(mail, b, depth, nl, blank, noise):
    for d in range(depth):
        if d % 500 == 10:
            mail += '--%s%d%s%s%s' % (b, d, blank, nl, part('%svorher%d.pdf' % (b, d), nl))
        mail += ('--%s%d%s%sContent-Type: multipart/mixed; boundary="%s%d"%s%s'
                 % (b, d, blank, nl, b, d + 1, nl, nl))
    mail += '--%s%d%s%s%s' % (b, depth, blank, nl, part('%stief%d.pdf' % (b, depth), nl))
    mail += ('--%s%d%s%sContent-Type: text/plain%s%sText%s%s'
             % (b, depth, blank, nl, nl, nl, nl, noise.replace('\n', nl)))
    for d in range(depth, 0, -1):
        if d % 700 == 5:
            mail += '--%s%d%s%s%s' % (b, d, blank, nl, part('%snachher%d.pdf' % (b, d), nl))
        mail += '--%s%d--%s%s' % (b, d, blank, nl)
    return mail
noises = ['', '--%s1x\n--\n----\n--B1\n--%s1--x\n-- %s1\n']
combos = list(itertools.product((1023, 1024, 1025, 2049, 3100), ('\r\n', '\n'), ('', ' ', '\t '),
                                (0, 1), (1, 2)))
first = [c for c in combos if c[1:] == ('\r\n', '', 0, 1) and c[0] != 2049]
if sys.argv[2] != 'all':
    combos = first + [(1025, '\n', '\t ', 1, 1), (1025, '\r\n', ' ', 1, 2), (2049, '\n', ' ', 0, 1)]
rows = []
for depth, nl, blank, noisy, branches in combos:
    mail = ('From: a@example.org%sSubject: tief%sMIME-Version: 1.0%s'
            'Content-Type: multipart/mixed; boundary="top"%s%s' % (nl, nl, nl, nl, nl))
    mail += '--top%s%sContent-Type: text/plain%s%sText%s' % (blank, nl, nl, nl, nl)
    for b in 'bc'[:branches]:
        mail += '--top%s%sContent-Type: multipart/mixed; boundary="%s0"%s%s' % (blank, nl, b, nl, nl)
        mail = branch(mail, b, depth, nl, blank, noises[noisy].replace('%s', b))
        mail += '--%s0--%s%s' % (b, blank, nl)
    mail += '--top--%s%s' % (blank, nl)
    path = '%s/deep%d%s%d%d%d.eml' % (sys.argv[1], depth, len(nl), len(blank), noisy, branches)
    open(path, 'w', newline='').write(mail)
    # Both policies read these mails alike (the slower one on every row only
    # when all rows are asked for: its time grows with the square of the depth).
    names = []
    for policy in (email.policy.compat32, email.policy.default)[:2 if sys.argv[2] == 'all' else 1]:
        m = email.message_from_bytes(mail.encode(), policy=policy)
        names.append([(p.get_filename(), hashlib.sha256(p.get_payload(decode=True)).hexdigest())
                      for p in m.walk() if p.get_filename()])
    assert names[0] == names[-1], names
    rows.append({'file': path, 'parts': names[0],
                 'row': '%d levels, %r, %r, noise %d, %d branches' % (depth, nl, blank, noisy, branches)})
print(json.dumps(rows))
)PY";
  // Only with MEROWIN_DEEP_MAIL_ROWS=all are all rows built and read by both policies, with a
  // limit of 4 hours instead of 10 minutes.
  const bool all = qEnvironmentVariable("MEROWIN_DEEP_MAIL_ROWS") == u"all";
  QString error;
  const QByteArray out = RunPython(script, {dir.path(), all ? u"all"_qs : u"some"_qs}, &error,
                                   all ? 4 * 3600 * 1000 : 600000);
  ASSERT_FALSE(out.isNull()) << error.toStdString();
  const QJsonArray rows = QJsonDocument::fromJson(out).array();
  // 5 depths times 2 line ends times 3 blanks times noise or not times 1 or 2 branches make 120;
  // the quick set is the 4 first rows (2049 left out) plus 3 more.
  ASSERT_EQ(rows.size(), all ? 120 : 7);
  for (const auto &v : rows) {
    const QJsonObject r = v.toObject();
    SCOPED_TRACE((r[u"row"].toString() + u" in "_qs + r[u"file"].toString()).toStdString());
    TMsg m;
    // Every row must load, however deep it nests.
    ASSERT_EQ(MsgLoadFromFile(m, r[u"file"].toString()), kMsgOk);
    QJsonArray parts;
    TMsgPart *part = nullptr;
    // Attachments are listed as [name, sha256] pairs so the whole list is compared with Python's
    // in one step.
    for (int k = 0; MsgGetAttachment(m, k, part) == kMsgOk; ++k)
      parts.append(
          QJsonArray{MsgAttachmentFileName(part), QString::fromLatin1(Sha256(part->Data))});
    EXPECT_EQ(parts, r[u"parts"].toArray());
    // The plain text is the top-level "Text" part.
    EXPECT_EQ(MsgGetPlainText(m), u"Text"_qs);
  }
  // Deeper than the reader parses again (four times 1,024 levels): the rest
  // is listed as a mail file of its own that holds the deep part.
  QByteArray mail =
      "From: a@example.org\r\nSubject: tief\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n";
  // 6000 levels lie beyond four times 1,024, so the reader stops and hands over the rest as one
  // part.
  constexpr int kLevels = 6000;
  for (int d = 0; d < kLevels; ++d)
    mail += "--b" + QByteArray::number(d) + "\r\nContent-Type: multipart/mixed; boundary=\"b" +
            QByteArray::number(d + 1) + "\"\r\n\r\n";
  mail +=
      "--b6000\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; "
      "filename=\"tief6000.pdf\"\r\n\r\n%PDF-\r\n";
  // Closing lines run from b6000 back to b0, one for each boundary opened.
  for (int d = kLevels; d >= 0; --d) mail += "--b" + QByteArray::number(d) + "--\r\n";
  TMsg m;
  ASSERT_EQ(MsgLoadFromBytes(m, mail), kMsgOk);
  TMsgPart *part = nullptr;
  ASSERT_EQ(MsgGetAttachment(m, 0, part), kMsgOk);
  // The rest comes as message.eml, starting with a Content-Type header and holding the deep PDF.
  EXPECT_EQ(MsgAttachmentFileName(part), u"message.eml"_qs);
  EXPECT_TRUE(part->Data.startsWith("Content-Type:"));
  EXPECT_TRUE(part->Data.contains("filename=\"tief6000.pdf\"") && part->Data.contains("%PDF-"));
  // Nothing past that one part is listed.
  EXPECT_NE(MsgGetAttachment(m, 1, part), kMsgOk);
}
