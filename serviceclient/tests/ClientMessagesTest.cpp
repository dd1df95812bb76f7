/*
 * Tests the client's message texts. GetClientMessage turns a result code plus detail into text in
 * language 1 (German), 2 (English) or 3 (Spanish), or in CurrentLanguage when no language is
 * given. ClientMessageText looks up a row, with fallbacks for empty cells. FormatClientText fills
 * a caption's markers. The table-driven cases show where the detail goes for each code, which
 * codes yield empty text, and the generic form for codes without their own text.
 */
#include "serviceclient/ClientMessages.h"

#include <gtest/gtest.h>

namespace {

// One expectation: result code, detail text, language number and the exact text expected.
struct MessageCase {
  int code;
  const char *detail;
  int language;
  const char16_t *expected;
};

const MessageCase kCases[] = {
    {0, "", 1, u"OK"},
    {0, "x", 2, u"OK"},  // empty English and Spanish cells fall back to German
    {0, "", 3, u"OK"},
    {1, "", 1, u"Zeitüberschreitung beim Warten auf Serverantwort"},
    {1, "", 2, u"Timeout while waiting for server response"},
    {2, "host down", 3, u"Error en la conexión a Internet\r\n(host down)"},
    {3, "", 2, u"Connection aborted by user"},
    {4, "", 1, u"Verbindungsabbruch durch den Server"},
    {5, "", 3, u"Su autorización está siendo comprobada. Por favor inténtelo de nuevo más tarde"},
    {6, "detail", 2, u""},
    {7, "detail", 1, u""},
    {7, "detail", 2, u""},
    {7, "detail", 3, u""},
    {8, "", 2, u""},
    {12, "", 2, u""},
    {14, "", 2, u""},
    {15, "", 3, u""},
    {18, "/tmp/body.html", 1, u"Mailbody nicht gefunden:\r\n/tmp/body.html"},
    {19, "a.pdf", 3, u"Archivo invalido:\r\na.pdf"},
    {400, "", 1, u"unerwartete Antwort des Servers."},
    {400, "bad xml", 2, u"Unexpected server response\r\rbad xml"},
    {401, "", 2, u"Invalid command"},
    {402, "", 1, u"Server überlastet"},
    {403, "", 3, u"Parámetro inválido"},
    {404, "", 2, u"Not authorized"},
    {405, "", 2, u"Timeout while waiting fot client data"},
    {406, "", 1, u"unbekannte BenutzerId"},
    {410, "", 2, u"Acces denied.\r\nCheck your user-id and password"},
    {411, "", 3, u"No autorizado\r\nCuenta bloqueada."},
    {412, "", 1,
     u"Ihre Autorisierungsdaten werden überprüft, bitte versuchen Sie es später noch einmal."},
    {414, "", 2, u"invalid version"},
    {420, "", 3, u"Datos inválidos"},
    {430, "", 1, u"Datenübertragungsfehler"},
    {440, "", 2, u"Unknown document"},
    {450, "", 3, u"Mensaje-id inválido"},
    {490, "", 2, u"Error reading GEO-cities"},
    {500, "", 2, u""},
    {500, "Could not resolve host", 1, u"Could not resolve host"},
    {201, "old failure", 2, u"Error #201\r\nold failure"},
    {999, "", 1, u"Fehler #999\r\n"},
    {432, "x", 3, u"Error #432\r\nx"},
    {-1, "", 2, u"Error #-1\r\n"},
    {21, "", 2, u"Error #21\r\n"},
};

TEST(ClientMessages, CodesInEveryLanguage) {
  for (const MessageCase &c : kCases) {
    // Streaming code and language identifies the failing row, since every case runs in one test.
    EXPECT_EQ(GetClientMessage(c.code, QString::fromUtf8(c.detail), c.language),
              QString::fromUtf16(c.expected))
        << "code " << c.code << " language " << c.language;
  }
}

// The detail is inserted literally: "%" sequences are never expanded, and nothing is read from
// arguments that do not exist.
TEST(ClientMessages, DetailIsNeverReadAsPattern) {
  // A detail holding format markers comes out as it is.
  EXPECT_EQ(GetClientMessage(999, "100%s %d %n", 2), u"Error #999\r\n100%s %d %n");
  EXPECT_EQ(GetClientMessage(2, "%s%s%s", 2), u"Internet connection error\r\n(%s%s%s)");
  EXPECT_EQ(GetClientMessage(400, "%d", 1), u"unerwartete Antwort des Servers.\r\r%d");
}

TEST(ClientMessages, RowsFallBackToEnglishThenGerman) {
  // The Spanish cell of this row is empty, so the English text is returned.
  EXPECT_EQ(ClientMessageText(capGetAccessKey, 3), u"create Accesskey");
  EXPECT_EQ(ClientMessageText(capGetAccessKey, 1), u"Accesskey erzeugen");
  EXPECT_EQ(ClientMessageText(0, 2), u"OK");
  // Row 58 and row -1 give empty text. Because the next test requires text in every row below
  // ClientMessageCount, 58 lies outside the table.
  EXPECT_EQ(ClientMessageText(58, 1), u"");
  EXPECT_EQ(ClientMessageText(-1, 1), u"");
}

TEST(ClientMessages, EveryRowHasGermanText) {
  for (int row = 0; row < ClientMessageCount; ++row) {
    // The fallbacks ensure each language finds text in every row.
    for (int language = 1; language <= 3; ++language)
      EXPECT_FALSE(ClientMessageText(row, language).isEmpty()) << row;
  }
}

TEST(ClientMessages, CaptionWithTwoNumbers) {
  // The "%s" markers are filled in order with the given values.
  EXPECT_EQ(FormatClientText(ClientMessageText(capRetrieveFaxMsg, 1), {"2", "5"}),
            u"eingegangenes Fax abholen:\r\nempfange 2 von 5");
  // The job-status caption takes the job number but its text has no marker for it.
  EXPECT_EQ(FormatClientText(ClientMessageText(capAuftragRequest, 2), {"12345"}),
            u"Get task status");
  // "%%" becomes a single "%".
  EXPECT_EQ(FormatClientText("100%% %s", {"done"}), u"100% done");
}

}  // namespace

namespace {

// The overloads without a language read the global CurrentLanguage. It is saved and restored
// because other tests share it.
TEST(ClientMessages, CurrentLanguageChoosesTheText) {
  const std::int32_t saved = CurrentLanguage;
  CurrentLanguage = kLangSpanish;
  EXPECT_EQ(GetClientMessage(3, ""), u"Conexión cancelada por el usuario");
  EXPECT_EQ(GetClientMessage(0, ""), u"OK");
  EXPECT_EQ(ClientMessageText(capGetAccessKey), u"create Accesskey");
  CurrentLanguage = kLangGerman;
  EXPECT_EQ(GetClientMessage(440, "x"), u"unbekanntes Dokument");
  CurrentLanguage = saved;
}

}  // namespace
