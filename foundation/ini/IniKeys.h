#pragma once
// The plain keys of the configuration layers, as one table per layer.
//
// Each entry becomes a typed getter GetX and (unless read-only) setter SetX
// of its layer class, and, for the client and user layers, the same pair on
// TQZIniFile that forwards to the active client's or the user's file. The
// tests walk the same tables (IniKeyTable) to check every default and every
// round trip. Keys with behaviour of their own (conversions, fall-backs,
// legacy keys, bit sets) are written out by hand in QZIniFile.h.
//
// KEY(Name, Type, Section, Key, Default)            one key in every context
// KEY_RO(Name, Type, Section, Key, Default)         the same, read-only
// KEY_CTX(Name, Type, Section, Key,                 contexts 1 and 3 (Prof)
//         LumoSection, LumoKey, Default)            contexts 0 and 2 (Lumo)
//
// Types: Text, Int, Bool, Scrambled (text stored through ScrambleSetting).
// Defaults are expressions, evaluated at every read (so language-dependent
// defaults follow CurrentLanguage).

// clang-format off

// System file.
#define MEROWIN_SYSTEM_KEYS(KEY, KEY_RO, KEY_CTX)                                              \
  KEY_CTX(QZHost, Text, "QuazelProf", "Host", "QuazelLumo", "QZEHost", DefaultServerHost())     \
  KEY_CTX(QZPort, Int, "QuazelProf", "Port", "QuazelLumo", "QZEPort", 10010)                   \
  KEY_CTX(QZLogMode, Int, "QuazelProf", "LogMode", "QuazelLumo", "QZELogMode", 0)              \
  KEY_CTX(QZUseSOAP, Bool, "QuazelProf", "UseSOAP", "SYSTEM", "UseSOAP", false)                \
  KEY_CTX(QZUpdateAvailable, Bool, "QuazelProf", "Update", "QuazelLumo", "Update", false)      \
  /* The most one journal archive from the server may unpack to, in MB. */                     \
  KEY_CTX(QZJournalUnpackLimit, Int, "QuazelProf", "JournalUnpackLimit", "QuazelLumo",         \
          "JournalUnpackLimit", 256)                                                            \
  KEY(ProxyServer, Text, "Proxy", "ProxyServer", QString())                                    \
  KEY(ProxyPort, Int, "Proxy", "ProxyPort", 0)                                                 \
  KEY(ProxyUsername, Scrambled, "Proxy", "ProxyUsername", QString())                           \
  KEY(ProxyPassword, Scrambled, "Proxy", "ProxyPassword", QString())                           \
  KEY_RO(OrmundSpezial, Bool, "SYSTEM", "OrmundSpezial", false)                                \
  KEY(QZEMultiHidden, Bool, "LumoNet", "MultiMandant", false)                                  \
  KEY(ServerIP, Text, "LumoNet", "ServerIP", QString())                                        \
  KEY(QZEServiceLogmode, Int, "LumoNet", "ServiceLogmode", -1)                                 \
  KEY(QZEErrorReportDelay, Int, "LumoNet", "ErrorReportDelay", 1800)

// Client file ("Mandant").
#define MEROWIN_MANDANT_KEYS(KEY, KEY_RO, KEY_CTX)                                             \
  KEY_CTX(DBVersion, Int, "QuazelProf", "DBVersion", "QuazelLumo", "DBVersion", 0)             \
  KEY(Name, Text, "ABSENDER", "Name", QString())                                               \
  KEY(Ansprech, Text, "ABSENDER", "Ansprechpartner", QString())                                \
  KEY(Telefon, Text, "ABSENDER", "Telefon", QString())                                         \
  KEY(FaxNr, Text, "ABSENDER", "FaxNr", QString())                                             \
  KEY(Country, Text, "SYSTEM", "Country", GetCountryCode())                                    \
  KEY(SofortSenden, Bool, "QuazelLumo", "SofortSenden", true)                                  \
  KEY(RxTxAtStartup, Bool, "QuazelLumo", "RxTxAtStartup", false)                               \
  KEY(AutomatischerVersand, Bool, "QuazelLumo", "AutoTransfer", false)                         \
  KEY(NoReceive, Bool, "QuazelLumo", "NoReceive", false)                                       \
  KEY(AutoArchiv, Bool, "QuazelLumo", "AutoArchiv", false)                                     \
  KEY(AutoArchivDays, Int, "QuazelLumo", "AutoArchivInterval", 30)                             \
  KEY(AutoDelete, Bool, "QuazelLumo", "AutoDelete", false)                                     \
  KEY(AutoDeleteDays, Int, "QuazelLumo", "AutoDeleteInterval", 365)                            \
  KEY(Quicksend, Bool, "QuazelLumo", "Quicksend", false)                                       \
  KEY(PrintLogo, Bool, "QuazelLumo", "PrintLogo", true)                                        \
  KEY(StayOnTop, Bool, "QuazelLumo", "StayOnTop", false)                                       \
  KEY(DisableUserFilter, Bool, "QuazelLumo", "DisableUserFilter", false)                       \
  KEY(RxSound, Bool, "Faxempfang", "Sound", true)                                              \
  KEY(RxSoundFile, Text, "Faxempfang", "SoundFile", QString())                                 \
  KEY(RxPrint, Bool, "Faxempfang", "Print", false)                                             \
  KEY(RxPrintTo, Text, "Faxempfang", "PrintTo", QString())                                     \
  KEY(RxMail, Bool, "Faxempfang", "Mail", false)                                               \
  KEY(RxMailFrom, Text, "Faxempfang", "MailFrom", QString())                                   \
  KEY(RxMailTo, Text, "Faxempfang", "MailTo", QString())                                       \
  KEY(RxMailPDF, Bool, "Faxempfang", "MailPDF", false)                                         \
  KEY(RxMailSMTP, Bool, "Faxempfang", "MailSMTP", false)                                       \
  KEY(RxMailSMTPHost, Text, "Faxempfang", "SMTPHost", QString())                               \
  KEY(RxMailSMTPUser, Text, "Faxempfang", "SMTPUser", QString())                               \
  KEY(RxMailSMTPPassword, Scrambled, "Faxempfang", "SMTPPassword", QString())                  \
  KEY(RxExecute, Bool, "Faxempfang", "Execute", false)                                         \
  KEY(RxProgram, Text, "Faxempfang", "Program", QString())                                     \
  KEY(RxPDFCreate, Bool, "Faxempfang", "PDFCreate", false)                                     \
  KEY(RxPDFDestination, Text, "Faxempfang", "PDFDestination", QString())                       \
  KEY(FaxFaxToPrefix, Text, "Vinko", "PrefixFaxNr", LangStr(kFaxToPrefixDefault))              \
  KEY(FaxFaxToSuffix, Text, "Vinko", "SuffixFaxNr", QStringLiteral(">"))                       \
  KEY(FaxSubjectPrefix, Text, "Vinko", "PrefixBetreff", LangStr(kSubjectPrefixDefault))        \
  KEY(FaxSubjectSuffix, Text, "Vinko", "SuffixBetreff", QStringLiteral(">"))                   \
  KEY(FormularPrefix, Text, "Vinko", "PrefixFormular", LangStr(kFormularPrefixDefault))        \
  KEY(FormularSuffix, Text, "Vinko", "SuffixFormular", QStringLiteral(">"))                    \
  KEY(LogoFile, Text, "Vinko", "Logofile", QString())                                          \
  KEY(LetterSubjectPrefix, Text, "Kelpo", "SubjectPrefix", LangStr(kSubjectPrefixDefault))     \
  KEY(LetterSubjectSuffix, Text, "Kelpo", "SubjectSuffix", QStringLiteral(">"))                \
  KEY(LetterForceBW, Bool, "Kelpo", "ForceBW", false)                                          \
  KEY(KelpoTokens, Text, "Kelpo", "Tokens", QString())                                         \
  KEY(InvoiceForceBW, Bool, "Dorrel", "ForceBW", false)                                        \
  KEY(InvoicePDFA, Bool, "Dorrel", "PDFA", false)                                              \
  KEY(InvoiceMailToPrefix, Text, "Dorrel", "MailToPrefix", QStringLiteral("{"))                \
  KEY(InvoiceMailToSuffix, Text, "Dorrel", "MailToSuffix", QStringLiteral("}"))                \
  KEY(InvoiceSubjectPrefix, Text, "Dorrel", "SubjectPrefix", LangStr(kSubjectPrefixDefault))   \
  KEY(InvoiceSubjectSuffix, Text, "Dorrel", "SubjectSuffix", QStringLiteral(">"))              \
  KEY(InvoiceFormMode, Int, "Dorrel", "FormMode", 0)                                           \
  KEY(InvoiceFormName, Text, "Dorrel", "FormName", QString())                                  \
  KEY(SendPaperInvoice, Bool, "Dorrel", "SendPaperInvoice", true)                              \
  KEY(PrintPaperInvoice, Bool, "Dorrel", "PrintPaperInvoice", false)                           \
  KEY(PaperInvoicePrinter, Text, "Dorrel", "PaperInvoicePrinter", QString())                   \
  KEY(PrintPaperInvoiceTwice, Bool, "Dorrel", "PrintPaperInvoiceTwice", false)                 \
  KEY(PrintPaperInvoiceNoForm, Bool, "Dorrel", "PrintPaperInvoiceNoForm", false)               \
  KEY(PrinteMailInvoice, Bool, "Dorrel", "PrinteMailInvoice", false)                           \
  KEY(eMailInvoicePrinter, Text, "Dorrel", "eMailInvoicePrinter", QString())                   \
  KEY(InvoiceMail, Text, "Dorrel", "Mail", QString())                                          \
  KEY(eMailInvoiceWithCC, Bool, "Dorrel", "eMailInvoiceWithCC", false)                         \
  KEY(eMailInvoiceCC, Text, "Dorrel", "eMailInvoiceCC", QString())                             \
  KEY(CorvashForceBW, Bool, "Corvash", "ForceBW", false)                                       \
  KEY(PDFPrintMode, Int, "PDFPrinter", "PrintMode", 0)                                         \
  KEY(PDFPDFA, Bool, "PDFPrinter", "PDFA", false)                                              \
  KEY(PDFMailToPrefix, Text, "PDFPrinter", "MailToPrefix", QStringLiteral("{"))                \
  KEY(PDFMailToSuffix, Text, "PDFPrinter", "MailToSuffix", QStringLiteral("}"))                \
  KEY(PDFSubjectPrefix, Text, "PDFPrinter", "SubjectPrefix", LangStr(kSubjectPrefixDefault))   \
  KEY(PDFSubjectSuffix, Text, "PDFPrinter", "SubjectSuffix", QStringLiteral(">"))              \
  KEY(PDFSaveDir, Text, "PDFPrinter", "SaveDir", QString())

// User file.
#define MEROWIN_USER_KEYS(KEY, KEY_RO, KEY_CTX)                                                \
  KEY(LetterPreview, Bool, "Kelpo", "Preview", true)                                           \
  KEY(LetterShowJournal, Bool, "Kelpo", "ShowJournal", true)                                   \
  KEY(LetterSubjectWarning, Bool, "Kelpo", "SubjectWarning", true)                             \
  KEY(LetterPositionWarning, Bool, "Kelpo", "PositionWarning", true)                           \
  KEY(FaxPreview, Bool, "Vinko", "FaxPreview", true)                                           \
  KEY(FaxShowJournal, Bool, "Vinko", "ShowJournal", true)                                      \
  KEY(FaxHeader, Text, "Vinko", "FaxHeader", QString())                                        \
  KEY(StationId, Text, "Vinko", "StationId", QString())                                        \
  KEY(CallerId, Text, "Vinko", "CallerId", QString())                                          \
  KEY(FaxprinterPreview, Bool, "Faxprinter", "Preview", true)                                  \
  KEY(CorvashPreview, Bool, "Corvash", "Preview", true)                                        \
  KEY(PDFPreview, Bool, "PDFPrinter", "Preview", true)                                         \
  KEY(InvoicePreview, Bool, "Dorrel", "Preview", true)                                         \
  KEY(InvoiceShowJournal, Bool, "Dorrel", "ShowJournal", true)                                 \
  KEY(InvoiceSubjectWarning, Bool, "Dorrel", "SubjectWarning", true)                           \
  KEY(InvoicePositionWarning, Bool, "Dorrel", "PositionWarning", true)                         \
  KEY(LastInvoiceForm, Text, "Dorrel", "LastForm", QString())                                  \
  KEY(NoUpdateMessage, Bool, "QuazelLumo", "NoUpdateMessage", false)                           \
  KEY(UserMailAddress, Text, "QuazelLumo", "MailAddress", QString())                           \
  KEY(Kostenstelle, Text, "QuazelLumo", "Kostenstelle", QString())                             \
  KEY(UseOutlook, Bool, "QuazelLumo", "UseOutlook", false)                                     \
  KEY(ImportOnStart, Bool, "QuazelLumo", "ImportOnStart", true)                                \
  KEY(JournalView, Int, "QuazelLumo", "JournalView", 0)                                        \
  KEY(JournalDayNodes, Bool, "QuazelLumo", "DayNodes", false)                                  \
  KEY(DisablePopups, Bool, "QuazelLumo", "DisablePopups", false)                               \
  KEY(MdKdNr, Text, "QuazelLumo", "MdKdNr", QString())                                         \
  KEY(NoSentToServerMessage, Bool, "LumoNet", "NoSentToServerMessage", false)                  \
  KEY(LastUsedMandant, Int, "HistoryMisc", "letzter Mandant", 0)                               \
  KEY(LastGroup, Text, "HistoryMisc", "EditGroup", QString())                                  \
  KEY(LastTarif, Int, "HistoryMisc", "Tarif", 0)                                               \
  KEY(LastWiederholung, Bool, "HistoryMisc", "Wiederholung", false)                            \
  KEY(LastHeader, Bool, "HistoryMisc", "FaxHeader", true)                                      \
  KEY(LastSonderanweisung, Int, "HistoryMisc", "Sonderanweisung", 0)                           \
  KEY(LastJobTitel, Text, "HistoryMisc", "LastJobtitel", QString())                            \
  KEY(LastDupletten, Bool, "HistoryMisc", "LastDupletten", true)                               \
  KEY(LastWithSMSAbsender, Bool, "HistoryMisc", "LastSMSOriginator", true)                     \
  KEY(LastMailHTML, Bool, "HistoryMisc", "LastMailHTML", true)                                 \
  KEY(LastFormular, Text, "HistoryMisc", "LastFormular", QString())                            \
  KEY(LastAdrSelect, Text, "HistoryMisc", "LastAdrSelect", QString())                          \
  KEY(LastTemplateDir, Text, "HistoryMisc", "LastTemplateDir", QString())                      \
  KEY(LastLetter, Text, "HistoryMisc", "LastLetter", QString())                                \
  KEY(LastImportDir, Text, "HistoryMisc", "LastImportDir", QString())                          \
  KEY(LastOpenDir, Text, "HistoryMisc", "LastOpenDir", QString())                              \
  KEY(LastBackupDir, Text, "HistoryMisc", "LastBackupDir", QString())                          \
  KEY(DocCtrlDEBUG, Int, "DocCtrl", "Debug", 0)                                                \
  KEY(DocCtrlPacketSize, Int, "DocCtrl", "PacketSize", 100)                                    \
  KEY(ForceMandant, Int, "DocCtrl", "ForceMandant", 0)

// clang-format on

// The C++ type of each key type.
using IniType_Text = QString;
using IniType_Int = int;
using IniType_Bool = bool;
using IniType_Scrambled = QString;
