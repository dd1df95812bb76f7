#pragma once
// One enhanced-metafile page drawn onto the current page of our PDF writer as
// PDF vector operators, text and images, so that a printed document can be
// saved as a PDF file.
#include <QByteArray>

#include <cstdint>

#include "imaging/emf/EnhMetaFile.h"

class TPdfDoc;

// Replays the EMF onto the document's current page (the caller adds the page
// first). A record that cannot be translated is written to the debug log and
// skipped; raises when there is no metafile.
void EmfToPdfPage(TPdfDoc &PdfDoc, const HENHMETAFILE &EmfHandle);

// Bob Jenkins' lookup3 hash (hashlittle) of the bytes.
uint32_t HashLittle(const uchar *data, size_t length, uint32_t initval);
