#pragma once
// TfrmAbout: the maker's imprint with its contact links.
//
// Value labels show the address, the call-back service, the fax number, the
// e-mail address and the web site; register court, managing directors and
// VAT identifier each show with their caption label only when set. A link
// label keeps a pattern with one "%1"; made a link with a text, its hint is
// the pattern with the text and a click opens it.
#include <QHash>

#include "foundation/forms/QZVorlage.h"

class TQZIniFile;

// The imprint of the maker.
struct TImprint {
  QString Address;  // "\n" (backslash and n) separates the lines
  QString Fax;
  QString EMail;
  QString WebHost;
  QString Court;
  QString Management;
  QString VATId;
};
const TImprint &MakerImprint();

class TfrmAbout : public TfrmQZVorlage {
  Q_OBJECT
 public:
  explicit TfrmAbout(TQZIniFile *IniFile, QWidget *owner = nullptr);
  void SetLanguage(int language) override;

  // Fills the labels from the imprint.
  void ShowImprint(const TImprint &imprint);
  // The label becomes a link with the text (hint = pattern with the text),
  // or, with an empty text, a plain label without hint and click.
  void MakeLink(QLabel *label, const QString &text);
  // The hint pattern of a link label.
  QString HintPattern(QLabel *label) const { return FPatterns.value(label); }

  // Opens a link's target; the shell's opener unless replaced (tests).
  std::function<bool(const QString &target)> OnOpenLink;

  TQZIniFile *FIniFile = nullptr;
  QLabel *lblAddress = nullptr;
  TAccelLabel *lblCallBack = nullptr;
  QLabel *lblFaxCaption = nullptr;
  QLabel *lblFax = nullptr;
  QLabel *lblEMailCaption = nullptr;
  TAccelLabel *lblEMail = nullptr;
  QLabel *lblWebCaption = nullptr;
  TAccelLabel *lblWeb = nullptr;
  QLabel *lblRegistergericht = nullptr;
  QLabel *lblCourt = nullptr;
  QLabel *lblGeschaeftsfuehrer = nullptr;
  QLabel *lblManagement = nullptr;
  QLabel *lblUmsStId = nullptr;
  QLabel *lblVATId = nullptr;

 protected:
  void showEvent(QShowEvent *e) override;

 private:
  void SetPatterns(int language);
  QHash<QLabel *, QString> FPatterns;
  QHash<QLabel *, QString> FLinkTexts;
};

// Shows the about box modally in the configuration's language.
void ShowAbout(TQZIniFile &IniFile);
