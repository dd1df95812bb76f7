/*
 * Maps a locale to one of the three interface language numbers, picks a text's entry for a
 * language with an English-then-German fallback, and swaps Qt's own translations. CurrentLanguage
 * is set from the system locale during static initialisation, so LangStr works before any setting
 * is read.
 */
#include "foundation/Language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

#include "foundation/Logging.h"

std::int32_t GetSystemLanguage(const QLocale &locale) {
  switch (locale.language()) {
    case QLocale::German:
      return kLangGerman;
    case QLocale::Spanish:
      return kLangSpanish;
    default:
      return kLangEnglish;
  }
}

std::int32_t GetSystemLanguage() {
  return GetSystemLanguage(QLocale::system());
}

// Set when the library is loaded, before main() and before any form exists.
std::int32_t CurrentLanguage = GetSystemLanguage();

QString LangStrIdx(const TLangText &texts, std::int32_t language) {
  if (language >= kLangGerman && language <= kLangSpanish) {
    // Language numbers start at 1 and the array at 0: Spanish 3 reads texts[2].
    const QString &text = texts[language - 1];
    if (!text.isEmpty()) return text;
  }
  // Reached for an empty entry or a number such as 0 or 4; for {u"OK"_s} the English entry is
  // empty too, so German "OK" is returned.
  if (!texts[kLangEnglish - 1].isEmpty()) return texts[kLangEnglish - 1];
  return texts[kLangGerman - 1];
}

QString LangStr(const TLangText &texts) {
  return LangStrIdx(texts, CurrentLanguage);
}

void UseQtTranslations(std::int32_t language) {
  QCoreApplication *app = QCoreApplication::instance();
  if (!app) return;
  // The QPointer becomes null if the translator is destroyed elsewhere, so only a live translator
  // is removed and deleted.
  static QPointer<QTranslator> installed;
  if (installed) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
  }
  const QString code = language == kLangGerman    ? QStringLiteral("de")
                       : language == kLangSpanish ? QStringLiteral("es")
                                                  : QString();
  // English removes the previous translator and installs none.
  if (code.isEmpty()) return;
  auto *translator = new QTranslator(app);
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!translator->load(QStringLiteral("qtbase_") + code, folder)) {
    LogMessage(2,
               QStringLiteral("Qt's translations \"qtbase_%1\" are not in %2").arg(code, folder));
    delete translator;
    return;
  }
  QCoreApplication::installTranslator(translator);
  installed = translator;
}
