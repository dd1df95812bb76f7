// A control library for the driver's tests: records every call it gets,
// one line each, in the file MEROWIN_FAKECTRL_LOG names, and answers as the
// FAKECTRL_* variables ask. Built in three forms: both entry point forms,
// the 8-bit forms only, and one without any form of the page entry.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ddi/Ddi.h"
#include "platform/ddi/Utf16Text.h"

// Gives each entry point C linkage and default visibility, so the library exports it under its
// plain name even when the build hides other symbols.
#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {

// Only its address is used here: Start hands out &g_job as the one job handle, and Ok compares
// every handle passed back against it, logging "ok" or "bad".
int g_job = 0;
// Pages since the last Start, counted before each page is handled, so the first page of a job is
// 1; it numbers the saved files and is compared with FAKECTRL_ABORT_PAGE.
int g_pages = 0;

// Opens, appends and closes the log for each line, so every line is written out by the time the
// call returns; without the variable nothing is logged.
void Log(const std::string &line) {
  const char *path = std::getenv("MEROWIN_FAKECTRL_LOG");
  if (!path) return;
  if (FILE *f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

// An unset variable reads as 0, and atoi also gives 0 for text that is no number, so absent, empty
// and "0" all mean off.
int EnvInt(const char *name) {
  const char *v = std::getenv(name);
  return v ? std::atoi(v) : 0;
}

// Counts UTF-16 units up to the terminating zero and converts them; a null pointer logs as
// "(null)" so the line keeps its shape. Builds with only the 8-bit forms never call it.
[[maybe_unused]] std::string U8(const char16_t *s) {
  if (!s) return "(null)";
  size_t n = 0;
  while (s[n]) ++n;
  return Utf16ToUtf8(s, n);
}

const char *Ok(void *job) {
  return job == &g_job ? "ok" : "bad";
}

// Resets the page count so FAKECTRL_ABORT_PAGE counts from each job's first page; logs "form name
// debug". A nonzero FAKECTRL_NOHANDLE answers null, as a failed start would.
void *Start(const std::string &form, const std::string &name, int32_t debug) {
  g_pages = 0;
  Log(form + " " + name + " " + std::to_string(debug));
  return EnvInt("FAKECTRL_NOHANDLE") ? nullptr : &g_job;
}

// For type 3 with a non-null value, Info is read as a DEVMODEW pointer, and its dmColor and
// dmYResolution are logged in place of the address; other types log the raw integer. Only type 5
// answers nonzero, with FAKECTRL_OUTLINE.
int32_t Info(const char *form, void *job, uint32_t type, intptr_t info) {
  std::string line = std::string(form) + " " + Ok(job) + " " + std::to_string(type);
  if (type == 3 && info) {
    const auto *dm = reinterpret_cast<const DEVMODEW *>(info);
    line += " color=" + std::to_string(dm->dmColor) + " y=" + std::to_string(dm->dmYResolution);
  } else {
    line += " " + std::to_string(info);
  }
  Log(line);
  return type == 5 ? EnvInt("FAKECTRL_OUTLINE") : 0;
}

[[maybe_unused]] int32_t Page(const char *form, void *job, HENHMETAFILE mf) {
  ++g_pages;
  // The first call, with a null buffer, gives the size; the second call fills a string of exactly
  // that size.
  const UINT size = GetEnhMetaFileBits(mf, 0, nullptr);
  std::string bytes(size, '\0');
  GetEnhMetaFileBits(mf, size, reinterpret_cast<BYTE *>(bytes.data()));
  // An EMF header record has at least 88 bytes and carries the " EMF" signature at byte 40;
  // anything shorter or without it logs "no-emf".
  const bool emf = size >= 88 && std::memcmp(bytes.data() + 40, " EMF", 4) == 0;
  Log(std::string(form) + " " + Ok(job) + " " + (emf ? "emf" : "no-emf"));
  // With FAKECTRL_SAVE naming a folder, pages are written there as page-1.emf, page-2.emf and so
  // on; a file that cannot be opened is skipped without a log line.
  if (const char *dir = std::getenv("FAKECTRL_SAVE")) {
    const std::string path = std::string(dir) + "/page-" + std::to_string(g_pages) + ".emf";
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  }
  // With FAKECTRL_HASH set, a line with the page's byte count and hash lets a test compare page
  // contents without saving them.
  if (EnvInt("FAKECTRL_HASH")) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a over the page
    for (char c : bytes) h = (h ^ uint8_t(c)) * 1099511628211ull;
    Log("page " + std::to_string(size) + " " + std::to_string(h));
  }
  // Answers 1 only for the page whose number equals FAKECTRL_ABORT_PAGE; since g_pages is at least
  // 1 here, the unset value 0 never matches.
  return g_pages == EnvInt("FAKECTRL_ABORT_PAGE") ? 1 : 0;
}

int32_t Text(const std::string &line, const std::string &text) {
  Log(line);
  const char *take = std::getenv("FAKECTRL_TAKE");
  // The *take test keeps an empty FAKECTRL_TAKE from matching everything, since find("") succeeds
  // on any text; for example, "abc" takes "xabcx" and answers 1.
  return take && *take && text.find(take) != std::string::npos ? 1 : 0;
}

}  // namespace

#ifdef FAKECTRL_WIDE
FAKE_API void *StartDocW(const char16_t *name, int32_t debug) {
  return Start("StartDocW", U8(name), debug);
}
FAKE_API int32_t EndDocW(void *job, int32_t aborted) {
  Log(std::string("EndDocW ") + Ok(job) + " " + std::to_string(aborted));
  return 0;
}
FAKE_API int32_t StartPageW(void *job) {
  Log(std::string("StartPageW ") + Ok(job));
  return 0;
}
#ifndef FAKECTRL_NO_PAGE
FAKE_API int32_t SendPageW(void *job, HENHMETAFILE mf) {
  return Page("SendPageW", job, mf);
}
#endif
// Logs the text and the font in brackets, with row,col,height,width between them; the converted
// text is also what FAKECTRL_TAKE is matched against.
FAKE_API int32_t TextOutW(void *job, const char16_t *text, int32_t row, int32_t col, int32_t height,
                          int32_t width, const char16_t *font) {
  const std::string t = U8(text);
  return Text(std::string("TextOutW ") + Ok(job) + " [" + t + "] " + std::to_string(row) + "," +
                  std::to_string(col) + "," + std::to_string(height) + "," + std::to_string(width) +
                  " [" + U8(font) + "]",
              t);
}
FAKE_API int32_t JobInfoW(void *job, uint32_t type, intptr_t info) {
  return Info("JobInfoW", job, type, info);
}
#endif

#ifdef FAKECTRL_ANSI
FAKE_API void *StartDoc32(const char *name, int32_t debug) {
  return Start("StartDoc32", name ? name : "(null)", debug);
}
// Unlike the wide form, EndDoc32 takes a third string argument, which is logged in brackets.
FAKE_API int32_t EndDoc32(void *job, int32_t aborted, const char *third) {
  Log(std::string("EndDoc32 ") + Ok(job) + " " + std::to_string(aborted) + " [" +
      (third ? third : "(null)") + "]");
  return 0;
}
FAKE_API int32_t StartPage32(void *job) {
  Log(std::string("StartPage32 ") + Ok(job));
  return 0;
}
#ifndef FAKECTRL_NO_PAGE
// Logs the third argument on a line of its own before the page line that Page writes.
FAKE_API int32_t TransferPage32(void *job, HENHMETAFILE mf, uint32_t third) {
  Log("TransferPage32 third=" + std::to_string(third));
  return Page("TransferPage32", job, mf);
}
#endif
// Besides the fields of the wide form, logs the caller's byte count; a null text logs, and is
// matched, as "(null)".
FAKE_API int32_t TextOutEx32(void *job, const char *text, int32_t bytes, int32_t row, int32_t col,
                             int32_t height, int32_t width, const char *font) {
  const std::string t = text ? text : "(null)";
  return Text(std::string("TextOutEx32 ") + Ok(job) + " [" + t + "] " + std::to_string(bytes) +
                  " " + std::to_string(row) + "," + std::to_string(col) + "," +
                  std::to_string(height) + "," + std::to_string(width) + " [" +
                  (font ? font : "(null)") + "]",
              t);
}
FAKE_API int32_t JobInfo32(void *job, uint32_t type, intptr_t info) {
  return Info("JobInfo32", job, type, info);
}
#endif
