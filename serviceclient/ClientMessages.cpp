/*
 * Holds the 58-row text table of result messages and status captions in German, English and
 * Spanish, and turns result codes into display text. ClientMessageText picks a cell by row and
 * language. FormatClientText fills the table's printf-like markers. GetClientMessage maps each
 * result code to a row and formats in the failure's detail where the row has a marker. Codes
 * without a case of their own end in the generic row 1 text, which reads "Error #<code>" followed
 * by the detail.
 */
#include "serviceclient/ClientMessages.h"

using namespace Qt::StringLiterals;

// clang-format off
const std::array<TLangText, ClientMessageCount> ClientMessages = {{
  /*  0 */ {u"OK"_s, u""_s, u""_s},
  /*  1 */ {u"Fehler #%d\r\n%s"_s, u"Error #%d\r\n%s"_s, u"Error #%d\r\n%s"_s},
  /*  2 */ {u"Zeitüberschreitung beim Warten auf Serverantwort"_s, u"Timeout while waiting for server response"_s, u"Tiempo agotado mientras se esperaba respuesta del servidor"_s},
  /*  3 */ {u"Internet Verbindungsfehler\r\n(%s)"_s, u"Internet connection error\r\n(%s)"_s, u"Error en la conexión a Internet\r\n(%s)"_s},
  /*  4 */ {u"Verbindungsabbruch durch den Benutzer"_s, u"Connection aborted by user"_s, u"Conexión cancelada por el usuario"_s},
  /*  5 */ {u"Verbindungsabbruch durch den Server"_s, u"Connection aborted by server"_s, u"Conexión cancelada por el servidor"_s},
  /*  6 */ {u"Ihre Autorisierungsdaten werden überprüft, bitte versuchen Sie es später noch einmal."_s, u"Your authorization is checked. Please try again later"_s, u"Su autorización está siendo comprobada. Por favor inténtelo de nuevo más tarde"_s},
  /*  7 */ {u"Mailbody nicht gefunden:\r\n%s"_s, u"Mailbody not found:\r\n%s"_s, u"Archivo invalido:\r\n%s"_s},
  /*  8 */ {u"Attachment nicht gefunden:\r\n%s"_s, u"Attachment not found:\r\n%s"_s, u"Archivo invalido:\r\n%s"_s},
  /*  9 */ {u"unerwartete Antwort des Servers."_s, u"Unexpected server response"_s, u"Respuesta inesperada del servidor"_s},
  /* 10 */ {u"ungültiges Kommando"_s, u"Invalid command"_s, u"Comando inválido"_s},
  /* 11 */ {u"Server überlastet"_s, u"Server busy"_s, u"Servidor ocupado"_s},
  /* 12 */ {u"fehlerhafter Parameter"_s, u"Invalid parameter"_s, u"Parámetro inválido"_s},
  /* 13 */ {u"nicht autorisiert"_s, u"Not authorized"_s, u"No autorizado"_s},
  /* 14 */ {u"Timeout beim Warten auf Clientdaten"_s, u"Timeout while waiting fot client data"_s, u"Tiempo agotado mientras se esperaban datos del cliente"_s},
  /* 15 */ {u"unbekannte BenutzerId"_s, u"Unknown userid"_s, u"Id de usuario desconocida"_s},
  /* 16 */ {u"Zugriff verweigert.\r\nÜberprüfen Sie Ihre Kunden-Id und Kennwort."_s, u"Acces denied.\r\nCheck your user-id and password"_s, u"Acceso denegado.\r\nComprobar su Id de usuario y contraseña."_s},
  /* 17 */ {u"Nicht autorisiert.\r\nIhr Account wurde gesperrt."_s, u"Not authorized.\r\nAccount locked."_s, u"No autorizado\r\nCuenta bloqueada."_s},
  /* 18 */ {u"Ihre Autorisierungsdaten werden überprüft, bitte versuchen Sie es später noch einmal."_s, u"Your authorization is checked. Please try again later"_s, u"Su autorización está siendo comprobada. Por favor inténtelo de nuevo más tarde"_s},
  /* 19 */ {u"ungültige Version."_s, u"invalid version"_s, u"versión inválida"_s},
  /* 20 */ {u"ungültige Daten"_s, u"Invalid data"_s, u"Datos inválidos"_s},
  /* 21 */ {u"Datenübertragungsfehler"_s, u"Data transfer error"_s, u"Error transfiriendo datos"_s},
  /* 22 */ {u"unbekanntes Dokument"_s, u"Unknown document"_s, u"Documento desconocido"_s},
  /* 23 */ {u"ungültige Message-Id"_s, u"Invalid message-id"_s, u"Mensaje-id inválido"_s},
  /* 24 */ {u"Fehler beim Abrufen der Geo-Orte"_s, u"Error reading GEO-cities"_s, u"Error al consultar ciudades-GEO"_s},
  /* 25 */ {u"Verbindung aufbauen"_s, u"Set up connection"_s, u"Establecer conexión"_s},
  /* 26 */ {u"Benutzerdaten überprüfen"_s, u"Check user data"_s, u"Comprobar datos de usuario"_s},
  /* 27 */ {u"Logout"_s, u"Logout"_s, u"Logout"_s},
  /* 28 */ {u"Accesskey erzeugen"_s, u"create Accesskey"_s, u""_s},
  /* 29 */ {u"Verbindung beenden"_s, u"Shut down connection"_s, u"Finalizar conexión"_s},
  /* 30 */ {u"Benutzerdaten registieren"_s, u"Register user data"_s, u"Registro de datos de usuario"_s},
  /* 31 */ {u"Faxauftrag senden"_s, u"Send fax job"_s, u"Enviar orden de fax"_s},
  /* 32 */ {u"SMS Auftrag senden"_s, u"Send SMS job"_s, u"Enviar orden de SMS"_s},
  /* 33 */ {u"VOIP Auftrag senden"_s, u"Send VOIP job"_s, u"Enviar orden de VOIP"_s},
  /* 34 */ {u"Benutzerdaten werden aktualisiert"_s, u"Update user data"_s, u"Actualizar datos de usuario"_s},
  /* 35 */ {u"Status abfragen"_s, u"Request status"_s, u"Consultar estado"_s},
  /* 36 */ {u"Job stornieren"_s, u"Cancel job"_s, u"Annular orden"_s},
  /* 37 */ {u"Faxeingang prüfen"_s, u"Check fax in-box"_s, u"Comprobar bandeja de entrada de fax"_s},
  /* 38 */ {u"eingegangenes Fax abholen:\r\nempfange %d von %d"_s, u"Retrieve faxes:\r\nreceive %d of %d"_s, u"Recuperar faxes:\r\nrecibido %d de %d"_s},
  /* 39 */ {u"Rechnungsdaten abfragen"_s, u"Request account data"_s, u"Consultar datos de cuenta"_s},
  /* 40 */ {u"Update vom Server holen"_s, u"Get file update"_s, u"Obtener archivo actualizado"_s},
  /* 41 */ {u"Brief senden"_s, u"Sending letter"_s, u"Enviar carta"_s},
  /* 42 */ {u"Zahlung durchführen"_s, u"Perform payment"_s, u"Realizar pago"_s},
  /* 43 */ {u"News abfragen"_s, u"Check for news"_s, u"Comprobar noticias"_s},
  /* 44 */ {u"Auftrag einrichten"_s, u"Create task"_s, u"Crear orden"_s},
  /* 45 */ {u"Auftrag stornieren"_s, u"Cancel task"_s, u"Cancelar orden"_s},
  /* 46 */ {u"Auftrag freigeben"_s, u"Release task"_s, u"Liberar orden"_s},
  /* 47 */ {u"Auftragsstatus abfragen"_s, u"Get task status"_s, u"Consultar estado de la orden"_s},
  /* 48 */ {u"Auftragsprotokoll abholen"_s, u"obtain task protokol"_s, u"Obtener protocolo de ordenes"_s},
  /* 49 */ {u"Dateien vergleichen"_s, u"Compare files"_s, u"Comparar archivos"_s},
  /* 50 */ {u"Benutzerdaten abrufen"_s, u"Request user data"_s, u"Consultar datos de usuario"_s},
  /* 51 */ {u"manueller Abbruch"_s, u"Manual abort"_s, u"Cancelación manual"_s},
  /* 52 */ {u"neues Kennwort senden"_s, u"Send new password"_s, u"Enviar nueva contraseña"_s},
  /* 53 */ {u"Kennwortanfrage senden"_s, u"Send password request"_s, u"Solicitar envío de contraseña"_s},
  /* 54 */ {u"Rechnung senden"_s, u"Send invoice"_s, u"Enviar factura"_s},
  /* 55 */ {u"Geo-Orte abrufen"_s, u"Request GEO numbers"_s, u"Consultar números GEO"_s},
  /* 56 */ {u"Geo-Rufnummer beauftragen"_s, u"Request GEO number"_s, u"Solicitar número GEO"_s},
  /* 57 */ {u"Geo-Rufnummer kündigen"_s, u"Release GEO number"_s, u"Liberar número GEO"_s},
}};
// clang-format on

QString ClientMessageText(int row, int language) {
  // Rejects negative rows and rows from 58 on before indexing, because std::array's operator[]
  // does no bounds check.
  if (row < 0 || row >= ClientMessageCount) return QString();
  return LangStrIdx(ClientMessages[row], language);
}

QString ClientMessageText(int row) {
  // Reads CurrentLanguage at each call, so a language switch shows up in the next text that is
  // fetched.
  return ClientMessageText(row, CurrentLanguage);
}

QString FormatClientText(const QString &pattern, const QStringList &args) {
  QString out;
  // The extra 32 are only spare capacity for inserted arguments; the string still grows beyond it
  // as needed.
  out.reserve(pattern.size() + 32);
  qsizetype next = 0;
  for (qsizetype i = 0; i < pattern.size(); ++i) {
    const QChar c = pattern.at(i);
    // A "%" as the last character has no follower and is copied as it is, like any "%" before a
    // character other than d, s or %.
    if (c == u'%' && i + 1 < pattern.size()) {
      const QChar k = pattern.at(i + 1);
      // A doubled "%" yields a single one and is not a marker, so it consumes no argument.
      if (k == u'%') {
        out += u'%';
        ++i;
        continue;
      }
      if (k == u'd' || k == u's') {
        // A marker without an argument disappears but still uses up its position, so later markers
        // keep theirs, and surplus arguments are ignored. For example, "#%d: %s" with {"7"} gives
        // "#7: ".
        if (next < args.size()) out += args.at(next);
        ++next;
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

QString GetClientMessage(int code, const QString &detail, int language) {
  // Result codes are not row numbers: code 1 reads row 2, and code 3 reads row 4.
  auto row = [language](int r) { return ClientMessageText(r, language); };
  switch (code) {
    case 0:
      return row(0);
    case 1:
      return row(2);
    case 3:
      return row(4);
    case 4:
      return row(5);
    case 5:
      return row(6);
    case 2:
      // Rows 3, 7 and 8 each carry one %s, which is filled with the detail. Code 2 with detail
      // "host not found" in English gives "Internet connection error\r\n(host not found)".
      return FormatClientText(row(3), {detail});
    case 6:
    case 7:
    case 8:
    case 12:
    case 14:
    case 15:
      // These codes give the empty text whatever the detail is.
      return QString();
    case 18:
      return FormatClientText(row(7), {detail});
    case 19:
      return FormatClientText(row(8), {detail});
    case 400:
      // The detail follows the row 9 text after two carriage returns, and only when there is a
      // detail.
      return detail.isEmpty() ? row(9) : row(9) + QStringLiteral("\r\r") + detail;
    case 401:
    case 402:
    case 403:
    case 404:
    case 405:
    case 406:
      // Codes 401..406 map in order onto rows 10..15; for example, 403 gives row 12, "Invalid
      // parameter" in English.
      return row(10 + (code - 401));
    case 410:
      return row(16);
    case 411:
      return row(17);
    case 412:
      // Row 18 repeats the text of row 6, which is the message for code 5.
      return row(18);
    case 414:
      return row(19);
    case 420:
      return row(20);
    case 430:
      return row(21);
    case 440:
      return row(22);
    case 450:
      return row(23);
    case 490:
      return row(24);
    case 500:
      // The detail text is the whole message here; no table row is added.
      return detail;
    default:
      // Any other code, such as crNotCancelled (21), reads row 1: code 21 with detail "x" in
      // English gives "Error #21\r\nx".
      return FormatClientText(row(1), {QString::number(code), detail});
  }
}

QString GetClientMessage(int code, const QString &detail) {
  return GetClientMessage(code, detail, CurrentLanguage);
}
