#pragma once
// Recipients from an external source of the import: a delimited text file
// or a table of an ODBC data source, as its ".eds" definition names them.
#include <QString>

class IStatus;
class TRecipientFileBuilder;

// Reads the source named name (file <filterFolder>/<name>.eds) into the
// builder: its assignments map the source's columns to the recipient
// fields, its conditions pick the rows. A definition naming neither a data
// file nor a data source is skipped. False when the user aborted; errors of
// the source raise.
bool ReadExternalSource(TRecipientFileBuilder &builder, const QString &filterFolder,
                        const QString &name, IStatus *status);
