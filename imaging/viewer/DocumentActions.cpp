/*
 * Installs the program's implementations into the viewer's print and save seams and into the job
 * document routes. Each print and save seam forwards a pointer's object to the free routine of the
 * same name. The two routes open the viewer on a copy of the window text and answer that copy
 * after the viewer returns.
 */
#include "imaging/viewer/DocumentActions.h"

#include "imaging/conversion/DocConvert.h"
#include "imaging/print/DocPrint.h"
#include "imaging/viewer/DocView.h"
#include "imaging/viewer/SmsView.h"

void InstallDocumentActions() {
  TDocViewActions &actions = DocViewActions();
  actions.PrintTiffFile = [](TNoltTIFFFile *tiff, int page) { PrintTiffFile(*tiff, page); };
  actions.PrintMetaDoc = [](TMetaDoc *doc, int page) { PrintMetaDoc(*doc, page); };
  actions.PrintPdfFile = [](const QString &pdf) { PrintFileByAssociation(pdf); };
  actions.SaveTiffAs = [](TNoltTIFFFile *tiff, const QString &name) { SaveTiffAs(*tiff, name); };
  actions.SaveMetaDocAs = [](TMetaDoc *doc, const QString &name) { SaveMetaDocAs(*doc, name); };

  TJobDocumentRoutes &routes = JobDocumentRoutes();
  // The show routines take the window text by non-const reference, so a local copy is passed in.
  // Whatever they leave in it is what this route answers.
  routes.Document = [](const QString &window, bool jorvSecurity, const QString &path) {
    QString params = window;
    ShowDocumentFile(params, jorvSecurity, path, 1);
    return params;
  };
  routes.TiffPages = [](const QString &window, bool jorvSecurity, TNoltTIFFFile &tiff,
                        int startPage) {
    QString params = window;
    ShowTiffDocument(params, jorvSecurity, &tiff, startPage);
    return params;
  };
}
