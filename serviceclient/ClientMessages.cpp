#include "serviceclient/ClientMessages.h"

// clang-format off
const std::array<TClientText, ClientMessageCount> ClientMessages = {{
  /*  0 */ {u"OK", u"", u""},
  /*  1 */ {u"Fehler #%d\r\n%s", u"Error #%d\r\n%s", u"Error #%d\r\n%s"},
  /*  2 */ {u"Zeitüberschreitung beim Warten auf Serverantwort", u"Timeout while waiting for server response", u"Tiempo agotado mientras se esperaba respuesta del servidor"},
  /*  3 */ {u"Internet Verbindungsfehler\r\n(%s)", u"Internet connection error\r\n(%s)", u"Error en la conexión a Internet\r\n(%s)"},
  /*  4 */ {u"Verbindungsabbruch durch den Benutzer", u"Connection aborted by user", u"Conexión cancelada por el usuario"},
  /*  5 */ {u"Verbindungsabbruch durch den Server", u"Connection aborted by server", u"Conexión cancelada por el servidor"},
  /*  6 */ {u"Ihre Autorisierungsdaten werden überprüft, bitte versuchen Sie es später noch einmal.", u"Your authorization is checked. Please try again later", u"Su autorización está siendo comprobada. Por favor inténtelo de nuevo más tarde"},
  /*  7 */ {u"Mailbody nicht gefunden:\r\n%s", u"Mailbody not found:\r\n%s", u"Archivo invalido:\r\n%s"},
  /*  8 */ {u"Attachment nicht gefunden:\r\n%s", u"Attachment not found:\r\n%s", u"Archivo invalido:\r\n%s"},
  /*  9 */ {u"unerwartete Antwort des Servers.", u"Unexpected server response", u"Respuesta inesperada del servidor"},
  /* 10 */ {u"ungültiges Kommando", u"Invalid command", u"Comando inválido"},
  /* 11 */ {u"Server überlastet", u"Server busy", u"Servidor ocupado"},
  /* 12 */ {u"fehlerhafter Parameter", u"Invalid parameter", u"Parámetro inválido"},
  /* 13 */ {u"nicht autorisiert", u"Not authorized", u"No autorizado"},
  /* 14 */ {u"Timeout beim Warten auf Clientdaten", u"Timeout while waiting fot client data", u"Tiempo agotado mientras se esperaban datos del cliente"},
  /* 15 */ {u"unbekannte BenutzerId", u"Unknown userid", u"Id de usuario desconocida"},
  /* 16 */ {u"Zugriff verweigert.\r\nÜberprüfen Sie Ihre Kunden-Id und Kennwort.", u"Acces denied.\r\nCheck your user-id and password", u"Acceso denegado.\r\nComprobar su Id de usuario y contraseña."},
  /* 17 */ {u"Nicht autorisiert.\r\nIhr Account wurde gesperrt.", u"Not authorized.\r\nAccount locked.", u"No autorizado\r\nCuenta bloqueada."},
  /* 18 */ {u"Ihre Autorisierungsdaten werden überprüft, bitte versuchen Sie es später noch einmal.", u"Your authorization is checked. Please try again later", u"Su autorización está siendo comprobada. Por favor inténtelo de nuevo más tarde"},
  /* 19 */ {u"ungültige Version.", u"invalid version", u"versión inválida"},
  /* 20 */ {u"ungültige Daten", u"Invalid data", u"Datos inválidos"},
  /* 21 */ {u"Datenübertragungsfehler", u"Data transfer error", u"Error transfiriendo datos"},
  /* 22 */ {u"unbekanntes Dokument", u"Unknown document", u"Documento desconocido"},
  /* 23 */ {u"ungültige Message-Id", u"Invalid message-id", u"Mensaje-id inválido"},
  /* 24 */ {u"Fehler beim Abrufen der Geo-Orte", u"Error reading GEO-cities", u"Error al consultar ciudades-GEO"},
  /* 25 */ {u"Verbindung aufbauen", u"Set up connection", u"Establecer conexión"},
  /* 26 */ {u"Benutzerdaten überprüfen", u"Check user data", u"Comprobar datos de usuario"},
  /* 27 */ {u"Logout", u"Logout", u"Logout"},
  /* 28 */ {u"Accesskey erzeugen", u"create Accesskey", u""},
  /* 29 */ {u"Verbindung beenden", u"Shut down connection", u"Finalizar conexión"},
  /* 30 */ {u"Benutzerdaten registieren", u"Register user data", u"Registro de datos de usuario"},
  /* 31 */ {u"Faxauftrag senden", u"Send fax job", u"Enviar orden de fax"},
  /* 32 */ {u"SMS Auftrag senden", u"Send SMS job", u"Enviar orden de SMS"},
  /* 33 */ {u"VOIP Auftrag senden", u"Send VOIP job", u"Enviar orden de VOIP"},
  /* 34 */ {u"Benutzerdaten werden aktualisiert", u"Update user data", u"Actualizar datos de usuario"},
  /* 35 */ {u"Status abfragen", u"Request status", u"Consultar estado"},
  /* 36 */ {u"Job stornieren", u"Cancel job", u"Annular orden"},
  /* 37 */ {u"Faxeingang prüfen", u"Check fax in-box", u"Comprobar bandeja de entrada de fax"},
  /* 38 */ {u"eingegangenes Fax abholen:\r\nempfange %d von %d", u"Retrieve faxes:\r\nreceive %d of %d", u"Recuperar faxes:\r\nrecibido %d de %d"},
  /* 39 */ {u"Rechnungsdaten abfragen", u"Request account data", u"Consultar datos de cuenta"},
  /* 40 */ {u"Update vom Server holen", u"Get file update", u"Obtener archivo actualizado"},
  /* 41 */ {u"Brief senden", u"Sending letter", u"Enviar carta"},
  /* 42 */ {u"Zahlung durchführen", u"Perform payment", u"Realizar pago"},
  /* 43 */ {u"News abfragen", u"Check for news", u"Comprobar noticias"},
  /* 44 */ {u"Auftrag einrichten", u"Create task", u"Crear orden"},
  /* 45 */ {u"Auftrag stornieren", u"Cancel task", u"Cancelar orden"},
  /* 46 */ {u"Auftrag freigeben", u"Release task", u"Liberar orden"},
  /* 47 */ {u"Auftragsstatus abfragen", u"Get task status", u"Consultar estado de la orden"},
  /* 48 */ {u"Auftragsprotokoll abholen", u"obtain task protokol", u"Obtener protocolo de ordenes"},
  /* 49 */ {u"Dateien vergleichen", u"Compare files", u"Comparar archivos"},
  /* 50 */ {u"Benutzerdaten abrufen", u"Request user data", u"Consultar datos de usuario"},
  /* 51 */ {u"manueller Abbruch", u"Manual abort", u"Cancelación manual"},
  /* 52 */ {u"neues Kennwort senden", u"Send new password", u"Enviar nueva contraseña"},
  /* 53 */ {u"Kennwortanfrage senden", u"Send password request", u"Solicitar envío de contraseña"},
  /* 54 */ {u"Rechnung senden", u"Send invoice", u"Enviar factura"},
  /* 55 */ {u"Geo-Orte abrufen", u"Request GEO numbers", u"Consultar números GEO"},
  /* 56 */ {u"Geo-Rufnummer beauftragen", u"Request GEO number", u"Solicitar número GEO"},
  /* 57 */ {u"Geo-Rufnummer kündigen", u"Release GEO number", u"Liberar número GEO"},
}};
// clang-format on

namespace {

bool IsEmptyCell(const char16_t *cell) { return cell == nullptr || *cell == u'\0'; }

}  // namespace

QString ClientMessageText(int row, int language) {
  if (row < 0 || row >= ClientMessageCount) return QString();
  const TClientText &texts = ClientMessages[row];
  int index = (language >= 1 && language <= 3) ? language - 1 : 1;
  if (IsEmptyCell(texts[index])) index = 1;
  if (IsEmptyCell(texts[index])) index = 0;
  if (IsEmptyCell(texts[index])) return QString();
  return QString::fromUtf16(texts[index]);
}

QString FormatClientText(const QString &pattern, const QStringList &args) {
  QString out;
  out.reserve(pattern.size() + 32);
  qsizetype next = 0;
  for (qsizetype i = 0; i < pattern.size(); ++i) {
    const QChar c = pattern.at(i);
    if (c == u'%' && i + 1 < pattern.size()) {
      const QChar k = pattern.at(i + 1);
      if (k == u'%') {
        out += u'%';
        ++i;
        continue;
      }
      if (k == u'd' || k == u's') {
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
      return FormatClientText(row(3), {detail});
    case 6:
    case 7:
    case 8:
    case 12:
    case 14:
    case 15:
      return QString();
    case 18:
      return FormatClientText(row(7), {detail});
    case 19:
      return FormatClientText(row(8), {detail});
    case 400:
      return detail.isEmpty() ? row(9) : row(9) + QStringLiteral("\r\r") + detail;
    case 401:
    case 402:
    case 403:
    case 404:
    case 405:
    case 406:
      return row(10 + (code - 401));
    case 410:
      return row(16);
    case 411:
      return row(17);
    case 412:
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
      return detail;
    default:
      return FormatClientText(row(1), {QString::number(code), detail});
  }
}
