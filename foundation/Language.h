#pragma once
// Interface language and three-language texts.
//
// Texts that the code shows are held as TLangText constants (German,
// English, Spanish) in the unit that uses them and chosen at run time by the
// one process-wide language index CurrentLanguage:
//
//   using namespace Qt::StringLiterals;
//   const TLangText kYes = {u"&Ja"_s, u"&Yes"_s, u"&Sí"_s};
//   const TLangText kOk = {u"OK"_s};  // German only; every language shows it
//   ...
//   button->setText(LangStr(kYes));
//
// Entries left out of the initialiser are empty; an empty entry falls back to
// the English text, then to the German one.
#include <QLocale>
#include <QString>

#include <array>
#include <cstdint>

constexpr std::int32_t kLangGerman = 1;
constexpr std::int32_t kLangEnglish = 2;
constexpr std::int32_t kLangSpanish = 3;

// One text in the three interface languages, in the order German, English,
// Spanish (index 0 to 2; language numbers 1 to 3).
using TLangText = std::array<QString, 3>;

// The interface language of the process: 1 German, 2 English, 3 Spanish.
// Set from GetSystemLanguage() when the program is loaded; the program then
// sets it from the user's setting. Read and written on the GUI thread only.
extern std::int32_t CurrentLanguage;

// Qt's own texts (standard buttons, file dialogs) in the language: loads
// Qt's translations for German or Spanish into the application, in place of
// those loaded before; English needs none. Logged when they are missing.
void UseQtTranslations(std::int32_t language);

// The interface language for a locale: German 1, Spanish 3, any other 2.
// Only the language counts, not the country (de_AT and de_CH give German).
std::int32_t GetSystemLanguage(const QLocale &locale);
// The same for the user's regional settings (QLocale::system()).
std::int32_t GetSystemLanguage();

// The entry for a language number 1 to 3; an empty entry, or a number
// outside 1 to 3, gives the English entry, and when that is empty the German.
QString LangStrIdx(const TLangText &texts, std::int32_t language);

// LangStrIdx with CurrentLanguage: the routine through which code-held texts
// are chosen.
QString LangStr(const TLangText &texts);
