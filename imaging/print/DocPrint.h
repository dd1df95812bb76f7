#pragma once
// Printing of the documents the viewer shows: TIFF and EMF documents page by
// page through the program's one printer object, PDF files as they are to a
// CUPS queue (or copied, when the user prints to a file). Every print starts
// with the print dialog; GUI thread only.
#include <QAbstractPrintDialog>
#include <QString>

#include <functional>

class QPrinter;
class QPrintDialog;
class TNoltTIFFFile;
class TMetaDoc;

// Title of TIFF and EMF print jobs.
extern const char *const kPrintJobTitle;

// The program's printer object: it keeps the printer chosen in the last
// dialog for the rest of the run.
QPrinter &AppPrinter();
QString GetCurrentPrinterName();

// Runs the print dialog and gives QDialog::Accepted or Rejected. The default
// shows it modally; tests answer it instead (nullptr restores the default).
using TPrintDialogRunner = std::function<int(QPrintDialog &)>;
void SetPrintDialogRunner(TPrintDialogRunner Runner);

// Shows the print dialog for a document of PageCount pages; False when the
// user cancels. The range is 1-based and inclusive.
bool PrintSetup(int CurrentPage, int PageCount, int &FirstPage, int &LastPage);

bool PrintTiffFile(TNoltTIFFFile &TiffFile, int CurrentPage);
bool PrintMetaDoc(TMetaDoc &MetaDoc, int CurrentPage);
// Prints a PDF file once on the printer chosen in the dialog. False without
// a dialog when the file is no PDF file we can open, False on cancel. When
// the user prints to a file, the PDF is written there whole or not at all;
// a file that cannot be read or written raises EMerowinError telling why.
bool PrintFileByAssociation(const QString &FileName);
