#pragma once
// Result codes of the client library and their texts in the three interface
// languages, plus the status captions that the operations show and log.
#include <array>

#include <QString>
#include <QStringList>

#include "foundation/Language.h"

constexpr int ClientMessageCount = 58;
// Rows in German, English, Spanish; an empty cell falls back to English, then German.
extern const std::array<TLangText, ClientMessageCount> ClientMessages;

// Result codes that the library itself produces (the server's own codes
// 400..490 and the transport code 500 pass through unchanged).
enum TClientResult : int {
  crOK = 0,
  crTimeout = 1,
  crConnectError = 2,
  crAborted = 3,
  crFailure = 4,
  crAuthPending = 5,
  crSingleSendRefused = 6,
  crNoData = 7,
  crNotAuthorized = 8,
  crNoJournal = 12,
  crMailBodyMissing = 18,
  crAttachmentMissing = 19,
  crNotCancelled = 21,
  crUnexpectedResponse = 400,
  crTransport = 500,
};

// Row numbers of the status captions.
enum TClientCaption : int {
  capConnect = 25,
  capLogin = 26,
  capLogout = 27,
  capGetAccessKey = 28,
  capSendFaxDoc = 31,
  capSendSMSText = 32,
  capGetJobStatus = 35,
  capJobStorno = 36,
  capRequestFaxMsgCount = 37,
  capRetrieveFaxMsg = 38,
  capGetUpdateFile = 40,
  capSendBriefDoc = 41,
  capGetNews = 43,
  capAuftragNew = 44,
  capAuftragStornieren = 45,
  capAuftragFreigeben = 46,
  capAuftragRequest = 47,
  capAuftragProtokoll = 48,
  capCompareFiles = 49,
  capRequestUserData = 50,
  capManualAbort = 51,
  capChangePassword = 52,
  capRequestPassword = 53,
  capSendInvoice = 54,
};

// Text of a row in the given language (1 German, 2 English, 3 Spanish; any
// other value reads English), or in the current language. Out-of-range rows
// give the empty text.
QString ClientMessageText(int row, int language);
QString ClientMessageText(int row);

// Puts the arguments, in order, in place of the "%d" and "%s" markers of the
// pattern ("%%" stands for "%"). Arguments are inserted as they are and never
// read as patterns themselves.
QString FormatClientText(const QString &pattern, const QStringList &args);

// The message for a result code with the detail text of the last failure,
// in the current language or in the given one.
QString GetClientMessage(int code, const QString &detail);
QString GetClientMessage(int code, const QString &detail, int language);
