#pragma once
// HTML and UTF-8 text routines of the e-mail messages: telling HTML from plain
// text, the plain-text alternative of an HTML body, character references, and
// UTF-8 well-formedness (which decides the charset of a text part).
//
// Pure functions without state. Texts are UTF-16 (QString), byte strings
// QByteArray.
#include <QByteArray>
#include <QString>

// True when the text is HTML: its copy with A-Z lower-cased holds both
// "<html" and "</html>", or holds "!doctype html". A fragment is plain text.
bool IsHTMLText(const QString &text);

// The plain text of an HTML text: tags dropped, CR LF for <br...>, </tr> and
// </p>, nothing of the head or of scripts and style sheets, source line
// breaks as blanks inside running text, character references decoded.
QString HTMLToPlainText(const QString &html);

// One character reference, from "&" to ";" inclusive. "&nbsp;"/"&#160;" give
// a plain blank and "&brkbar;"/"&hibar;" the broken bar and macron (names an
// older HTML used); every other reference decodes by the HTML standard's
// list, numeric ones with its replacements for code points a document may
// not hold (the result may then be empty or two UTF-16 units). A reference
// that names nothing comes back as written.
QString DecodeHTMLEntity(const QString &reference);

// True when the bytes are well-formed UTF-8 by lead and continuation bytes
// (5- and 6-byte forms included; overlong forms and surrogates not checked).
// The empty string is well-formed.
bool IsUTF8Text(const QByteArray &bytes);

// Length of the UTF-8 sequence that the byte leads: 1 to 6, or 0 for a
// continuation byte, 0xFE and 0xFF.
int UTF8SequenceLength(unsigned char b);
