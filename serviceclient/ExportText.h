#pragma once
// Texts at the library's exports: 8-bit strings in UTF-8.
#include <QString>

// An input string; a null pointer counts as "". Malformed UTF-8 sequences
// become replacement characters.
QString ExportInput(const char *text);

// Copies the text as UTF-8 into the caller's buffer of maxLen + 1 bytes: at
// most maxLen bytes, cut before a character that would not fit whole, then a
// NUL. maxLen 0 writes the NUL alone; a null buffer or a negative maxLen
// writes nothing.
void CopyToExportBuffer(const QString &text, char *buffer, int maxLen);
