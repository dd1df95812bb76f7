#pragma once
// TrueType fonts: widths and descriptor measured from the installed face
// (found through fontconfig, read with FreeType and the font's own tables),
// with the font file embedded as FontFile2 unless the face is one that PDF
// readers are expected to have or its licence forbids embedding.
#include "imaging/pdf/PdfStdFonts.h"

class TPdfTrueTypeFont : public TPdfType1Font {
 public:
  // The face from the name ("Face", "Face,Bold", "Face,Italic", "Face,BoldItalic").
  TPdfTrueTypeFont(TPdfXref *AXref, const QString &AName, bool AEmbed);
  // The face from the logical font, whose height is set to -1000.
  TPdfTrueTypeFont(TPdfXref *AXref, const QString &AName, TPdfLogFont &ALogFont, bool AEmbed);

 private:
  void Build(const QString &AFace, qint32 AWeight, bool AItalic, bool AEmbed);
};

// The face is the text before the first comma; bold when the name contains
// "Bold", italic when it contains "Italic" (case matters).
void SplitFontName(const QString &AName, QString &AFace, bool &ABold, bool &AItalic);
// True for the faces that PDF readers are expected to have.
bool IsStandardTrueTypeFont(const QString &AName);
// The licence bits of the OS/2 table: false for restricted-licence
// embedding (value 2) unless a less restrictive bit is also set.
bool TrueTypeEmbeddingAllowed(quint16 fsType);
// Descriptor flags from the OS/2 selection bits and the PANOSE family and
// proportion.
qint32 TrueTypeFontFlags(quint16 fsSelection, quint8 panoseFamily, quint8 panoseProportion);
// One face of a TrueType collection as a font file of its own; empty when
// the data is no collection or the face does not exist.
QByteArray ExtractCollectionFace(const QByteArray &ACollection, int AIndex);
