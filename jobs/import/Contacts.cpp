/*
 * Reads vCard files into contact items, builds a tree of contact folders from a directory root,
 * and answers lookups on that tree. ParseVCards first joins folded lines and quoted-printable
 * continuation lines on the raw bytes. It then parses each logical line into a TProperty and fills
 * one TContactItem for each BEGIN/END pair. OpenOutlookSession turns each subdirectory of the root
 * into a store, and LoadFolder builds that store's folder tree recursively from .vcf files and
 * subdirectories. The lookups on TContactSession walk every store's tree depth first, a folder's
 * items before its subfolders. They return pointers into the session's folders, which
 * CloseOutlookSession or the next OpenOutlookSession destroys.
 */
#include "jobs/import/Contacts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include "foundation/AnsiText.h"
#include "platform/PlatformPaths.h"

using namespace Qt::StringLiterals;

namespace {

// Picks the decoder from the charset parameter. An ISO-8859-1 family name or windows-1252 goes
// straight to AnsiToString, so "ISO-8859-15" skips the UTF-8 attempt. An empty, UTF-8 or any other
// charset is tried as UTF-8 first, and bytes that are not valid UTF-8 fall back to AnsiToString.
QString DecodeBytes(const QByteArray &bytes, const QString &charset = {}) {
  if (!charset.isEmpty() && charset.compare(u"utf-8"_s, Qt::CaseInsensitive) != 0) {
    if (charset.startsWith(u"iso-8859-1"_s, Qt::CaseInsensitive) ||
        charset.compare(u"windows-1252"_s, Qt::CaseInsensitive) == 0)
      return AnsiToString(bytes);
  }
  // A fresh stateless decoder keeps no partial sequence from earlier input, so hasError reflects
  // only these bytes.
  QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  QString text = utf8.decode(bytes);
  return utf8.hasError() ? AnsiToString(bytes) : text;
}

// Gives the value of one hex digit in either case, or -1 so that the caller keeps a malformed
// escape as literal text.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Turns =XX escapes into bytes and copies everything else unchanged, so "a=3Db" becomes "a=b". An
// '=' not followed by two hex digits, or sitting in the last two bytes, stays as it is. Soft line
// breaks never reach here, because ParseVCards has already joined them.
QByteArray QuotedPrintable(QByteArrayView in) {
  QByteArray out;
  out.reserve(in.size());
  for (qsizetype i = 0; i < in.size(); ++i) {
    if (in[i] == '=' && i + 2 < in.size()) {
      const int high = HexDigit(in[i + 1]), low = HexDigit(in[i + 2]);
      if (high >= 0 && low >= 0) {
        out += char(high * 16 + low);
        // Skips the two digits just consumed; the loop's own increment skips the '='.
        i += 2;
        continue;
      }
    }
    out += in[i];
  }
  return out;
}

// Splits at an unescaped separator (a backslash escapes the next character).
QStringList SplitEscaped(const QString &value, QChar separator) {
  QStringList parts;
  QString part;
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value[i];
    // An escaped character, an escaped separator included, is copied together with its backslash
    // so that Unescape can still resolve it later. A lone trailing backslash stays plain text.
    if (c == u'\\' && i + 1 < value.size()) {
      part += c;
      part += value[++i];
      continue;
    }
    if (c == separator) {
      parts << part;
      part.clear();
      continue;
    }
    part += c;
  }
  // The last part is always appended, so an empty value gives one empty part and "a;" gives "a"
  // and "".
  parts << part;
  return parts;
}

// Resolves backslash escapes: \n or \N becomes a newline, and any other escaped character stands
// for itself, as with \, \; and \\. A lone trailing backslash is kept.
QString Unescape(const QString &value) {
  QString out;
  for (qsizetype i = 0; i < value.size(); ++i) {
    if (value[i] == u'\\' && i + 1 < value.size()) {
      const QChar n = value[++i];
      out += (n == u'n' || n == u'N') ? QChar(u'\n') : n;
      continue;
    }
    out += value[i];
  }
  return out;
}

// One parsed content line. Its parameters are reduced to a type list, encoding, charset and
// preference flag, and the value keeps its escapes so that structured values can be split before
// they are unescaped.
struct TProperty {
  QString Name;
  QStringList Types;  // lower case
  QString Encoding, Charset;
  QString Value;  // raw (escapes kept)
  bool Pref = false;
};

// Looks for the first colon outside double quotes, since a quoted parameter value may contain
// colons. A line with no such colon yields an empty name, which ParseVCards skips.
TProperty ParseLine(const QString &line) {
  TProperty p;
  qsizetype colon = -1;
  bool inQuote = false;
  for (qsizetype i = 0; i < line.size(); ++i) {
    if (line[i] == u'"') inQuote = !inQuote;
    if (line[i] == u':' && !inQuote) {
      colon = i;
      break;
    }
  }
  if (colon < 0) return p;
  // Name and parameters are separated by unescaped semicolons, and the first part is the property
  // name.
  const QStringList head = SplitEscaped(line.left(colon), u';');
  p.Name = head.value(0).section(u'.', -1).toUpper();  // without a group prefix
  for (qsizetype i = 1; i < head.size(); ++i) {
    const QString param = head[i];
    const qsizetype eq = param.indexOf(u'=');
    // A parameter without '=' is a bare vCard 2.1 type such as WORK or PREF, so it is handled like
    // TYPE=value.
    const QString key = eq < 0 ? u"TYPE"_s : param.left(eq).toUpper();
    QString val = eq < 0 ? param : param.mid(eq + 1);
    val.remove(u'"');
    if (key == u"TYPE"_s) {
      // A type list may hold several comma-separated values. PREF and QUOTED-PRINTABLE given as
      // types go to their own fields instead of into Types.
      for (const QString &t : val.split(u',')) {
        const QString lt = t.trimmed().toLower();
        if (lt == u"pref"_s)
          p.Pref = true;
        else if (lt == u"quoted-printable"_s)
          p.Encoding = lt;
        else
          p.Types << lt;
      }
    } else if (key == u"PREF"_s) {
      p.Pref = true;
    } else if (key == u"ENCODING"_s) {
      p.Encoding = val.toLower();
    } else if (key == u"CHARSET"_s) {
      p.Charset = val;
    }
  }
  // The value keeps its escapes; for quoted-printable lines it is replaced later from the raw
  // bytes.
  p.Value = line.mid(colon + 1);
  return p;
}

}  // namespace

QList<TContactItem> ParseVCards(const QByteArray &bytes, const QString &fileName) {
  // Lines are unfolded on the raw bytes, so that quoted-printable values can
  // be decoded in their own charset before they become text.
  // Each physical line is looked at once: whether a logical line is
  // quoted-printable is settled from its name and parameters (the part
  // before the first colon) as soon as that part is complete, never by
  // searching the value gathered so far.
  QList<QByteArray> lines;
  qsizetype headScanned = 0;  // bytes of lines.last() searched for the colon
  // headDone is set once the colon of the current logical line has been found. From then on
  // quotedPrintable tells whether a trailing '=' is a soft line break.
  bool headDone = false, quotedPrintable = false;
  // Searches only the bytes added since the last call, so each byte is scanned once even across
  // many folded lines. The upper-cased part before the colon is tested as a substring, so
  // ENCODING=QUOTED-PRINTABLE and a bare QUOTED-PRINTABLE both count.
  auto settleHead = [&] {
    if (headDone || lines.isEmpty()) return;
    const QByteArray &line = lines.last();
    const qsizetype colon = line.indexOf(':', headScanned);
    headScanned = line.size();
    if (colon < 0) return;
    headDone = true;
    quotedPrintable = QByteArrayView(line.constData(), colon)
                          .toByteArray()
                          .toUpper()
                          .contains("QUOTED-PRINTABLE");
  };
  // Splits at LF and drops a CR before it, so both LF and CRLF files are read; the last line needs
  // no newline.
  for (qsizetype from = 0;;) {
    qsizetype end = bytes.indexOf('\n', from);
    if (end < 0) end = bytes.size();
    QByteArrayView l(bytes.constData() + from, end - from);
    if (l.endsWith('\r')) l.chop(1);
    // A line starting with a space or tab continues the previous logical line, and its one leading
    // whitespace character is removed.
    if (!lines.isEmpty() && !l.isEmpty() && (l[0] == ' ' || l[0] == '\t')) {
      lines.last().append(l.sliced(1));
      settleHead();
    } else if (!lines.isEmpty() && headDone && quotedPrintable && lines.last().endsWith('=')) {
      // A quoted-printable soft line break continues on the next line.
      lines.last().chop(1);
      // The next physical line is joined as it is, even when it is empty or looks like a new
      // property, because the value is not finished. For example
      // "NOTE;ENCODING=QUOTED-PRINTABLE:a=" followed by "b" becomes one line ending in "ab".
      lines.last().append(l);
    } else {
      // Starts a new logical line and resets the head state, so that this line's quoted-printable
      // status is settled afresh.
      lines << l.toByteArray();
      headScanned = 0;
      headDone = quotedPrintable = false;
      settleHead();
    }
    // The segment after the last newline, even an empty one, is processed before the loop stops;
    // an empty line later parses to an empty name.
    if (end >= bytes.size()) break;
    from = end + 1;
  }

  QList<TContactItem> items;
  TContactItem item;
  bool inCard = false;
  // These per-card flags make the first e-mail and address win, unless a later one is PREF and the
  // current one is not.
  bool prefEmail = false, prefAdr = false, haveAdr = false;
  // Counts the finished cards of this file; cards without a UID use it in their EntryId.
  int index = 0;
  for (const QByteArray &rawLine : lines) {
    // The line is decoded as text here only to parse its name and parameters; the charset
    // parameter is applied only to quoted-printable values below.
    TProperty p = ParseLine(DecodeBytes(rawLine));
    if (p.Name.isEmpty()) continue;
    // For quoted-printable values the raw bytes after the colon are unescaped first and decoded in
    // their charset afterwards, so multi-byte characters split across escapes come out whole.
    if (p.Encoding == u"quoted-printable"_s || p.Encoding == u"q"_s) {
      const qsizetype colon = rawLine.indexOf(':');
      p.Value = DecodeBytes(QuotedPrintable(QByteArrayView(rawLine).sliced(colon + 1)), p.Charset);
    }
    // BEGIN:VCARD, in any case, starts a fresh item and resets the per-card flags; an earlier card
    // without END is dropped.
    if (p.Name == u"BEGIN"_s && p.Value.compare(u"VCARD"_s, Qt::CaseInsensitive) == 0) {
      item = TContactItem();
      inCard = true;
      prefEmail = prefAdr = haveAdr = false;
      continue;
    }
    if (!inCard) continue;
    // Any END closes the current card, whatever its value.
    if (p.Name == u"END"_s) {
      // Without a UID the id is made from the file name and the card's position, for example
      // "Work/a.vcf#2" for the third card of that file.
      if (item.EntryId.isEmpty()) item.EntryId = u"%1#%2"_s.arg(fileName).arg(index);
      item.FileName = fileName;
      // A group without FN takes its name from the family name of N.
      if (item.Class == olDistributionList && item.DLName.isEmpty()) item.DLName = item.LastName;
      items << item;
      ++index;
      inCard = false;
      continue;
    }
    // Most properties use the unescaped value. N and ADR split the raw value first, so that
    // escaped semicolons stay inside one component.
    const QString value = Unescape(p.Value);
    if (p.Name == u"KIND"_s || p.Name == u"X-ADDRESSBOOKSERVER-KIND"_s) {
      if (value.trimmed().compare(u"group"_s, Qt::CaseInsensitive) == 0)
        item.Class = olDistributionList;
    } else if (p.Name == u"UID"_s) {
      // A UID replaces the position-based id; FindMemberContact matches urn:uuid: members against
      // it.
      item.EntryId = value.trimmed();
    } else if (p.Name == u"FN"_s) {
      // FN is kept in DLName for every item, not only for groups.
      item.DLName = value;
    } else if (p.Name == u"N"_s) {
      // N components are family, given, additional, prefixes and suffixes, so index 3 takes the
      // prefix as Title. Missing components give empty strings.
      const QStringList n = SplitEscaped(p.Value, u';');
      item.LastName = Unescape(n.value(0));
      item.FirstName = Unescape(n.value(1));
      item.Title = Unescape(n.value(3));
    } else if (p.Name == u"X-CUSTOMERID"_s) {
      item.CustomerID = value;
    } else if (p.Name == u"TEL"_s) {
      QString number = value.trimmed();
      // A vCard 4 tel: URI prefix is removed. Only fax and cell numbers are kept, and each slot
      // keeps the first number of its kind. A fax typed both work and home counts as business.
      if (number.startsWith(u"tel:"_s, Qt::CaseInsensitive)) number = number.mid(4);
      const bool fax = p.Types.contains(u"fax"_s);
      if (fax && p.Types.contains(u"work"_s)) {
        if (item.BusinessFaxNumber.isEmpty()) item.BusinessFaxNumber = number;
      } else if (fax && p.Types.contains(u"home"_s)) {
        if (item.HomeFaxNumber.isEmpty()) item.HomeFaxNumber = number;
      } else if (fax) {
        if (item.OtherFaxNumber.isEmpty()) item.OtherFaxNumber = number;
      } else if (p.Types.contains(u"cell"_s)) {
        if (item.MobileTelephoneNumber.isEmpty()) item.MobileTelephoneNumber = number;
      }
    } else if (p.Name == u"EMAIL"_s) {
      // A later address replaces the first only when it is PREF and the current one is not, so
      // among several PREF addresses the first wins.
      if (item.Email1Address.isEmpty() || (p.Pref && !prefEmail)) {
        item.Email1Address = value.trimmed();
        prefEmail = p.Pref;
      }
    } else if (p.Name == u"ADR"_s) {
      if (!haveAdr || (p.Pref && !prefAdr)) {
        // ADR components are post office box, extended, street, locality, region, postal code and
        // country; the box, the extended part and the region are not used.
        const QStringList a = SplitEscaped(p.Value, u';');
        item.MailingAddressStreet = Unescape(a.value(2));
        item.MailingAddressCity = Unescape(a.value(3));
        item.MailingAddressPostalCode = Unescape(a.value(5));
        item.MailingAddressCountry = Unescape(a.value(6));
        haveAdr = true;
        prefAdr = p.Pref;
      }
    } else if (p.Name == u"MEMBER"_s || p.Name == u"X-ADDRESSBOOKSERVER-MEMBER"_s) {
      // Members are stored as written, and FindMemberContact resolves them later.
      item.Members << value.trimmed();
    }
  }
  return items;
}

// ---- Folders and the session ------------------------------------------------

namespace {

// Builds one folder from a directory. Its items are the vCards of all its .vcf files, in
// case-insensitive name order, and its subdirectories become subfolders recursively. Folder
// EntryIds and item FileNames are paths relative to root, for example "Work/Clients" for
// root/Work/Clients.
std::shared_ptr<TContactFolder> LoadFolder(const QString &root, const QString &path,
                                           TContactFolder *parent) {
  auto folder = std::make_shared<TContactFolder>();
  folder->Name = QFileInfo(path).fileName();
  folder->EntryId = QDir(root).relativeFilePath(path);
  // Parent points to the owning folder, which holds this one through a shared_ptr; it is null for
  // a store's top folder.
  folder->Parent = parent;
  const QDir dir(path);
  for (const QFileInfo &fi :
       dir.entryInfoList({u"*.vcf"_s, u"*.VCF"_s}, QDir::Files, QDir::Name | QDir::IgnoreCase)) {
    QFile f(fi.filePath());
    if (!f.open(QIODevice::ReadOnly)) continue;  // an unreadable item is skipped
    folder->Items += ParseVCards(f.readAll(), QDir(root).relativeFilePath(fi.filePath()));
  }
  for (const QFileInfo &fi :
       dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase))
    if (!fi.isSymLink()) folder->Folders << LoadFolder(root, fi.filePath(), folder.get());
  return folder;
}

// Depth-first search that looks at the folder's own items before any subfolder and returns the
// first match.
template <typename F>
const TContactItem *FindItem(const TContactFolder &folder, F match) {
  for (const TContactItem &i : folder.Items)
    if (match(i)) return &i;
  for (const auto &sub : folder.Folders)
    if (const TContactItem *i = FindItem(*sub, match)) return i;
  return nullptr;
}

const TContactFolder *FindFolder(const TContactFolder &folder, const QString &id) {
  if (folder.EntryId == id) return &folder;
  for (const auto &sub : folder.Folders)
    if (const TContactFolder *f = FindFolder(*sub, id)) return f;
  return nullptr;
}

// Matches by address, not by value, so item must point into this tree, such as a pointer returned
// by the lookups here; a copy is never found.
const TContactFolder *FindOwner(const TContactFolder &folder, const TContactItem *item) {
  for (const TContactItem &i : folder.Items)
    if (&i == item) return &folder;
  for (const auto &sub : folder.Folders)
    if (const TContactFolder *f = FindOwner(*sub, item)) return f;
  return nullptr;
}

}  // namespace

QString PreferredFaxNumber(const TContactItem &Contact) {
  if (!Contact.BusinessFaxNumber.isEmpty()) return Contact.BusinessFaxNumber;
  if (!Contact.HomeFaxNumber.isEmpty()) return Contact.HomeFaxNumber;
  return Contact.OtherFaxNumber;
}

QString ContactsRoot() {
  return QDir(platform::UserDataDir()).filePath(u"Contacts"_s);
}

int OpenOutlookSession(std::unique_ptr<TContactSession> &Session, const QString &Root) {
  // The session is cleared first, so after any failure the caller holds no session.
  Session.reset();
  try {
    const QFileInfo root(Root);
    if (!root.isDir()) return -4;
    // The root must be both readable and executable for its entries to be listed.
    if (!root.isReadable() || !root.isExecutable()) return -2;
    auto session = std::make_unique<TContactSession>();
    // Each top-level subdirectory becomes a store; files lying directly in the root are not read.
    for (const QFileInfo &fi : QDir(Root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot,
                                                        QDir::Name | QDir::IgnoreCase)) {
      TContactStore store;
      store.Displayname = fi.fileName();
      store.RootFolder = LoadFolder(Root, fi.filePath(), nullptr);
      session->Stores << store;
    }
    // The session is handed over only after every store has loaded.
    Session = std::move(session);
    return 0;
  } catch (...) {
    // Any exception while loading is reported as -2, so the function raises nothing.
    return -2;
  }
}

void CloseOutlookSession(std::unique_ptr<TContactSession> &Session) {
  Session.reset();
}

const TContactItem *TContactSession::GetItemFromID(const QString &EntryId) const {
  // Stores are searched in order and the first match wins, so when two cards share a UID the first
  // in search order is returned.
  for (const TContactStore &s : Stores)
    if (const TContactItem *i =
            FindItem(*s.RootFolder, [&](const TContactItem &c) { return c.EntryId == EntryId; }))
      return i;
  return nullptr;
}

const TContactFolder *TContactSession::GetFolderFromID(const QString &EntryId) const {
  for (const TContactStore &s : Stores)
    if (const TContactFolder *f = FindFolder(*s.RootFolder, EntryId)) return f;
  return nullptr;
}

const TContactFolder *TContactSession::FolderOfItem(const TContactItem &Item) const {
  for (const TContactStore &s : Stores)
    if (const TContactFolder *f = FindOwner(*s.RootFolder, &Item)) return f;
  return nullptr;
}

const TContactItem *TContactSession::FindContactInFolder(const QString &Address,
                                                         const TContactFolder &Folder) {
  // An empty address never matches and only olContact items count, so distribution lists are
  // skipped; the comparison ignores case.
  return FindItem(Folder, [&](const TContactItem &c) {
    return c.Class == olContact && !Address.isEmpty() &&
           c.Email1Address.compare(Address, Qt::CaseInsensitive) == 0;
  });
}

const TContactItem *TContactSession::FindContactInStores(const QString &Address) const {
  for (const TContactStore &s : Stores)
    if (const TContactItem *i = FindContactInFolder(Address, *s.RootFolder)) return i;
  return nullptr;
}

const TContactItem *TContactSession::FindMemberContact(const TContactItem &List,
                                                       const QString &Member) const {
  // For "urn:uuid:1234" the id "1234" is tried first, then the whole string, in case the UID was
  // stored with its prefix.
  if (Member.startsWith(u"urn:uuid:"_s, Qt::CaseInsensitive)) {
    const TContactItem *c = GetItemFromID(Member.mid(9));
    if (!c) c = GetItemFromID(Member);
    // A reference that names a group does not count as a contact.
    return c && c->Class == olContact ? c : nullptr;
  }
  QString address = Member;
  // Removes mailto:, then searches the list's own folder tree before all the stores.
  if (address.startsWith(u"mailto:"_s, Qt::CaseInsensitive)) address = address.mid(7);
  if (const TContactFolder *folder = FolderOfItem(List))
    if (const TContactItem *c = FindContactInFolder(address, *folder)) return c;
  // Also reached when the list's folder is not found or has no match; this search covers every
  // store's whole tree.
  return FindContactInStores(address);
}
