/*
 * Tests the HTML helpers: telling HTML from other text, turning HTML into plain text, decoding
 * character references, and checking UTF-8 byte well-formedness. Most tests walk a table of inputs
 * and expected results, and SCOPED_TRACE names the failing row. One test, which needs python3,
 * compares DecodeHTMLEntity with Python's html.unescape over a generated list of references. The
 * script prints each reference with its expected UTF-16LE code units in hex, and the test rebuilds
 * a QString from those units.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include "foundation/HTMLText.h"
#include "tests/support/TestSupport.h"

namespace {

// Wraps QString::fromUtf8 so that the UTF-8 literals in the tables, such as the euro sign, become
// QStrings with their code points intact.
QString Q(const char *utf8) {
  return QString::fromUtf8(utf8);
}

}  // namespace

// A document needs both an opening <html and a closing </html>, in any case, or a doctype in any
// case; either tag alone is not enough.
TEST(HTMLText, DetectionNeedsBothHtmlTagsOrADoctype) {
  struct Case {
    const char *text;
    bool html;
  };
  // Each row pairs an input with the expected verdict; the empty string counts as not HTML.
  const Case cases[] = {
      {"<html><body>x</body></html>", true},
      {"<HTML><BODY>x</BODY></HTML>", true},
      {"<Html lang=de>x</hTmL>", true},
      {"<html><body>no end", false},
      {"</html> only the end", false},
      {"<!DOCTYPE html>", true},
      {"<!doctype HTML>", true},
      {"<!DocType Html PUBLIC \"x\">", true},
      {"<p>a fragment</p>", false},
      {"plain text", false},
      {"", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsHTMLText(Q(c.text)), c.html);
  }
}

TEST(HTMLText, PlainTextOfHtml) {
  struct Case {
    const char *name;
    const char *html;
    const char *plain;
  };
  // Source line breaks inside text collapse to one space, and a paragraph, table row or br ends
  // with CRLF. A break right after a tag, or right after a decoded reference, adds nothing: in
  // "<p>\n&amp;\nx</p>" neither newline gives a space, so the result is "&x" plus CRLF.
  const Case cases[] = {
      {"paragraph with source breaks", "<p>one\n   two\r\nthree</p>", "one two three\r\n"},
      {"break right after a tag leaves no blank", "<p>\n  text</p>\n<p>more</p>",
       "text\r\nmore\r\n"},
      {"line break tags", "a<br>b<BR/>c<br class=\"x\">d<br />e", "a\r\nb\r\nc\r\nd\r\ne"},
      {"longer names starting with BR", "a<brx>b", "a\r\nb"},
      {"table row and cell", "<tr><td>a</td><td>b</td></tr>", "ab\r\n"},
      {"head dropped in any case", "<html><HeAd><title>T</title></hEaD>body</html>", "body"},
      {"head with attributes is not the head tag", "<head id=1>x</head>y", "xy"},
      {"amp and nbsp", "a&amp;b&nbsp;c", "a&b c"},
      {"euro by name", "5&euro;", "5\u20AC"},
      {"euro decimal and hex", "&#8364;&#x20AC;&#X20ac;", "\u20AC\u20AC\u20AC"},
      {"right single quote", "it&rsquo;s", "it\u2019s"},
      {"unknown name stays", "&bogus;x", "&bogus;x"},
      {"brkbar and hibar", "&brkbar;&hibar;", "\u00A6\u00AF"},
      {"latin-1 by number and name", "&#228;&auml;&#255;&yuml;", "\u00E4\u00E4\u00FF\u00FF"},
      {"ampersand without semicolon within 8", "x&abcdefghij", "x&abcdefghij"},
      {"ampersand swallows a tag start", "a&bcd<b>efg</b>", "a&bcd<b>efg"},
      {"ampersand near the end", "x&ab", "x&ab"},
      {"greater-than outside tag", "a > b", "a > b"},
      {"script and style dropped", "a<script type=x>var s='<p>';</script>b<STYLE>p{}</STYLE>c",
       "abc"},
      {"scripted name is no script", "a<scripts>b</scripts>c", "abc"},
      {"reference does not switch on text", "<p>\n&amp;\nx</p>", "&x\r\n"},
      {"unclosed tag runs to the end", "a<b", "a"},
  };
  // The case name is the trace, so a failure shows which rule broke rather than the raw HTML.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HTMLToPlainText(Q(c.html)), Q(c.plain));
  }
}

// Checks single references against fixed results: named forms match only in their exact case
// ("&AMP;" decodes, "&Amp;" stays), and malformed numeric forms stay as they are.
TEST(HTMLText, ReferenceTableOfTheOlderHtml) {
  struct Case {
    const char *ref;
    const char *text;
  };
  // Numeric edge cases: 0, a surrogate and a number too large for any code point give U+FFFD,
  // &#128; maps to the euro sign, &#1; yields nothing, and &#x1F600; becomes a surrogate pair.
  const Case cases[] = {
      {"&quot;", "\""},
      {"&#34;", "\""},
      {"&amp;", "&"},
      {"&#38;", "&"},
      {"&lt;", "<"},
      {"&#60;", "<"},
      {"&gt;", ">"},
      {"&#62;", ">"},
      {"&nbsp;", " "},
      {"&#160;", " "},
      {"&iexcl;", "\u00A1"},
      {"&#161;", "\u00A1"},
      {"&brkbar;", "\u00A6"},
      {"&hibar;", "\u00AF"},
      {"&brvbar;", "\u00A6"},
      {"&macr;", "\u00AF"},
      {"&yuml;", "\u00FF"},
      {"&#255;", "\u00FF"},
      {"&AMP;", "&"},
      {"&Amp;", "&Amp;"},
      {"&#;", "&#;"},
      {"&#x;", "&#x;"},
      {"&#12a;", "&#12a;"},
      {"&;", "&;"},
      {"&#0;", "\uFFFD"},
      {"&#128;", "\u20AC"},
      {"&#1;", ""},
      {"&#xD800;", "\uFFFD"},
      {"&#99999999999999999999;", "\uFFFD"},
      {"&#x1F600;", "\U0001F600"},
      {"&unknown;", "&unknown;"},
      {"plain", "plain"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ref);
    EXPECT_EQ(DecodeHTMLEntity(Q(c.ref)), Q(c.text));
  }
}

// Every named reference of up to 8 characters after "&" and numeric
// references over the whole range decode as Python's html.unescape does;
// the table is made by python3 from its html.entities at test time.
TEST(HTMLText, ReferencesDecodeAsPythonHtmlUnescape) {
  // The comparison needs python3 on PATH; without it the test is skipped rather than failed.
  if (!testsupport::HaveProgram(QStringLiteral("python3"))) GTEST_SKIP() << "python3 missing";
  // The script keeps only references of at most nine characters ("&" plus eight). It leaves out
  // the two no-break-space forms, which the decoder turns into a plain space, as the table above
  // expects.
  const char *script = R"PY(
import html, html.entities, sys
refs = ['&' + n for n in html.entities.html5 if n.endswith(';') and len(n) <= 8]
for v in list(range(0, 0x11000)) + list(range(0x1F000, 0x1F100)) + [0x10FFFE, 0x10FFFF, 0x110000, 999999]:
    refs.append('&#%d;' % v)
    refs.append('&#x%x;' % v)
    refs.append('&#X%X;' % v)
for v in (0, 7, 65, 160, 8364):
    refs.append('&#%07d;' % v)
    refs.append('&#x%06x;' % v)
skip = {'&nbsp;', '&#160;'}
out = sys.stdout.buffer
for r in refs:
    if r in skip or len(r) > 9:
        continue
    out.write((r + '\t' + html.unescape(r).encode('utf-16-le', 'surrogatepass').hex() + '\n').encode('ascii'))
)PY";
  QProcess py;
  // Runs the script inline with -c; the 120-second wait covers generating and printing over two
  // hundred thousand lines.
  py.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(script)});
  ASSERT_TRUE(py.waitForFinished(120000));
  ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
  const QByteArray all = py.readAllStandardOutput();
  int compared = 0, named = 0, differing = 0;
  qsizetype pos = 0;
  // Output lines have the form reference, tab, hex; the last line may have no newline, so end
  // falls back to the buffer size.
  while (pos < all.size()) {
    qsizetype end = all.indexOf('\n', pos);
    if (end < 0) end = all.size();
    const QByteArray line = all.mid(pos, end - pos);
    pos = end + 1;
    const qsizetype tab = line.indexOf('\t');
    ASSERT_GT(tab, 0);
    const QString ref = QString::fromUtf8(line.left(tab));
    const QByteArray units = QByteArray::fromHex(line.mid(tab + 1));
    // Two hex-decoded bytes make one UTF-16 unit, so the unit count is half the byte count; a
    // surrogate pair arrives as two units.
    const QString expected =
        QString::fromUtf16(reinterpret_cast<const char16_t *>(units.constData()), units.size() / 2);
    ++compared;
    // Only references without "&#" count as named, for the check below that the named table was
    // really exercised.
    if (!ref.startsWith(u"&#")) ++named;
    const QString got = DecodeHTMLEntity(ref);
    // Only the first 20 mismatches are reported one by one, to keep the log short; the total is
    // still counted.
    if (got != expected && ++differing <= 20) ADD_FAILURE() << ref.toStdString();
  }
  EXPECT_EQ(differing, 0);
  // The lower bounds guard against the script silently printing too little, which would let the
  // test pass without comparing anything.
  EXPECT_GT(named, 1000);
  EXPECT_GT(compared, 200000);
}

// IsUTF8Text checks only lead bytes and the number of continuation bytes. It accepts 5- and 6-byte
// forms, surrogates and overlong forms, and rejects stray continuation bytes, FE, FF and cut-off
// sequences.
TEST(HTMLText, Utf8WellFormedness) {
  struct Case {
    const char *name;
    QByteArray bytes;
    bool ok;
  };
  const Case cases[] = {
      {"empty", QByteArray(), true},
      {"ascii", QByteArray("Hello, world\r\n"), true},
      {"a-umlaut", QByteArray("\xC3\xA4"), true},
      {"E4 then r", QByteArray("\xE4r"), false},
      {"lead byte last", QByteArray("ab\xC3"), false},
      {"six-byte form", QByteArray("\xFC\x80\x80\x80\x80\x80"), true},
      {"five-byte form", QByteArray("\xF8\x88\x80\x80\x80"), true},
      {"continuation alone", QByteArray("\x80"), false},
      {"FE", QByteArray("\xFE"), false},
      {"FF", QByteArray("a\xFF"), false},
      {"surrogate not checked", QByteArray("\xED\xA0\x80"), true},
      {"overlong not checked", QByteArray("\xC0\x80"), true},
      {"three-byte cut short", QByteArray("\xE2\x82"), false},
      {"euro", QByteArray("\xE2\x82\xAC"), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsUTF8Text(c.bytes), c.ok);
  }
  struct Len {
    unsigned char b;
    int len;
  };
  // UTF8SequenceLength maps a lead byte to its sequence length. Bytes 80 to BF (continuation
  // bytes) and FE to FF give 0; the table tests both ends of every range.
  const Len lens[] = {{0x00, 1}, {0x7F, 1}, {0x80, 0}, {0xBF, 0}, {0xC0, 2}, {0xDF, 2},
                      {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, 5}, {0xFB, 5},
                      {0xFC, 6}, {0xFD, 6}, {0xFE, 0}, {0xFF, 0}};
  for (const Len &l : lens) {
    SCOPED_TRACE(int(l.b));
    EXPECT_EQ(UTF8SequenceLength(l.b), l.len);
  }
}
