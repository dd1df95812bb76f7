/*
 * Builds a PDF TrueType font object for a font installed on the system. The requested name is
 * split into face, bold and italic. Fontconfig picks a scalable font file, preferring TrueType
 * outlines, and FreeType reads its metrics and advance widths, scaled to 1000 units per em. The
 * widths of the 256 WinAnsi codes go into the Widths array. The font program is embedded as
 * FontFile2 when that is requested or the face is not one of the common ones, the licence bits
 * permit it, and the file holds TrueType outlines. A face inside a collection file is first
 * rebuilt into a standalone font by ExtractCollectionFace.
 */
#include "imaging/pdf/PdfTrueTypeFont.h"

#include "foundation/AnsiText.h"

#include <QFile>
#include <QtEndian>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_ADVANCES_H

#include <cmath>
#include <memory>

namespace {

// IsStandardTrueTypeFont matches against this string by substring, case-sensitively. So "Times" or
// "Aria" count as standard, "arial" does not, and " Cambria Math" carries a leading space.
const char kStandardFaces[] =
    "Arial,Comic Sans MS,Courier New,Georgia,Helvetica,Impact,Palatino Linotype,Symbol,Tahoma,"
    "Times New Roman,Trebuchet,Verdana,Webdings,Wingdings,Calibri,Cambria, Cambria Math";

// An empty File means no usable face was found.
struct FoundFace {
  QByteArray File;
  int Index = 0;
  bool IsTrueType = false;
};

// The installed face that fontconfig offers for the request, preferring a
// TrueType outline font (FontFile2 carries TrueType only).
FoundFace FindFace(const QString &AFace, qint32 AWeight, bool AItalic) {
  FoundFace result;
  if (!FcInit()) return result;
  FcPattern *pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY,
                     reinterpret_cast<const FcChar8 *>(AFace.toUtf8().constData()));
  // A weight of 0 or less is treated as 400. FcWeightFromOpenType converts the OpenType 100-900
  // scale to fontconfig's own.
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(AWeight > 0 ? AWeight : 400));
  FcPatternAddInteger(pattern, FC_SLANT, AItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  // Config and default substitutions must be applied to the pattern before it is sorted for a
  // match.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult fcResult = FcResultNoMatch;
  // With trimming off, FcFontSort returns every candidate font, best match first.
  FcFontSet *set = FcFontSort(nullptr, pattern, FcFalse, nullptr, &fcResult);
  if (set) {
    // Pass 0 accepts only fonts whose format is TrueType, and pass 1 accepts the best candidate of
    // any format. Example: if the best match is a CFF OpenType file and a worse TrueType file
    // exists, pass 0 picks the TrueType one.
    for (int pass = 0; pass < 2 && result.File.isEmpty(); ++pass) {
      for (int i = 0; i < set->nfont; ++i) {
        FcChar8 *file = nullptr;
        FcChar8 *format = nullptr;
        int index = 0;
        if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
        // FC_INDEX selects the face inside a collection file; when it is absent, index stays 0.
        FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
        const bool trueType =
            FcPatternGetString(set->fonts[i], FC_FONTFORMAT, 0, &format) == FcResultMatch &&
            qstrcmp(reinterpret_cast<const char *>(format), "TrueType") == 0;
        if (pass == 0 && !trueType) continue;
        result.File = QByteArray(reinterpret_cast<const char *>(file));
        result.Index = index;
        result.IsTrueType = trueType;
        break;
      }
    }
    FcFontSetDestroy(set);
  }
  FcPatternDestroy(pattern);
  return result;
}

struct FtLibraryDeleter {
  void operator()(FT_Library lib) const { FT_Done_FreeType(lib); }
};
struct FtFaceDeleter {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};

// Sums the data as big-endian 32-bit words, wrapping modulo 2^32. A trailing partial word is
// padded with zero bytes. Example: for length 6, bytes 0-3 form one word and bytes 4-5 plus two
// zeros form the next.
quint32 TableChecksum(const uchar *data, quint32 length) {
  quint32 sum = 0;
  for (quint32 i = 0; i + 4 <= length; i += 4) sum += qFromBigEndian<quint32>(data + i);
  if (length % 4) {
    uchar tail[4] = {0, 0, 0, 0};
    memcpy(tail, data + (length & ~3u), length % 4);
    sum += qFromBigEndian<quint32>(tail);
  }
  return sum;
}

}  // namespace

void SplitFontName(const QString &AName, QString &AFace, bool &ABold, bool &AItalic) {
  // The face is the text before the first comma, but Bold and Italic are searched in the whole
  // name, case-sensitively. Example: "Arial,BoldItalic" gives face "Arial", bold and italic.
  // "Arial Bold" gives face "Arial Bold" and bold.
  const int comma = AName.indexOf(QLatin1Char(','));
  AFace = comma < 0 ? AName : AName.left(comma);
  ABold = AName.contains(QStringLiteral("Bold"));
  AItalic = AName.contains(QStringLiteral("Italic"));
}

bool IsStandardTrueTypeFont(const QString &AName) {
  return QString::fromLatin1(kStandardFaces).contains(AName, Qt::CaseSensitive);
}

bool TrueTypeEmbeddingAllowed(quint16 fsType) {
  // Restricted licence (2) forbids embedding, unless preview & print (4) or
  // editable (8) is also set: the least restrictive bit counts.
  return !(fsType & 0x0002) || (fsType & 0x000C);
}

qint32 TrueTypeFontFlags(quint16 fsSelection, quint8 panoseFamily, quint8 panoseProportion) {
  qint32 flags = 0;
  // fsSelection bit 5 maps to force bold and bit 0 to italic. Example: fsSelection 0x21 with
  // panose family 2 and proportion 3 gives 262144 | 64 | 32 = 262240.
  if (fsSelection & (1 << 5)) flags |= 262144;
  if (fsSelection & 1) flags |= 64;
  if (panoseProportion == 9) flags |= 1;
  if (panoseFamily == 3) flags |= 8;
  // Panose family 5 sets 4 in place of the nonsymbolic 32, so exactly one of the two is always
  // set.
  if (panoseFamily == 5)
    flags |= 4;
  else
    flags |= 32;
  return flags;
}

// Copies one face out of a collection into a standalone font file. The new file has that face's
// 12-byte offset table, a rewritten table directory and the face's tables appended in directory
// order. Every bounds failure returns an empty array, which the caller treats as nothing to embed.
QByteArray ExtractCollectionFace(const QByteArray &ACollection, int AIndex) {
  const auto *data = reinterpret_cast<const uchar *>(ACollection.constData());
  const quint32 size = quint32(ACollection.size());
  // Twelve bytes hold the tag, the version and the font count.
  if (size < 12 || memcmp(data, "ttcf", 4) != 0) return QByteArray();
  const quint32 numFonts = qFromBigEndian<quint32>(data + 8);
  // The 64-bit arithmetic keeps a huge font count from wrapping the bounds check.
  if (AIndex < 0 || quint32(AIndex) >= numFonts || 12 + 4 * quint64(numFonts) > size)
    return QByteArray();
  const quint32 offset = qFromBigEndian<quint32>(data + 12 + 4 * AIndex);
  if (quint64(offset) + 12 > size) return QByteArray();
  const quint16 numTables = qFromBigEndian<quint16>(data + offset + 4);
  if (quint64(offset) + 12 + 16 * quint64(numTables) > size) return QByteArray();

  // Example: 10 tables give a 172-byte header, and the first table is copied to offset 172.
  const quint32 headerSize = 12 + 16 * numTables;
  QByteArray out(headerSize, '\0');
  memcpy(out.data(), data + offset, 12);
  quint32 headOffset = 0;
  for (quint16 t = 0; t < numTables; ++t) {
    const uchar *record = data + offset + 12 + 16 * t;
    const quint32 tableOffset = qFromBigEndian<quint32>(record + 8);
    const quint32 length = qFromBigEndian<quint32>(record + 12);
    if (quint64(tableOffset) + length > size) return QByteArray();
    const quint32 newOffset = quint32(out.size());
    out.append(reinterpret_cast<const char *>(data + tableOffset), length);
    while (out.size() % 4) out.append('\0');
    auto *newRecord = reinterpret_cast<uchar *>(out.data()) + 12 + 16 * t;
    // The first 8 bytes of the record, tag and checksum, are kept as they were; only the offset
    // and length are rewritten.
    memcpy(newRecord, record, 8);
    qToBigEndian<quint32>(newOffset, newRecord + 8);
    qToBigEndian<quint32>(length, newRecord + 12);
    // A head table shorter than 12 bytes cannot hold the adjustment field at +8 and is left alone.
    // Offset 0 can never be a table, since the header comes first, so 0 means "no head".
    if (memcmp(record, "head", 4) == 0 && length >= 12) headOffset = newOffset;
  }
  if (headOffset) {
    auto *bytes = reinterpret_cast<uchar *>(out.data());
    // The adjustment field is zeroed before summing the whole file. The stored value is the
    // constant minus that sum, so the whole file then sums to the constant.
    qToBigEndian<quint32>(0, bytes + headOffset + 8);
    const quint32 sum = TableChecksum(bytes, quint32(out.size()));
    qToBigEndian<quint32>(0xB1B0AFBAu - sum, bytes + headOffset + 8);
  }
  return out;
}

TPdfTrueTypeFont::TPdfTrueTypeFont(TPdfXref *AXref, const QString &AName, bool AEmbed)
    : TPdfType1Font(AXref, AName) {
  QString face;
  bool bold = false, italic = false;
  SplitFontName(AName, face, bold, italic);
  // The face is cut to 31 characters, and bold maps to weight 700, otherwise 400.
  Build(face.left(31), bold ? 700 : 400, italic, AEmbed);
}

TPdfTrueTypeFont::TPdfTrueTypeFont(TPdfXref *AXref, const QString &AName, TPdfLogFont &ALogFont,
                                   bool AEmbed)
    : TPdfType1Font(AXref, AName) {
  // The caller's log font is changed: its height is set to -1000.
  ALogFont.lfHeight = -1000;
  Build(ALogFont.lfFaceName.left(31), ALogFont.lfWeight, ALogFont.lfItalic != 0, AEmbed);
}

void TPdfTrueTypeFont::Build(const QString &AFace, qint32 AWeight, bool AItalic, bool AEmbed) {
  auto *font = new TPdfDictionary(FXref);
  FXref->AddObject(font);
  font->AddNameItem(QStringLiteral("Type"), QStringLiteral("Font"));
  font->AddNameItem(QStringLiteral("Subtype"), QStringLiteral("TrueType"));
  font->AddNameItem(QStringLiteral("BaseFont"), Name());
  font->AddNameItem(QStringLiteral("Encoding"), QStringLiteral("WinAnsiEncoding"));
  font->AddNumberItem(QStringLiteral("FirstChar"), 0);
  font->AddNumberItem(QStringLiteral("LastChar"), 255);

  auto *descriptor = new TPdfDictionary(FXref);
  FXref->AddObject(descriptor);
  descriptor->AddNameItem(QStringLiteral("Type"), QStringLiteral("FontDescriptor"));
  descriptor->AddNameItem(QStringLiteral("FontName"), Name());
  descriptor->AddNumberItem(QStringLiteral("StemV"), 0);

  const FoundFace found = FindFace(AFace, AWeight, AItalic);
  FT_Library rawLibrary = nullptr;
  // The font and descriptor dictionaries are already registered with the xref when either error is
  // thrown. Once created, the FreeType library and face are released by their unique_ptrs on every
  // exit.
  if (found.File.isEmpty() || FT_Init_FreeType(&rawLibrary) != 0)
    throw EPdfError(QStringLiteral("CreateFont --no installed font for %1.").arg(Name()));
  std::unique_ptr<FT_LibraryRec_, FtLibraryDeleter> library(rawLibrary);
  FT_Face rawFace = nullptr;
  if (FT_New_Face(library.get(), found.File.constData(), found.Index, &rawFace) != 0)
    throw EPdfError(QStringLiteral("CreateFont --cannot read the font file %1.")
                        .arg(QString::fromLocal8Bit(found.File)));
  std::unique_ptr<FT_FaceRec_, FtFaceDeleter> face(rawFace);

  // Example: with 2048 units per em, an advance of 1229 scales to lround(600.098) = 600. Zero
  // units per em leaves values unscaled.
  const double scale = face->units_per_EM ? 1000.0 / face->units_per_EM : 1.0;
  auto scaled = [scale](double v) { return qint32(std::lround(v * scale)); };
  const auto *os2 = static_cast<const TT_OS2 *>(FT_Get_Sfnt_Table(face.get(), FT_SFNT_OS2));
  const auto *post =
      static_cast<const TT_Postscript *>(FT_Get_Sfnt_Table(face.get(), FT_SFNT_POST));

  const qint32 ascent = scaled(face->ascender);
  qint32 capHeight = ascent;
  // sCapHeight exists only from OS/2 version 2 on, so otherwise the ascent is used.
  if (os2 && os2->version >= 2 && os2->sCapHeight > 0) capHeight = scaled(os2->sCapHeight);
  descriptor->AddNumberItem(
      QStringLiteral("Flags"),
      os2 ? TrueTypeFontFlags(os2->fsSelection, os2->panose[0], os2->panose[3]) : 32);
  descriptor->AddItem(
      QStringLiteral("FontBBox"),
      TPdfArray::CreateNumArray(FXref, {scaled(face->bbox.xMin), scaled(face->bbox.yMin),
                                        scaled(face->bbox.xMax), scaled(face->bbox.yMax)}));
  descriptor->AddNumberItem(QStringLiteral("Ascent"), ascent);
  descriptor->AddNumberItem(QStringLiteral("CapHeight"), capHeight);
  descriptor->AddNumberItem(QStringLiteral("Descent"), scaled(face->descender));
  // Degrees, counter-clockwise from vertical (the post table's 16.16 value).
  descriptor->AddNumberItem(QStringLiteral("ItalicAngle"),
                            post ? qint32(std::lround(post->italicAngle / 65536.0)) : 0);

  // Widths of the Windows-1252 codes: each code measured by the character it
  // stands for (0x80 the euro sign, 0x93 the left double quote ...).
  std::vector<qint32> widths(256, 0);
  for (int code = 0; code < 256; ++code) {
    const FT_UInt glyph = FT_Get_Char_Index(face.get(), AnsiToChar(uchar(code)));
    FT_Fixed advance = 0;
    // FT_LOAD_NO_SCALE returns advances in font units, which scaled() converts. A code without a
    // glyph gets index 0, and its advance is used. A failed call leaves 0.
    if (FT_Get_Advance(face.get(), glyph, FT_LOAD_NO_SCALE, &advance) == 0)
      widths[code] = scaled(double(advance));
  }
  // Unlike the standard fonts, this widths array is registered as an indirect object.
  auto *widthArray = TPdfArray::CreateNumArray(FXref, widths);
  FXref->AddObject(widthArray);
  font->AddItem(QStringLiteral("Widths"), widthArray);

  // A font without an OS/2 table counts as fsType 0, which permits embedding.
  const quint16 fsType = os2 ? os2->fsType : 0;
  // Example: "Arial" without AEmbed is not embedded, while a face outside the list is, if its
  // licence and TrueType format allow.
  if ((AEmbed || !IsStandardTrueTypeFont(AFace)) && TrueTypeEmbeddingAllowed(fsType) &&
      found.IsTrueType) {
    QFile file(QString::fromLocal8Bit(found.File));
    QByteArray data;
    // A file that cannot be opened, or a collection that cannot be split, leaves data empty. Then
    // no FontFile2 is written and no error is raised.
    if (file.open(QIODevice::ReadOnly)) data = file.readAll();
    if (data.startsWith("ttcf")) data = ExtractCollectionFace(data, found.Index);
    if (!data.isEmpty()) {
      auto *fontFile = new TPdfStream(FXref);
      fontFile->Stream() = data;
      // Length1 records the size of the font program before the stream's flate encoding.
      fontFile->Attributes()->AddNumberItem(QStringLiteral("Length1"), qint32(data.size()));
      fontFile->FlateDecode = true;
      FXref->AddObject(fontFile);
      descriptor->AddItem(QStringLiteral("FontFile2"), fontFile);
    }
  }
  font->AddItem(QStringLiteral("FontDescriptor"), descriptor);
  // SetData fills FArray from FirstChar 0 and the 256 widths. This gives every code its measured
  // width.
  SetData(font);
}
