#include "foundation/Language.h"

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
    const QString &text = texts[language - 1];
    if (!text.isEmpty()) return text;
  }
  if (!texts[kLangEnglish - 1].isEmpty()) return texts[kLangEnglish - 1];
  return texts[kLangGerman - 1];
}

QString LangStr(const TLangText &texts) {
  return LangStrIdx(texts, CurrentLanguage);
}
