/* A stand-in for the client library with the 40 exports, for the tests of
 * the binding only (loading, binding by name, a missing export, the order of
 * a session's calls). Built once whole and once without QZAuftragFreigeben
 * (FAKE_WITHOUT_FREIGEBEN). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

typedef void *QZHandle;
typedef void (*TAsyncCommandProc)(const char *, const char *, intptr_t);

/* The address of this int is the handle that both CreateQZClient and InitQZClient return, so every
   handle a test gets compares equal; the int's value is never read or written. */
static int session;

/* The session's calls, one name a line, appended to the file named by
 * MEROWIN_FAKE_CLIENT_CALLS when it is set. */
static void Record(const char *name) {
  /* The variable is read on each call, so a test can set or change the target file between calls
     without reloading the library; an unset or empty value turns recording off. */
  const char *path = getenv("MEROWIN_FAKE_CLIENT_CALLS");
  FILE *f;
  if (!path || !*path) return;
  /* Opening in append mode and closing after each line keeps the earlier names and writes each one
     out at once, so the file lists the calls in the order they were made. */
  f = fopen(path, "a");
  if (!f) return;
  fprintf(f, "%s\n", name);
  fclose(f);
}

/* Copies text into Buf as the library does: at most MaxLen bytes, then NUL. */
static void CopyOut(const char *text, char *Buf, int32_t MaxLen) {
  size_t n = strlen(text);
  /* A negative MaxLen is treated as 0, so Buf then gets only the terminator. Buf must hold MaxLen
     + 1 bytes: "Error 42" with MaxLen 4 copies "Erro" and writes the NUL at Buf[4]. */
  if (MaxLen < 0) MaxLen = 0;
  if (n > (size_t)MaxLen) n = (size_t)MaxLen;
  memcpy(Buf, text, n);
  Buf[n] = 0;
}

/* This handle is the same pointer InitQZClient returns, and DestroyQZClient ignores it. */
EXPORT QZHandle CreateQZClient(void) {
  return &session;
}
EXPORT QZHandle InitQZClient(const char *LogFile, uint32_t LogMode, uint8_t ShowStatus,
                             const char *ProductCode, int32_t Version, int32_t Language,
                             int32_t Timeout) {
  (void)LogFile;
  (void)LogMode;
  (void)ShowStatus;
  (void)ProductCode;
  (void)Version;
  (void)Language;
  (void)Timeout;
  return &session;
}
EXPORT void DoneQZClient(QZHandle h) {
  (void)h;
  /* Record is called only by DoneQZClient, QZGetErrorMsg, QZConnect, QZDisconnect, QZLogin and
     QZLogout, so the calls file holds the session's order of just these six. */
  Record("DoneQZClient");
}
EXPORT void DestroyQZClient(QZHandle h) {
  (void)h;
}
EXPORT void InitProxy(QZHandle h, int32_t v, const char *s, int32_t p, const char *u,
                      const char *w) {
  (void)h;
  (void)v;
  (void)s;
  (void)p;
  (void)u;
  (void)w;
}
/* Code 999 gives a text of 2000 "x"; code 77 a text with umlauts; others "Error <code>". */
EXPORT void QZGetErrorMsg(QZHandle h, int32_t Code, char *Buf, int32_t MaxLen) {
  /* The buffer is static, 2000 bytes for the longest text plus one for its terminator, and each
     call overwrites it. */
  static char text[2001];
  (void)h;
  Record("QZGetErrorMsg");
  if (Code == 999) {
    /* The 2000-byte text is longer than a caller's buffer is likely to be, so CopyOut's cut at
       MaxLen is what the caller receives. */
    memset(text, 'x', 2000);
    text[2000] = 0;
  } else if (Code == 77) {
    snprintf(text, sizeof text,
             "Gr\xc3\xbc\xc3\x9f"
             "e \xe2\x82\xac");
  } else {
    /* For example, code 42 gives "Error 42". */
    snprintf(text, sizeof text, "Error %d", (int)Code);
  }
  CopyOut(text, Buf, MaxLen);
}
EXPORT int32_t QZConnect(QZHandle h, const char *Host, int32_t Port) {
  (void)h;
  (void)Port;
  Record("QZConnect");
  /* Only the host name "refuse" fails, with 500; a null host or any other name connects with 0. */
  return Host && strcmp(Host, "refuse") == 0 ? 500 : 0;
}
EXPORT void QZDisconnect(QZHandle h) {
  (void)h;
  Record("QZDisconnect");
}
EXPORT void QZAsyncConfig(QZHandle h, const char *a, int32_t b, const char *c, const char *d,
                          TAsyncCommandProc e, intptr_t f) {
  (void)h;
  (void)a;
  (void)b;
  (void)c;
  (void)d;
  (void)e;
  (void)f;
}
EXPORT void QZAbortConnection(QZHandle h) {
  (void)h;
}
EXPORT int32_t QZAborted(QZHandle h) {
  (void)h;
  /* The result is always 0, so a caller that polls for an abort never sees one from this library. */
  return 0;
}
/* The account "refused" is refused with code 401 (the server's answer to
 * a wrong password); every other one is let in. */
EXPORT int32_t QZLogin(QZHandle h, const char *UserId, const char *Password) {
  (void)h;
  (void)Password;
  Record("QZLogin");
  /* A null UserId is let in like any other name other than "refused". */
  return UserId && strcmp(UserId, "refused") == 0 ? 401 : 0;
}
EXPORT void QZLogout(QZHandle h) {
  (void)h;
  Record("QZLogout");
}
/* A key with a character outside ASCII, in UTF-8. */
EXPORT int32_t QZGetAccessKey(QZHandle h, char *Buf, int32_t MaxLen) {
  (void)h;
  CopyOut("\xc3\xa4-key", Buf, MaxLen);
  return 0;
}
EXPORT int32_t QZRequestUserData(QZHandle h, char *Buf, int32_t MaxLen) {
  (void)h;
  /* The user data is two KEY=value lines joined by CR LF, so a caller that splits the text on line
     breaks gets two entries. */
  CopyOut("NAME=Fake\r\nCITY=Stadt", Buf, MaxLen);
  return 0;
}
EXPORT int32_t QZChangePassword(QZHandle h, const char *p) {
  (void)h;
  (void)p;
  return 0;
}
EXPORT int32_t QZRequestPassword(QZHandle h, const char *u) {
  (void)h;
  (void)u;
  return 0;
}
EXPORT int32_t QZSendFaxDoc(QZHandle h, int32_t m, const char *f) {
  (void)h;
  (void)m;
  (void)f;
  return 0;
}
EXPORT int32_t QZSendFaxJob(QZHandle h, const char *d, uint32_t *id) {
  (void)h;
  (void)d;
  (void)id;
  return 0;
}
EXPORT int32_t QZSendBriefDoc(QZHandle h, int32_t m, const char *f) {
  (void)h;
  (void)m;
  (void)f;
  return 0;
}
EXPORT int32_t QZSendBriefRcpt(QZHandle h, const char *r, uint32_t *id) {
  (void)h;
  (void)r;
  (void)id;
  return 0;
}
EXPORT int32_t QZSendBriefJob(QZHandle h, const char *d, uint32_t *id) {
  (void)h;
  (void)d;
  (void)id;
  return 0;
}
EXPORT int32_t QZSendInvoiceDoc(QZHandle h, int32_t m, const char *f) {
  (void)h;
  (void)m;
  (void)f;
  return 0;
}
EXPORT int32_t QZSendInvoiceJob(QZHandle h, const char *d, uint32_t *id) {
  (void)h;
  (void)d;
  (void)id;
  return 0;
}
EXPORT int32_t QZSendInvoiceBody(QZHandle h, const char *f) {
  (void)h;
  (void)f;
  return 0;
}
EXPORT int32_t QZSendSMSText(QZHandle h, const char *f) {
  (void)h;
  (void)f;
  return 0;
}
EXPORT int32_t QZSendSMSJob(QZHandle h, const char *d, uint32_t *id) {
  (void)h;
  (void)d;
  (void)id;
  return 0;
}
EXPORT int32_t QZGetJobStatus(QZHandle h, const char *m, int32_t *s, char *a, int32_t al, char *b,
                              int32_t bl) {
  (void)h;
  (void)m;
  (void)s;
  /* Both text outputs come back empty, and the status pointer s is left as the caller set it. */
  CopyOut("", a, al);
  CopyOut("", b, bl);
  return 0;
}
EXPORT int32_t QZJobStorno(QZHandle h, const char *m) {
  (void)h;
  (void)m;
  return 0;
}
EXPORT int32_t QZRequestFaxMsgCount(QZHandle h, int32_t *c, int32_t *s) {
  (void)h;
  *c = 0;
  *s = 0;
  return 0;
}
EXPORT int32_t QZRetrieveFaxMsg(QZHandle h, int32_t m, const char *f, int32_t *d, int32_t *p,
                                char *a, int32_t al, char *b, int32_t bl, char *c, int32_t cl) {
  (void)h;
  (void)m;
  (void)f;
  (void)d;
  (void)p;
  CopyOut("", a, al);
  CopyOut("", b, bl);
  CopyOut("", c, cl);
  return 0;
}
EXPORT int32_t QZDeleteFaxMsg(QZHandle h, int32_t m) {
  (void)h;
  (void)m;
  return 0;
}
EXPORT int32_t QZCheckForUpdate(QZHandle h, const char *p, const char *d, int32_t *u) {
  (void)h;
  (void)p;
  (void)d;
  *u = 0;
  return 0;
}
EXPORT int32_t QZGetUpdateFile(QZHandle h, const char *p, const char *d, const char *f) {
  (void)h;
  (void)p;
  (void)d;
  (void)f;
  return 0;
}
EXPORT int32_t QZGetNews(QZHandle h, char *Buf, int32_t MaxLen) {
  (void)h;
  CopyOut("", Buf, MaxLen);
  return 0;
}
EXPORT int32_t QZGetPopupNews(QZHandle h, char *a, int32_t al, char *b, int32_t bl, int32_t *d) {
  (void)h;
  CopyOut("", a, al);
  CopyOut("", b, bl);
  *d = -1;
  return 0;
}
/* The job number is the job parameter text itself, to test the output path. */
EXPORT int32_t QZAuftragNew(QZHandle h, const char *JobParams, const char *JobData, char *Buf,
                            int32_t MaxLen, int32_t *JobStatus) {
  (void)h;
  (void)JobData;
  /* A null JobParams gives an empty job number. A long parameter text is cut at MaxLen like any
     other output. The status written back is always 1. */
  CopyOut(JobParams ? JobParams : "", Buf, MaxLen);
  *JobStatus = 1;
  return 0;
}
EXPORT int32_t QZAuftragStornieren(QZHandle h, const char *n, int32_t *s) {
  (void)h;
  (void)n;
  *s = 2;
  return 0;
}
#ifndef FAKE_WITHOUT_FREIGEBEN
EXPORT int32_t QZAuftragFreigeben(QZHandle h, const char *n) {
  (void)h;
  (void)n;
  return 0;
}
#endif
EXPORT int32_t QZAuftragRequest(QZHandle h, const char *n, const char *k, const char *d, char *Buf,
                                int32_t MaxLen) {
  (void)h;
  (void)k;
  (void)d;
  /* The reply is the requested job number n itself, or empty when n is null; the other two inputs
     are ignored. */
  CopyOut(n ? n : "", Buf, MaxLen);
  return 0;
}
