#pragma once
// Plain routines on texts: delimited lists with quoted parts, joining,
// replacing, escaping control characters, rectangles as text, and the checks
// and normalisations applied to phone numbers, SMS senders and texts, e-mail
// addresses and file names.
//
// A character is one UTF-16 code unit. Every routine returns a new text unless
// it takes a text variable (QString &). Only StrToFloatNoThousands raises.
#include <QLocale>
#include <QString>
#include <QStringList>

// ---- Tokens and lists ------------------------------------------------------

// Cuts the first token off S: everything up to the first delimiter outside
// double quotes (each '"' switches between inside and outside; the quotes stay
// in the token). The delimiter is dropped. Without such a delimiter the whole
// of S is returned and S is emptied.
QString StrNextToken(QString &S, QChar delimiter);

// Number of StrNextToken calls until the text is empty: "" 0, "a;" 1, "a;;b" 3.
int StrTokenCount(const QString &text, QChar delimiter);

// Token number index (from 0); "" beyond the last token and for index < 0.
QString StrTokenAt(const QString &text, QChar delimiter, int index);

// base + separator + item; item alone when base is empty.
QString StrAppendItem(const QString &base, const QString &item, const QString &separator);

// A + separator + B when both are non-empty, else the non-empty one (or "").
QString StrJoinNonEmpty(const QString &A, const QString &B, const QString &separator);

QString StrTrimCharLeft(const QString &text, QChar c);
QString StrTrimCharRight(const QString &text, QChar c);

// Case conversion by the user's locale.
QString StrLower(const QString &text);
QString StrUpper(const QString &text);

// ---- Replacing -------------------------------------------------------------

// Every c replaced by replacement (which may be empty or longer).
QString StrReplaceChar(const QString &text, QChar c, const QString &replacement);

// Every occurrence of find, compared without regard to case (user's locale),
// replaced by replace; the search goes on after the inserted text. An empty
// find leaves the text unchanged.
QString StrReplaceAllText(const QString &text, const QString &find, const QString &replace);

// Flags of StrReplaceEx.
constexpr int srWholeWord = 1;   // the character after the occurrence must be a word delimiter
constexpr int srMatchCase = 2;   // compare with regard to case (else both sides in upper case)
constexpr int srReplaceAll = 4;  // every occurrence (else the first only)

// Replaces in place. With srWholeWord an occurrence counts only when the next
// character is a word delimiter or the occurrence ends the text; an occurrence
// that fails stays, and with srReplaceAll the search goes on after it (without
// srReplaceAll only the first occurrence is looked at). An empty find changes
// nothing.
void StrReplaceEx(QString &text, const QString &find, const QString &replace, int flags);

// ---- Digits, counting, numbers -------------------------------------------------

// The characters 0 to 9 in order into digits, all others in order into nonDigits.
void StrSplitDigits(const QString &text, QString &nonDigits, QString &digits);

// Only the characters 0 to 9, plus a '+' when it is the first character.
QString StrDigitsOnly(const QString &text);

// Occurrences of part that do not overlap; 0 for an empty part.
int StrCountOccurrences(const QString &text, const QString &part);

// Removes every thousands separator of the user's locale, then converts by
// that locale. Raises EConvertError when the rest is no (finite) number.
double StrToFloatNoThousands(const QString &text);
// The same with a given locale.
double StrToFloatNoThousands(const QString &text, const QLocale &locale);

// ---- Rectangles ----------------------------------------------------------------

// A rectangle by its edges: Right = Left + width, Bottom = Top + height (the
// right and bottom edges lie outside, so width = Right - Left exactly).
struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  friend bool operator==(const TRect &, const TRect &) = default;
};

// "left,top,width,height".
QString RectToStr(const TRect &r);
// Tokens 0 to 3 at ',' as left, top, width, height; a missing or non-numeric part is 0.
// A rectangle whose right or bottom edge lies beyond the int range is empty
// (all 0), as an unreadable one.
TRect StrToRect(const QString &text);

// ---- Control characters and 7-bit German ------------------------------------------

// LF to \n, CR to \r, '\' to '\\'; nothing else changes.
QString EscapeControlChars(const QString &text);
// Reverses EscapeControlChars: \n or \N to LF, \r or \R to CR, \\ to '\'; a
// backslash before any other character drops both; one at the end is dropped.
QString UnescapeControlChars(const QString &text);

// German national 7-bit variant to Unicode: [ \ ] { | } ~ to Ä Ö Ü ä ö ü ß.
QString ConvertGerman7Bit(const QString &text);

// ---- Checks and normalisations ---------------------------------------------------

// A leading "00" becomes "+"; then a leading "0" becomes "+49"; then
// StrDigitsOnly. The rules look at the very first characters only.
QString NormalizePhoneNumber(const QString &number);

// True when the number, as written or normalised, begins with a premium-rate
// prefix (0139, 019, 0900, with or without 0049 or +49).
bool IsPremiumRateNumber(const QString &number);

// True when the text has more than 5 characters.
bool IsFaxNumberLongEnough(const QString &number);

// An alphanumeric sender (non-digits other than a single '+') is valid with at
// most 11 characters, a numeric one (digits, optionally one '+') with at most 16.
bool CheckSMSSender(const QString &sender);

// local@domain.suffix: holds '@' and no control character; a non-empty part
// before the first '@' that holds none of the forbidden characters other than
// the characters of an RFC 5322 dot-atom ("name+tag@x.de"); after it none of
// the forbidden characters, a non-empty part before its first '.' and a
// non-empty part after that '.'.
bool IsValidMailAddress(const QString &address);
// "Name <address>": only the text between '<' and the next '>' is tested
// (and the whole text must hold no control character).
bool IsValidMailAddressEx(const QString &address);

// A file name from a free text (a job title): \ / * ? " < > | become '-',
// control characters are dropped, and a name that is empty or only dots
// becomes "-".
QString MakeValidFileName(const QString &text);

// The text without leading and trailing blanks and control characters.
QString TrimControlsAndBlanks(const QString &text);

// Characters and parts of an SMS made of lines, counted as the network
// sends it: the lines joined by CR LF and trimmed (TrimControlsAndBlanks).
// A text of the GSM 7-bit default alphabet counts one per character and two
// per character of its extension table (^ { } \ [ ~ ] | and the euro sign);
// 160 fit in one part, a longer text goes in parts of 153, and an extension
// character is never split. Any other character makes the text UCS-2: one
// per UTF-16 unit, 70 in one part, else parts of 67. No text: 0 and 0.
void CountSmsChars(const QStringList &lines, int &characters, int &parts);

constexpr int asNoAccount = 0;
constexpr int asAccountPresent = 2;
// asAccountPresent when the customer identifier, trimmed, is a whole number
// greater than 0; else asNoAccount.
int GetAccountState(const QString &customerId);
// The customer identifier as GetAccountState reads it: the whole number in
// plain decimal digits ("+12" and " 12 " give "12"); empty when it reads no
// number greater than 0.
QString AccountNumberText(const QString &customerId);
