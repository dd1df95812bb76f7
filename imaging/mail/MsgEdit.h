#pragma once
// E-mail messages: the plain routines with which e-mail job documents
// (<ClientJobId>.eml) are built, written and read back, HTML bodies are
// imported and exported, and the e-mail viewer reads a stored mail.
//
// A message is a flat collection of parts, each with an optional parent
// (index into the collection): the alternative container, the plain and the
// HTML text part below it, and attachment parts (file attachments and inline
// pictures, the latter with a Content-ID equal to their file name). A
// message without parts keeps its text in its body. GMime does the MIME
// work: header syntax, boundaries, transfer encodings, parsing, encoded
// words when writing. Read fields have their encoded words (RFC 2047) and
// part names their parameter sections (RFC 2231) decoded by our own code,
// each encoded word on its own; text that only looks like an encoded word
// is written as encoded words, so that it reads back as typed.
//
// The file form is the SMTP data form: CRLF lines, lines beginning with a
// dot carry one more dot, and a last line holds a single dot. A file that
// does not end in that line (a mail written by another program) is read as
// it is.
//
// Text parts are written in the charset they declare and read by the charset
// they declare; undeclared 8-bit text reads as UTF-8 when it is well-formed,
// else as Windows-1252. Texts come back with CRLF line breaks.
//
// Part names taken from a message are bare file names: a name never leads
// out of the folder a part is written to.
//
// GUI thread only; messages are owned by their caller (MsgCreate/MsgFree).
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <vector>

#include "platform/LockedFile.h"

// Result codes of the routines.
constexpr int kMsgOk = 0;
constexpr int kMsgFileError = 1;     // could not be read or written
constexpr int kMsgFileMissing = 2;   // the given file does not exist
constexpr int kMsgNoAttachment = 3;  // a file to attach is missing (or no
                                     // picture), or no part of that index

// Kinds for MsgFindTextPart: content type substrings, compared case-sensitively.
constexpr int kMsgPlainPart = 0;        // "text/plain"
constexpr int kMsgHTMLPart = 1;         // "text/html"
constexpr int kMsgAlternativePart = 2;  // "multipart/alternative"

struct TMsgPart {
  enum TKind { TextPart, AttachmentPart };
  TKind Kind = TextPart;
  QString ContentType;  // "type/subtype"
  QString Charset;      // text parts
  int Parent = -1;      // index of the parent part, -1 at the top
  QString Text;         // text parts
  // Attachment parts: the file name (a bare name), the file on disk for
  // parts made from a file (its content is read when written), else the
  // content read from a message.
  QString FileName;
  QString StoredPath;
  QByteArray Data;
  QString ContentId;  // without angle brackets; inline when not empty
  // As read from a message (containers and text parts too): web archives
  // refer to their pictures by it, relative ones against the locations
  // around them. Encoded words in it are decoded. A fold reads two ways: as
  // mail unfolds it (a writer that folded at a blank of the address) and,
  // in ContentLocationJoined, without the white space of its folds (an
  // address broken anywhere); the latter is empty when it reads the same.
  QString ContentLocation;
  QString ContentLocationJoined;
};

struct TMsgMessage {
  QString FromAddress;
  QString FromName;
  QString Subject;
  // Further headers (name, value), in order.
  QList<QPair<QString, QString>> Headers;
  QString ContentType;  // top-level "type/subtype"; empty when not set
  QString Charset;      // single-part messages
  QString Body;         // the text while the message has no parts
  // The message's own Content-Location, read as the parts' are.
  QString ContentLocation;
  QString ContentLocationJoined;
  std::vector<TMsgPart> Parts;
};

TMsgMessage *MsgCreate();
void MsgFree(TMsgMessage *msg);

// Kept for the callers' writing and reading brackets; returns the previous
// value. Texts are always written and read by their declared charsets.
bool MsgSetStrictCharsets(bool on);
bool MsgStrictCharsets();

// From and subject. CR, LF and CR LF in them become ", " so that no line
// break reaches a header.
void MsgSetFromAddress(TMsgMessage *msg, const QString &address);
QString MsgGetFromAddress(TMsgMessage *msg);
void MsgSetFromName(TMsgMessage *msg, const QString &name);
QString MsgGetFromName(TMsgMessage *msg);
// "Name <address>", or the address alone.
QString MsgGetFromText(TMsgMessage *msg);
void MsgSetSubject(TMsgMessage *msg, const QString &subject);
QString MsgGetSubject(TMsgMessage *msg);

// Sets (replaces or adds) a header. Refused (False) for a name that is not a
// header field name, for the headers the writer makes itself (From, Subject,
// MIME-Version, Content-*), and for a value holding CR, LF or NUL.
bool MsgSetHeader(TMsgMessage *msg, const QString &name, const QString &value);
QString MsgGetHeader(TMsgMessage *msg, const QString &name);

// The charset of a plain text: "us-ascii", "iso-8859-1" or "utf-8".
QString MsgChooseCharset(const QString &text);

// The first text part of the kind, or -1.
int MsgFindTextPart(TMsgMessage *msg, int kind);

// A picture of a page that could not be brought along, and why.
struct TMsgPictureLeftOut {
  enum TReason {
    Unreadable,    // its file could not be read (ENOENT: there is none)
    NotAPicture,   // its file holds no picture
    NotInMessage,  // the message holds no picture the page's reference names
    NotWritten,    // it could not be written beside the page
  };
  TReason Reason = NotWritten;
  // The file's path (Unreadable, NotAPicture), the reference as the page
  // reads it (NotInMessage), the name it was to have (NotWritten).
  QString Name;
  int Error = 0;  // the errno (Unreadable, NotWritten)
};

int MsgSetPlainText(TMsgMessage *msg, const QString &text);
QString MsgGetPlainText(TMsgMessage *msg);
// Sets the HTML text and embeds the pictures its <img> tags name in the
// picture folder (or by absolute path; the src as the page reads it,
// character references decoded): they become inline parts and their src
// "cid:" and the part's file name (written with character references where
// the page would read it otherwise). A picture whose file is missing,
// cannot be read or holds no picture is left out: its src becomes empty,
// so that it names nothing, and it is added to *leftOut.
// kMsgNoAttachment when a picture was left out.
int MsgSetHTMLText(TMsgMessage *msg, const QString &html, const QString &pictureFolder,
                   std::vector<TMsgPictureLeftOut> *leftOut = nullptr);
QString MsgGetHTMLText(TMsgMessage *msg);
// HTML (with a plain alternative derived from it) or plain text; the
// pictures the HTML leaves out as MsgSetHTMLText tells them.
int MsgSetBody(TMsgMessage *msg, const QString &text, const QString &pictureFolder,
               std::vector<TMsgPictureLeftOut> *leftOut = nullptr);
// Reads an HTML file (by byte-order mark, else the charset it declares,
// else UTF-8 when well-formed, else Windows-1252) and sets it as HTML with
// the file's folder as picture folder. kMsgFileMissing, kMsgFileError or the
// result of MsgSetHTMLText.
int MsgSetHTMLFromFile(TMsgMessage *msg, const QString &htmlFile,
                       std::vector<TMsgPictureLeftOut> *leftOut = nullptr);

// Writes the HTML part as UTF-8 with a charset declaration and the
// pictures it refers to beside it. A picture is found by the "cid:" of its
// Content-ID or, as in web archives, by its Content-Location: a src or
// background value (in any quoting, character references decoded) resolved
// against the HTML's base (its <base>, else its own or the surrounding
// locations) names the same address as the location (as it stands, without
// the blanks of its folds, or with its character references decoded)
// resolved against the locations around its part or against that base.
// Each picture is written once, under the last name of its location, else
// its file name (made safe, without '#', '?', '%' and ':', with the
// extension of its type when it has none), numbered ("logo-2.png") where
// the others' names, the HTML file's or any entry the folder holds already
// has it in any case: nothing in the folder is replaced or removed. The
// values referring to it name that file (escaped so that the page reads
// the name): the folder and the name for a "cid:", the bare name for a
// location. A "cid:" is found by the Content-ID, also with its escapes
// decoded and without blanks at its ends.
// A picture that cannot be written (its file unreadable, the disk full)
// is left out and added to *leftOut (NotWritten); the values referring to
// it keep their "cid:" or name the address of its location, so that they
// name no file of the folder. A src or background value that names a
// "cid:" or a file (no URL of another scheme) the message holds no picture
// for becomes empty and is added to *leftOut (NotInMessage): it would name
// whatever the folder holds. Other "cid:" references the message holds no
// picture for stay as they are. kMsgOk, kMsgNoAttachment when a picture was
// left out, kMsgFileError (errno set) when the HTML file could not be
// written; the pictures written are removed then.
int MsgSaveHTMLToFile(TMsgMessage *msg, const QString &htmlFile,
                      std::vector<TMsgPictureLeftOut> *leftOut = nullptr);

int MsgAddAttachment(TMsgMessage *msg, const QString &path);
// A second part with the same path (case-sensitive) is not added. An inline
// part must be a picture by its first bytes; its file name (and Content-ID)
// is made distinct from those of the other attachment parts.
int MsgAddAttachmentFile(TMsgMessage *msg, const QString &path, const QString &name, bool isInline);
int MsgGetAttachment(TMsgMessage *msg, int index, TMsgPart *&part);
QString MsgAttachmentFileName(const TMsgPart *part);
// Writes the part's content to the path, whole or not at all; false with
// errno telling why when it could not.
bool MsgSaveAttachment(const TMsgPart *part, const QString &path);
bool MsgIsInlinePart(const TMsgPart *part);

void MsgFixContentType(TMsgMessage *msg);
// False on success, True when writing failed (the file is then unchanged),
// with errno telling why (0 when the message could not be built). The file
// is one of the program's own unless target says it is a document the user
// named (platform::ReplacingFile's targets).
bool MsgSaveToFile(TMsgMessage *msg, const QString &path,
                   platform::ReplacingFile::TTarget target = platform::ReplacingFile::OwnFile);
int MsgLoadFromFile(TMsgMessage *msg, const QString &path);
// The same on the bytes of a file (for the viewer's tests and the fuzzer).
int MsgLoadFromBytes(TMsgMessage *msg, const QByteArray &bytes);

// The bare file name a part may be written under: the last component after
// "/" or "\", without control characters (C0, DEL, C1), blanks at its ends
// and byte-order marks at its beginning; "", "." and ".." become
// "attachment", and a name beginning with a dot (".pdf", " .pdf") gets
// "attachment" before it. A name longer than a file name may be (255 bytes
// in UTF-8) is shortened by whole characters before its extension (between
// the code points of its first character when not even that fits), never
// inside a code point.
QString MsgSafeFileName(const QString &name);
// The name with "-<number>" before its extension ("logo.png": "logo-2.png"),
// shortened as MsgSafeFileName shortens.
QString MsgNumberedFileName(const QString &name, int number);
// True when the bytes begin like a picture file (PNG, JPEG, GIF, BMP, TIFF,
// WebP, ICO).
bool MsgIsPictureData(const QByteArray &head);
