/*
 * Turns the twelve plain-function exports into calls on a TFxpPrintJob. StartDocW creates and
 * starts the job and hands out its address as the handle; the text, page and info calls cast that
 * handle back; EndDoc ends the job and deletes it, so a handle is valid only from StartDoc until
 * EndDoc. The 8-bit forms convert their strings to QString and take the same paths as the wide
 * forms, and StartDoc goes through StartDocW. Job calls run inside Guarded, which turns any
 * exception into a log line, for std exceptions a message box as well, and the call's failure
 * value.
 */
#include "printplugin/Exports.h"

#include <QString>

#include <memory>

#include "foundation/MsgBox.h"
#include "printplugin/PrintJob.h"

using namespace Qt::StringLiterals;

namespace printcatch::api {

namespace {

// The handle is the pointer StartDocW released from its unique_ptr; casting it back is valid only
// until EndDocImpl deletes the object.
TFxpPrintJob *Job(THandle h) {
  return static_cast<TFxpPrintJob *>(h);
}

// HexHandle pads to eight digits; for example, 0x1A2B gives "JobHandle=$00001A2B".
QString HandleText(THandle h) {
  return u"JobHandle="_s + HexHandle(quintptr(h));
}

// What the driver must never see: an exception. It is logged and shown,
// and the export answers its failure value.
template <typename F, typename R>
R Guarded(const QString &title, R failure, F &&body) {
  // R is deduced from the failure argument, so each lambda returns the same type as the value
  // passed for failure.
  try {
    return body();
  } catch (const std::exception &e) {
    // Reporting has its own catch-all: if building the text, logging or the box throws, the export
    // still returns the failure value instead of letting the exception out.
    try {
      const QString text = ExceptionText(e);
      PluginLog(3, title, u"Error: "_s + text);
      MsgBox(MB_ICONERROR, text);
    } catch (...) {
    }
  } catch (...) {
    // Exceptions not derived from std::exception get only a log line, no box.
    PluginLog(3, title, u"Error: unknown exception"_s);
  }
  return failure;
}

int32_t JobInfoImpl(THandle h, uint32_t InfoType, intptr_t Info) {
  PluginLog(5, u"JobInfo Enter"_s, HandleText(h));
  const int32_t result = Guarded(u"JobInfo"_s, 0, [&]() -> int32_t {
    if (!h) {
      // Without a job, type 4 still raises the debug level, so logging can be turned up with no
      // job; every other type answers 0.
      if (InfoType == 4) RaiseDebugLevel(int(Info));
      return 0;
    }
    return Job(h)->JobInfo(InfoType, Info);
  });
  PluginLog(5, u"JobInfo Exit"_s, HandleText(h) + u", Result=%1"_s.arg(result));
  return result;
}

int32_t TextOutImpl(THandle h, const QString &text, int32_t Len, int32_t Row, int32_t Col,
                    int32_t Height, int32_t Width, const QString *font) {
  if (!h) return 0;
  return Guarded(u"TextOut"_s, 0, [&]() -> int32_t {
    // The job's true becomes the export's 0 and false becomes 1.
    return Job(h)->TextOutW(&text, Len, Row, Col, Height, Width, font) ? 0 : 1;
  });
}

int32_t StartPageImpl(THandle h) {
  PluginLog(5, u"StartPage Enter"_s, HandleText(h));
  // Errors in StartPage are logged and shown, but the export answers 0 whatever happens.
  if (h)
    Guarded(u"StartPage"_s, 0, [&] {
      Job(h)->StartPage();
      return 0;
    });
  PluginLog(5, u"StartPage Exit"_s, HandleText(h));
  return 0;
}

int32_t EndDocImpl(THandle h, uint32_t Aborted) {
  // Only the low 16 bits carry the flag.
  const bool aborted = (Aborted & 0xFFFFu) != 0;
  PluginLog(5, u"EndDoc Enter"_s, HandleText(h) + u", Aborted=%1"_s.arg(aborted ? 1 : 0));
  if (h) {
    // EndDoc and delete are guarded separately, so the job is still deleted when EndDoc throws.
    Guarded(u"EndDoc"_s, 0, [&] {
      Job(h)->EndDoc(aborted);
      return 0;
    });
    Guarded(u"EndDoc"_s, 0, [&] {
      delete Job(h);
      return 0;
    });
  }
  PluginLog(5, u"EndDoc Exit"_s, HandleText(h));
  return 0;
}

}  // namespace

int32_t JobInfoW(THandle h, uint32_t InfoType, intptr_t Info) {
  return JobInfoImpl(h, InfoType, Info);
}

int32_t JobInfo(THandle h, uint32_t InfoType, intptr_t Info) {
  return JobInfoImpl(h, InfoType, Info);
}

int32_t TextOutW(THandle h, const char16_t *Text, int32_t Row, int32_t Col, int32_t Height,
                 int32_t Width, const char16_t *FontInfo) {
  PluginLog(7, u"TextOutW"_s, HandleText(h));
  // A null Text becomes an empty string; the length passed on is the converted text's UTF-16 unit
  // count, whereas TextOutEx passes the caller's Len as given.
  const QString text = Text ? QString::fromUtf16(Text) : QString();
  const QString font = FontInfo ? QString::fromUtf16(FontInfo) : QString();
  // The font pointer is passed on only when the caller gave one; TFxpPrintJob::TextOut accepts
  // text without a font without scanning it.
  return TextOutImpl(h, text, int32_t(text.size()), Row, Col, Height, Width,
                     FontInfo ? &font : nullptr);
}

int32_t TextOutEx(THandle h, const char *Text, int32_t Len, int32_t Row, int32_t Col,
                  int32_t Height, int32_t Width, const char *FontInfo) {
  const QString text = Text ? QString::fromUtf8(Text) : QString();
  const QString font = FontInfo ? QString::fromUtf8(FontInfo) : QString();
  PluginLog(
      7, u"TextOut"_s,
      HandleText(h) +
          u", Y,X,H,W=%1,%2,%3,%4, Text=%5, Font=%6"_s.arg(Row).arg(Col).arg(Height).arg(Width).arg(
              text, font));
  return TextOutImpl(h, text, Len, Row, Col, Height, Width, FontInfo ? &font : nullptr);
}

int32_t SendPageW(THandle h, void *hMetaFile) {
  PluginLog(5, u"SendPage Enter"_s, HandleText(h));
  int32_t result = 0;
  // A null metafile is reported from the thread's last system error: out of memory gets the
  // plug-in's own text, any other code the system's text. PreparePluginUi runs first because the
  // box needs a QApplication. The answer is 1 even without a job.
  if (!hMetaFile) {
    PluginLog(5, u"invalid handle"_s, QString());
    Guarded(u"SendPage"_s, 0, [] {
      const uint32_t error = LastSystemError();
      PreparePluginUi();
      MsgBox(MB_ICONERROR,
             error == kErrorNotEnoughMemory ? LangStr(kOutOfMemory) : SystemErrorText(error));
      return 0;
    });
    result = 1;
  } else if (h) {
    result =
        Guarded(u"SendPage"_s, 1, [&]() -> int32_t { return Job(h)->SendPage(hMetaFile) ? 0 : 1; });
  }
  PluginLog(5, u"SendPage Exit"_s, HandleText(h) + u", Result=%1"_s.arg(result));
  return result;
}

int32_t TransferPage(THandle h, void *BmpStream, uint32_t Size) {
  PluginLog(5, u"TransferPage Enter"_s, HandleText(h));
  int32_t result = 0;
  if (h)
    result = Guarded(u"TransferPage"_s, 1,
                     [&]() -> int32_t { return Job(h)->TransferPage(BmpStream, Size) ? 0 : 1; });
  PluginLog(5, u"TransferPage Exit"_s, HandleText(h) + u", Result=%1"_s.arg(result));
  return result;
}

int32_t StartPageW(THandle h) {
  return StartPageImpl(h);
}

int32_t StartPage(THandle h) {
  return StartPageImpl(h);
}

int32_t EndDocW(THandle h, uint32_t Aborted) {
  return EndDocImpl(h, Aborted);
}

int32_t EndDoc(THandle h, uint32_t Aborted) {
  return EndDocImpl(h, Aborted);
}

THandle StartDocW(const char16_t *DocName, int32_t DebugLevel) {
  try {
    // The level is raised before the entry line below is logged, so that line is written at the
    // level the driver asks for.
    RaiseDebugLevel(DebugLevel);
    const QString name = DocName ? QString::fromUtf16(DocName) : QString();
    PluginLog(5, u"StartDocW Enter"_s, name);
    PreparePluginUi();
    // Each new job starts with the module name as caption; JobInfo type 3 later replaces it with
    // the printer's device name.
    MsgBoxCaption = ModuleName();
    std::unique_ptr<TFxpPrintJob> job;
    try {
      // If the constructor or StartDoc throws, a job that was constructed is cancelled and
      // destroyed, the error is shown and logged, and null tells the driver that no job exists.
      job = std::make_unique<TFxpPrintJob>(name);
      job->StartDoc();
    } catch (const std::exception &e) {
      if (job) job->CancelJob();
      job.reset();
      const QString text = ExceptionText(e);
      MsgBox(MB_ICONERROR, text);
      PluginLog(3, u"StartDocW"_s, u"Error: "_s + text);
      return nullptr;
    }
    // From here the driver owns the object through the handle; EndDocImpl deletes it.
    THandle h = job.release();
    PluginLog(5, u"StartDocW Exit"_s, HandleText(h));
    return h;
  } catch (...) {
    return nullptr;
  }
}

THandle StartDoc(const char *DocName) {
  const QString name = DocName ? QString::fromUtf8(DocName) : QString();
  // The QString lives until StartDocW returns, so the pointer into its UTF-16 buffer stays valid
  // for the whole call.
  return StartDocW(reinterpret_cast<const char16_t *>(name.utf16()), -1);
}

}  // namespace printcatch::api
