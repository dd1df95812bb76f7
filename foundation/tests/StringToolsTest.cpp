/*
 * Table-driven tests for the string helpers: quoted tokenizing, joining and trimming, case-aware
 * replacing, digit extraction, locale number parsing, rectangle text, control-character escaping,
 * phone numbers, SMS sender and length rules, mail addresses, file names and account ids. Each
 * case is fed to the helper, and the input is streamed into the failure message so a failing row
 * can be found. The country table is checked against the iso-codes JSON files under
 * /usr/share/iso-codes. If those files are missing, the test records a failure rather than
 * skipping.
 */
#include <gtest/gtest.h>
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include "foundation/CountryTable.h"
#include "foundation/Exceptions.h"
#include "foundation/StringTools.h"

using namespace Qt::StringLiterals;

// Readable QStrings in failure messages.
namespace {

// Decodes the literals as UTF-8, so non-ASCII cases such as ü, ß or € become the intended
// characters.
QString Q(const char *utf8) {
  return QString::fromUtf8(utf8);
}

}  // namespace

// ---- Tokens -----------------------------------------------------------------

TEST(StringTools, TokensHonourQuotesAndEmptyItems) {
  struct Case {
    const char *text;
    char delimiter;
    QStringList tokens;
  };
  // A delimiter inside double quotes does not split, and the quotes stay in the token. An unclosed
  // quote swallows the rest of the text. A trailing delimiter adds no empty last token ("a;" gives
  // one token), yet ";" gives one empty token and ";;" gives two.
  const Case cases[] = {
      {"a;\"b;c\";d", ';', {"a", "\"b;c\"", "d"}},
      {"abc", ';', {"abc"}},
      {"", ';', {}},
      {"a;", ';', {"a"}},
      {";", ';', {""}},
      {"a;;b", ';', {"a", "", "b"}},
      {";;", ';', {"", ""}},
      {"x\"y;z\"w;v", ';', {"x\"y;z\"w", "v"}},
      {"\"open;never;closed", ';', {"\"open;never;closed"}},
      {"\"\";\"\"", ';', {"\"\"", "\"\""}},
      {"1,2,3", ',', {"1", "2", "3"}},
      {"a b", ',', {"a b"}},
  };
  // Tokens are drawn with StrNextToken until the copy is used up, then cross-checked with
  // StrTokenCount and StrTokenAt. An index equal to the count, or -1, must give an empty string.
  for (const Case &c : cases) {
    const QString text = Q(c.text);
    QStringList got;
    QString rest = text;
    while (!rest.isEmpty()) got << StrNextToken(rest, QLatin1Char(c.delimiter));
    EXPECT_EQ(got, c.tokens) << c.text;
    EXPECT_EQ(StrTokenCount(text, QLatin1Char(c.delimiter)), c.tokens.size()) << c.text;
    for (int i = 0; i < c.tokens.size(); ++i)
      EXPECT_EQ(StrTokenAt(text, QLatin1Char(c.delimiter), i), c.tokens[i]) << c.text << " " << i;
    EXPECT_EQ(StrTokenAt(text, QLatin1Char(c.delimiter), c.tokens.size()), QString()) << c.text;
    EXPECT_EQ(StrTokenAt(text, QLatin1Char(c.delimiter), -1), QString()) << c.text;
  }
}

// StrNextToken removes the token and its delimiter from the variable it is given, so repeated
// calls walk the text.
TEST(StringTools, NextTokenCutsTheVariable) {
  QString s = Q("a;\"b;c\";d");
  EXPECT_EQ(StrNextToken(s, u';'), Q("a"));
  EXPECT_EQ(s, Q("\"b;c\";d"));
  EXPECT_EQ(StrNextToken(s, u';'), Q("\"b;c\""));
  EXPECT_EQ(s, Q("d"));
  EXPECT_EQ(StrNextToken(s, u';'), Q("d"));
  EXPECT_TRUE(s.isEmpty());
  EXPECT_EQ(StrTokenAt(Q("1,2,3"), u',', 5), QString());
}

// StrAppendItem adds the separator whenever the list is non-empty, even before an empty item ("a"
// plus "" gives "a;"). StrJoinNonEmpty leaves out empty sides along with their separator. StrLower
// and StrUpper also convert umlauts.
TEST(StringTools, JoiningAndTrimming) {
  EXPECT_EQ(StrAppendItem(Q(""), Q("b"), Q(";")), Q("b"));
  EXPECT_EQ(StrAppendItem(Q("a"), Q("b"), Q(";")), Q("a;b"));
  EXPECT_EQ(StrAppendItem(Q("a"), Q(""), Q(";")), Q("a;"));
  EXPECT_EQ(StrAppendItem(Q(""), Q(""), Q(";")), Q(""));
  EXPECT_EQ(StrJoinNonEmpty(Q("a"), Q("b"), Q(", ")), Q("a, b"));
  EXPECT_EQ(StrJoinNonEmpty(Q(""), Q("b"), Q(", ")), Q("b"));
  EXPECT_EQ(StrJoinNonEmpty(Q("a"), Q(""), Q(", ")), Q("a"));
  EXPECT_EQ(StrJoinNonEmpty(Q(""), Q(""), Q(", ")), Q(""));
  EXPECT_EQ(StrTrimCharLeft(Q("00120"), u'0'), Q("120"));
  EXPECT_EQ(StrTrimCharRight(Q("00120"), u'0'), Q("0012"));
  EXPECT_EQ(StrTrimCharLeft(Q("000"), u'0'), Q(""));
  EXPECT_EQ(StrTrimCharRight(Q("///"), u'/'), Q(""));
  EXPECT_EQ(StrLower(Q("ÄbC")), Q("äbc"));
  EXPECT_EQ(StrUpper(Q("äbC")), Q("ÄBC"));
}

// ---- Replacing ----------------------------------------------------------------

TEST(StringTools, ReplaceChar) {
  // The replacement may be empty or longer than one character; a missing character leaves the text
  // as it is.
  EXPECT_EQ(StrReplaceChar(Q("a;b;c"), u';', Q("")), Q("abc"));
  EXPECT_EQ(StrReplaceChar(Q("a;b;"), u';', Q("--")), Q("a--b--"));
  EXPECT_EQ(StrReplaceChar(Q("abc"), u';', Q("x")), Q("abc"));
}

// Matching ignores case, and scanning goes on after the inserted text, so "AAA" with a→aa gives
// six a's and does not loop. In "ßa-ßa", an index taken from an upper-cased copy ("SSA-SSA") would
// drift by one per ß; the expected "ßb-ßb" shows the positions stay aligned. An empty search text
// changes nothing.
TEST(StringTools, ReplaceAllTextIgnoresCaseAndNeverSearchesTheReplacement) {
  struct Case {
    const char *text, *find, *replace, *expected;
  };
  const Case cases[] = {
      {"a\r\nb\r\n", "\r\n", ", ", "a, b, "},
      {"abcA", "a", "x", "xbcx"},
      {"AAA", "a", "aa", "aaaaaa"},
      {"Grüße GRÜSSE", "ü", "ue", "Grueße GRueSSE"},
      // ß has a two-letter upper case; positions after it must still match.
      {"ßa-ßa", "A", "b", "ßb-ßb"},
      {"xßx", "ß", "s", "xsx"},
      {"abc", "", "x", "abc"},
      {"", "a", "x", ""},
      {"abc", "abcd", "x", "abc"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(StrReplaceAllText(Q(c.text), Q(c.find), Q(c.replace)), Q(c.expected)) << c.text;
}

TEST(StringTools, ReplaceExFlags) {
  struct Case {
    const char *text, *find, *replace;
    int flags;
    const char *expected;
  };
  // With no flags, only the first match is replaced, ignoring case. srReplaceAll replaces every
  // match, and srMatchCase makes matching case-sensitive. Under srWholeWord, "abc_" is left alone
  // while "abc§", "abc~" and "abc|" match, so the underscore counts as part of a word and §, ~ and
  // | do not.
  const Case cases[] = {
      {"<img src=\"cid:a\"> CID:b Cid:c", "cid:", "", srReplaceAll, "<img src=\"a\"> b c"},
      {"abc abcd", "abc", "x", srWholeWord, "x abcd"},
      // Without srReplaceAll only the first occurrence is looked at.
      {"abcd abc", "abc", "x", srWholeWord, "abcd abc"},
      // An occurrence at the end of the text counts as a whole word.
      {"abcd abc", "abc", "x", srWholeWord | srReplaceAll, "abcd x"},
      {"abcd abc.", "abc", "x", srWholeWord | srReplaceAll, "abcd x."},
      {"abc\u00A7x abc_ abc", "abc", "y", srWholeWord | srReplaceAll, "y\u00A7x abc_ y"},
      {"abc~abc|abc", "ABC", "y", srWholeWord | srReplaceAll, "y~y|y"},
      {"Abc abc", "abc", "x", 0, "x abc"},
      {"Abc abc", "abc", "x", srMatchCase, "Abc x"},
      {"Abc abc ABC", "abc", "x", srReplaceAll, "x x x"},
      {"Abc abc ABC", "abc", "x", srMatchCase | srReplaceAll, "Abc x ABC"},
      {"aaa", "a", "aa", srReplaceAll, "aaaaaa"},
      {"abc", "", "x", srReplaceAll, "abc"},
      {"abc", "", "x", srWholeWord | srReplaceAll, "abc"},
      {"abc", "d", "x", srReplaceAll, "abc"},
  };
  for (const Case &c : cases) {
    QString text = Q(c.text);
    StrReplaceEx(text, Q(c.find), Q(c.replace), c.flags);
    EXPECT_EQ(text, Q(c.expected)) << c.text << " flags " << c.flags;
  }
}

TEST(StringTools, CountOccurrences) {
  struct Case {
    const char *text, *part;
    int count;
  };
  // Occurrences are counted without overlap and with case: "aaa" holds "aa" once, and "aAa" holds
  // "a" twice. An empty part counts 0.
  const Case cases[] = {{"aaa", "aa", 1}, {"aaaa", "aa", 2}, {"abab", "ab", 2}, {"aAa", "a", 2},
                        {"abc", "", 0},   {"", "a", 0},      {"", "", 0},       {"a", "ab", 0}};
  for (const Case &c : cases)
    EXPECT_EQ(StrCountOccurrences(Q(c.text), Q(c.part)), c.count) << c.text << " / " << c.part;
}

// ---- Digits and numbers ---------------------------------------------------------

TEST(StringTools, DigitsOnlyAndSplit) {
  struct Case {
    const char *text, *digitsOnly, *nonDigits, *digits;
  };
  // StrDigitsOnly keeps the digits 0 to 9 plus a plus sign only when it leads: "++1" gives "+1",
  // and the inner plus of "0+1" is dropped. StrSplitDigits overwrites both output strings, sending
  // every non-digit, plus signs included, to the first. Arabic-Indic digits count as non-digits.
  const Case cases[] = {
      {"+49 (40) 123-45", "+494012345", "+ () -", "494012345"},
      {"0+1", "01", "+", "01"},
      {"abc", "", "abc", ""},
      {"", "", "", ""},
      {"++1", "+1", "++", "1"},
      {"\u0661\u0662", "", "\u0661\u0662", ""},  // only 0 to 9 are digits
  };
  for (const Case &c : cases) {
    EXPECT_EQ(StrDigitsOnly(Q(c.text)), Q(c.digitsOnly)) << c.text;
    QString nonDigits = Q("old"), digits = Q("old");
    StrSplitDigits(Q(c.text), nonDigits, digits);
    EXPECT_EQ(nonDigits, Q(c.nonDigits)) << c.text;
    EXPECT_EQ(digits, Q(c.digits)) << c.text;
  }
}

TEST(StringTools, FloatWithoutThousandsByTheSystemLocale) {
  const QLocale system = QLocale::system();
  // The text is built from the system locale's own separators, so the test holds under any locale.
  const QString text = QStringLiteral("1") + system.groupSeparator() + QStringLiteral("234") +
                       system.decimalPoint() + QStringLiteral("5");
  EXPECT_DOUBLE_EQ(StrToFloatNoThousands(text), 1234.5);
  EXPECT_DOUBLE_EQ(StrToFloatNoThousands(QStringLiteral("-17")), -17.0);
  EXPECT_THROW(StrToFloatNoThousands(QStringLiteral("abc")), EConvertError);
  EXPECT_THROW(StrToFloatNoThousands(QString()), EConvertError);
}

TEST(StringTools, FloatWithoutThousandsByAGivenLocale) {
  const QLocale german(QLocale::German, QLocale::Germany);
  struct Case {
    const char *text;
    double value;
  };
  // With the German locale, every "." is dropped as a grouping mark, so "1.5" reads as 15.
  // Surrounding blanks are accepted. "nan", "inf", a second comma and trailing letters throw.
  const Case cases[] = {{"1.234,5", 1234.5}, {"1,5", 1.5},     {"1.5", 15.0},
                        {"1.000.000", 1e6},  {"-0,25", -0.25}, {" 12,5 ", 12.5}};
  for (const Case &c : cases)
    EXPECT_DOUBLE_EQ(StrToFloatNoThousands(Q(c.text), german), c.value) << c.text;
  for (const char *bad : {"", "x", "1,2,3", "1;5", "nan", "inf", "12a"}) {
    EXPECT_THROW(StrToFloatNoThousands(Q(bad), german), EConvertError) << bad;
  }
  // The catch expects EConvertError to be a std::runtime_error whose message contains the rejected
  // text.
  try {
    StrToFloatNoThousands(Q("zwölf"), german);
    FAIL();
  } catch (const std::runtime_error &e) {
    EXPECT_NE(QString::fromUtf8(e.what()).indexOf(Q("zwölf")), -1);
  }
}

// ---- Rectangles -------------------------------------------------------------------

TEST(StringTools, RectanglesAsText) {
  struct Case {
    const char *text;
    TRect rect;
  };
  // The text is left,top,width,height, while the rectangle holds left,top,right,bottom, so
  // "10,20,300,400" gives right 310 and bottom 420. Missing or unreadable fields count as 0:
  // "1,x,3,4" gives top 0, right 4 and bottom 4. A right or bottom beyond the int range zeroes the
  // whole rectangle: 2147483000 + 1000 overflows, while 2147483000 + 647 is exactly 2147483647 and
  // is kept.
  const Case cases[] = {
      {"10,20,300,400", {10, 20, 310, 420}},
      {"-5,-6,7,8", {-5, -6, 2, 2}},
      {"10,20", {10, 20, 10, 20}},
      {"a,b,c,d", {0, 0, 0, 0}},
      {"", {0, 0, 0, 0}},
      {"1,x,3,4", {1, 0, 4, 4}},
      // Edges beyond the int range: absent, as an unreadable rectangle.
      {"-2000000000,0,-200000000", {0, 0, 0, 0}},
      {"2147483000,10,1000,20", {0, 0, 0, 0}},
      {"10,2147483000,20,1000", {0, 0, 0, 0}},
      {"2147483000,10,647,20", {2147483000, 10, 2147483647, 30}},
  };
  for (const Case &c : cases) EXPECT_EQ(StrToRect(Q(c.text)), c.rect) << c.text;
  EXPECT_EQ(RectToStr(TRect{10, 20, 310, 420}), Q("10,20,300,400"));
  EXPECT_EQ(RectToStr(TRect{-5, -6, 2, 2}), Q("-5,-6,7,8"));
  EXPECT_EQ(RectToStr(StrToRect(Q("1,2,3,4"))), Q("1,2,3,4"));
}

// ---- Control characters -------------------------------------------------------------

TEST(StringTools, EscapeAndUnescape) {
  struct Case {
    const char *plain, *escaped;
  };
  // CR and LF become \r and \n, a backslash is doubled, and a tab passes unchanged. Decoding
  // accepts \N and \R, drops the backslash of an unknown escape (\x gives x) and drops a lone
  // trailing backslash.
  const Case cases[] = {{"a\r\nb", "a\\r\\nb"},     {"\\", "\\\\"}, {"\\n", "\\\\n"},
                        {"tab\there", "tab\there"}, {"", ""},       {"\n\n\\\r", "\\n\\n\\\\\\r"}};
  for (const Case &c : cases) {
    EXPECT_EQ(EscapeControlChars(Q(c.plain)), Q(c.escaped)) << c.plain;
    EXPECT_EQ(UnescapeControlChars(Q(c.escaped)), Q(c.plain)) << c.escaped;
  }
  const Case unescapeOnly[] = {
      {"a\nb", "a\\Nb"}, {"\r", "\\R"}, {"ab", "a\\xb"}, {"ab", "ab\\"}, {"", "\\"}};
  for (const Case &c : unescapeOnly)
    EXPECT_EQ(UnescapeControlChars(Q(c.escaped)), Q(c.plain)) << c.escaped;
}

TEST(StringTools, German7Bit) {
  EXPECT_EQ(ConvertGerman7Bit(Q("[\\]{|}~ab@")), Q("ÄÖÜäöüßab@"));
}

// ---- Phone numbers --------------------------------------------------------------------

TEST(StringTools, NormalizePhoneNumber) {
  struct Case {
    const char *number, *normalized;
  };
  // Separators are removed. A leading "00" becomes "+" and a leading single 0 becomes "+49". The
  // prefix is read from the raw text: "0 0 49" starts with "0 ", not "00", so it becomes "+49"
  // followed by "049". A text starting with a blank or "(" only loses its separators, and a number
  // without a leading 0 is left as it is.
  const Case cases[] = {
      {"0049 40 1234", "+49401234"},
      {"040 123456", "+4940123456"},
      {"+1 212 555 0100", "+12125550100"},
      {"040/123-45 (6)", "+4940123456"},
      {"(040) 123", "040123"},
      {" 040 123", "040123"},
      {" 0049 40", "004940"},
      {"0 0 49", "+49049"},
      {"00", "+"},
      {"0", "+49"},
      {"", ""},
      {"1234", "1234"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(NormalizePhoneNumber(Q(c.number)), Q(c.normalized)) << c.number;
}

TEST(StringTools, PremiumRateNumbers) {
  struct Case {
    const char *number;
    bool premium;
  };
  // The cases treat 0137/0139, 0190 and 0900 after the national 0, or right after 0049 or +49, as
  // premium, with blanks ignored. The same digits later in the number, 0800, other country codes
  // and numbers without a prefix do not count.
  const Case cases[] = {
      {"0139123", true},   {"0049139123", true},  {"0190123", true},
      {"00491901", true},  {"0900123", true},     {"0049900123", true},
      {"+49900123", true}, {"+49 900 123", true}, {"0049 900 123", true},
      {"0 900 123", true}, {"+49190", true},      {"+49 139 1", true},
      {" 0900 123", true}, {"0130", false},       {"+4940900", false},
      {"040900", false},   {"", false},           {"0800123", false},
      {"+1900123", false}, {"900123", false},     {"+49 800 900", false},
  };
  for (const Case &c : cases) EXPECT_EQ(IsPremiumRateNumber(Q(c.number)), c.premium) << c.number;
}

TEST(StringTools, FaxNumberLength) {
  // The number needs at least 6 characters.
  EXPECT_FALSE(IsFaxNumberLongEnough(Q("12345")));
  EXPECT_TRUE(IsFaxNumberLongEnough(Q("123456")));
  EXPECT_FALSE(IsFaxNumberLongEnough(Q("")));
}

TEST(StringTools, SmsSender) {
  struct Case {
    QString sender;
    bool valid;
  };
  // The cases fit this rule: up to 11 characters are accepted whatever they hold ("1+2", "Firma
  // 12345"). Longer senders must be digits, with an optional leading plus, 16 characters at most
  // including the plus.
  const Case cases[] = {
      {Q("ABCDEFGHIJK"), true},
      {Q("ABCDEFGHIJKL"), false},
      {Q("Firma 12345"), true},
      {Q("12345678901A"), false},
      {Q("+") + QString(15, u'1'), true},
      {QString(16, u'1'), true},
      {QString(17, u'1'), false},
      {Q("+") + QString(16, u'1'), false},
      {Q("1+2"), true},
      {Q("+"), true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(CheckSMSSender(c.sender), c.valid) << c.sender.toStdString();
}

// ---- Mail addresses ------------------------------------------------------------------

TEST(StringTools, MailAddresses) {
  struct Case {
    const char *address;
    bool valid;
  };
  // Both checks must agree on bare addresses. The local part takes the atext specials, the domain
  // only letters, digits, dots and hyphens, and the domain needs a dot with text after it. Any
  // blank, control character, line break or non-ASCII letter rejects the address.
  const Case cases[] = {
      {"name@domain.de", true},
      {"first.last@sub.domain.com", true},
      {"a@b@c.d", true},  // at signs after the first are not looked at
      {"name@domain", false},
      {"@domain.de", false},
      {"name@.de", false},
      {"na me@domain.de", false},
      {"name@domain.de ", false},
      {"name@domain.", false},
      {"name.domain.de", false},
      {"", false},
      {"a+b@x.de", true},
      {"name+tag@example.de", true},
      {"o'brien@example.ie", true},
      {"!#$%&'*+-/=?^_`{|}~@example.de", true},  // every special character of atext
      {"a.b-c_d@x.de", true},
      {"a+b@x+y.de", false},  // only the local part takes them
      {"a@x#y.de", false},
      {"a@x/y.de", false},
      {"a@{x}.de", false},
      {"+@x.de", true},
      {"müller@x.de", false},
      {"a(b)@x.de", false},
      {"a\\b@x.de", false},
      {"a\"b@x.de", false},
      {"a<b@x.de", false},
      {"a,b@x.de", false},
      {"a;b@x.de", false},
      {"name+tag@", false},
      {"name+tag@x", false},
      {"name+tag@x.", false},
      {"+tag @x.de", false},
      {"name+\ttag@x.de", false},
      {"a\u00A7b@x.de", false},
      {"name@domain.de\r\nBcc: x@y.de", false},
      {"name@domain.de\n", false},
      {"na\tme@domain.de", false},
      {"name@dom\x7F"
       "ain.de",
       false},
      {"name@domain.de\x01", false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(IsValidMailAddress(Q(c.address)), c.valid) << c.address;
    EXPECT_EQ(IsValidMailAddressEx(Q(c.address)), c.valid) << c.address;
  }
  // The extended check also accepts "Name <address>", including a quoted name with a comma. Both
  // angle brackets are required, the bracketed address follows the bare rules, and a line break
  // anywhere rejects it.
  const Case bracketed[] = {
      {"Hans Muster <hans@x.de>", true},
      {"\"Muster, Hans\" <hans@x.de>", true},
      {"Hans <name+tag@x.de>", true},
      {"O'Brien <o'brien@example.ie>", true},
      {"Hans <hans+x@y+z.de>", false},
      {"Hans <hans@x>", false},
      {"<hans@x.de", false},
      {"hans@x.de>", false},
      {"Hans <hans@x.de>\r\nBcc: evil@y.de", false},
      {"Hans\n <hans@x.de>", false},
  };
  for (const Case &c : bracketed)
    EXPECT_EQ(IsValidMailAddressEx(Q(c.address)), c.valid) << c.address;
}

// ---- File names ------------------------------------------------------------------------

TEST(StringTools, MakeValidFileName) {
  struct Case {
    const char *text, *name;
  };
  const Case cases[] = {
      {"a/b\\c*d?e\"f<g>h|i:j", "a-b-c-d-e-f-g-h-i:j"},
      {"Offer 2024", "Offer 2024"},
      {"", "-"},
      {".", "-"},
      {"..", "-"},
      {"...", "-"},
      {"\n", "-"},
      {".\r.", "-"},
      {"a\r\nb\tc\x7F", "abc"},
      {"../x", "..-x"},
      {"/", "-"},
      {".hidden", ".hidden"},
      {"a..", "a.."},
  };
  for (const Case &c : cases) EXPECT_EQ(MakeValidFileName(Q(c.text)), Q(c.name)) << c.text;
}

// ---- SMS length and account state -------------------------------------------------------

TEST(StringTools, CountSmsChars) {
  const QString euro(QChar(0x20AC));
  const QString aacute(QChar(0x00E1));                         // not in the GSM alphabet: UCS-2
  const QString grin = QString::fromUtf8("\xF0\x9F\x98\x80");  // a surrogate pair
  const QString a = u"a"_s;
  struct Case {
    QStringList lines;
    int characters, parts;
  };
  // Each line break counts as CR LF, that is 2, and a text made only of blanks counts 0 characters
  // and 0 parts. In the GSM alphabet a single message holds 160 characters and each part of a
  // longer one holds 153, so 306 characters need 2 parts and 307 need 3. Extension characters such
  // as € count 2 and are never split, so in 152 a + € the € moves to part 2 and 306 characters
  // need 3 parts. One character outside the alphabet (á) switches to UCS-2, with 70 per message
  // and 67 per part. There € counts 1 and a surrogate pair counts 2: 65 + 1 + 1 = 67 gives one
  // part.
  const Case cases[] = {
      {{}, 0, 0},
      {{"", ""}, 0, 0},
      {{"   ", " "}, 0, 0},
      {{QString(160, u'a')}, 160, 1},
      {{QString(161, u'a')}, 161, 2},
      {{QString(158, u'a') + euro}, 160, 1},
      {{QString(159, u'a') + euro}, 161, 2},
      // The line break is sent as CR LF.
      {{QString(100, u'a'), QString(58, u'b')}, 160, 1},
      {{QString(100, u'a'), QString(60, u'b')}, 162, 2},
      {{QString(153, u'a')}, 153, 1},
      {{QString(154, u'a')}, 154, 1},
      {{QString(306, u'a')}, 306, 2},
      {{QString(307, u'a')}, 307, 3},
      // An extension character is never split over two parts.
      {{QString(152, u'a') + euro + QString(152, u'b')}, 306, 3},
      {{QString(151, u'a') + euro + QString(153, u'b')}, 306, 2},
      {{u"^{}\\[~]|"_s + euro}, 18, 1},
      {{u"@\u00A3$\u00A5\u00E8\u00E9\u00F9\u00EC\u00F2\u00C7\u00D8\u00F8\u00C5\u00E5\u0394_"_s},
       16,
       1},
      {{euro}, 2, 1},
      {{euro + euro, euro}, 8, 1},
      {{aacute}, 1, 1},
      {{QString(69, u'a') + aacute}, 70, 1},
      {{QString(70, u'a') + aacute}, 71, 2},
      {{QString(133, u'a') + aacute}, 134, 2},
      {{QString(134, u'a') + aacute}, 135, 3},
      {{QString(68, u'a') + grin}, 70, 1},
      {{QString(66, u'a') + grin + a + a + a}, 71, 2},
      {{QString(65, u'a') + euro + aacute}, 67, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lines.join(u'|').toStdString());
    int characters = -1, parts = -1;
    CountSmsChars(c.lines, characters, parts);
    EXPECT_EQ(characters, c.characters);
    EXPECT_EQ(parts, c.parts);
  }
  // 159 characters with one euro sign among them: 160 characters, one part.
  int characters = 0, parts = 0;
  // 100 + 58 plain characters plus one € counting 2 make exactly 160, which still fits one part.
  CountSmsChars({QString(100, u'a') + euro + QString(58, u'b')}, characters, parts);
  EXPECT_EQ(characters, 160);
  EXPECT_EQ(parts, 1);
}

TEST(StringTools, AccountState) {
  struct Case {
    const char *id;
    int state;
  };
  // After trimming, the id must be a positive whole number; 0, negative values, letters and inner
  // blanks mean no account. The enum values are pinned to 0 and 2.
  const Case cases[] = {{" 42 ", asAccountPresent}, {"1", asAccountPresent}, {"0", asNoAccount},
                        {"", asNoAccount},          {"   ", asNoAccount},    {"abc", asNoAccount},
                        {"-5", asNoAccount},        {"12a", asNoAccount},    {"4 2", asNoAccount}};
  for (const Case &c : cases) EXPECT_EQ(GetAccountState(Q(c.id)), c.state) << c.id;
  EXPECT_EQ(asNoAccount, 0);
  EXPECT_EQ(asAccountPresent, 2);
}

// ---- Country table ------------------------------------------------------------------------

namespace {

// Every alpha-2 code that the Debian iso-codes data knows, current or withdrawn.
QSet<QString> IsoCodes() {
  // The alpha_2 values from both files are merged. An unreadable file records a failure and the
  // loop goes on, so the set may then lack codes. An entry without alpha_2 adds an empty string.
  QSet<QString> codes;
  const struct {
    const char *file, *key;
  } sources[] = {{"/usr/share/iso-codes/json/iso_3166-1.json", "3166-1"},
                 {"/usr/share/iso-codes/json/iso_3166-3.json", "3166-3"}};
  for (const auto &s : sources) {
    QFile f(QString::fromLatin1(s.file));
    if (!f.open(QIODevice::ReadOnly)) {
      ADD_FAILURE() << "cannot read " << s.file << " (package iso-codes)";
      continue;
    }
    const QJsonArray list = QJsonDocument::fromJson(f.readAll()).object().value(s.key).toArray();
    EXPECT_FALSE(list.isEmpty()) << s.file;
    for (const QJsonValue &v : list) codes.insert(v.toObject().value("alpha_2").toString());
  }
  return codes;
}

}  // namespace

// The table holds 244 "code;name" entries, and CountryCount must match. Every code must be a known
// current or withdrawn ISO code and appear only once. The names must be in case-insensitive order.
TEST(CountryTable, MatchesTheStandard) {
  const QStringList &table = CountryTable();
  ASSERT_EQ(table.size(), 244);
  ASSERT_EQ(CountryCount, 244);
  EXPECT_EQ(table.first(), Q("AF;Afghanistan"));
  EXPECT_EQ(table[1], Q("AX;Åland Islands"));
  EXPECT_EQ(table.last(), Q("ZW;Zimbabwe"));

  const QSet<QString> iso = IsoCodes();
  // The pattern requires two capital letters, a semicolon and a name that starts and ends with a
  // non-blank, so a name is at least two characters.
  const QRegularExpression form(QStringLiteral("^([A-Z]{2});(\\S.*\\S)$"));
  QSet<QString> seen;
  QString previous;
  for (const QString &entry : table) {
    const QRegularExpressionMatch m = form.match(entry);
    ASSERT_TRUE(m.hasMatch()) << entry.toStdString();
    const QString code = m.captured(1);
    EXPECT_TRUE(iso.contains(code)) << entry.toStdString();
    EXPECT_FALSE(seen.contains(code)) << "twice: " << entry.toStdString();
    seen.insert(code);
    // Alphabetical by name, Åland sorted as Aland.
    QString key = m.captured(2);
    // Å is compared as A, so "Åland Islands" sorts right after "Afghanistan" instead of after
    // every plain A name.
    key.replace(QChar(0xC5), u'A');
    if (!previous.isEmpty()) {
      EXPECT_LT(QString::compare(previous, key, Qt::CaseInsensitive), 0) << entry.toStdString();
    }
    previous = key;
  }
  // The table keeps withdrawn codes such as FX, TP, AN, CS, YU and ZR, and it has none of the
  // codes assigned later.
  for (const char *code : {"FX", "TP", "AN", "CS", "YU", "ZR", "TL", "BB", "DE", "AX"})
    EXPECT_TRUE(seen.contains(Q(code))) << code;
  // Codes given after 2005.
  for (const char *code : {"RS", "ME", "GG", "JE", "IM", "BL", "MF", "BQ", "CW", "SX", "SS"})
    EXPECT_FALSE(seen.contains(Q(code))) << code;
  EXPECT_TRUE(table.contains(Q("CS;Serbia And Montenegro")));
  EXPECT_TRUE(table.contains(Q("TP;East Timor")));
  EXPECT_TRUE(table.contains(Q("BB;Barbados")));
}
