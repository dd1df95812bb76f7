#pragma once
// TfrmEmpfaengerEdit: the dialog that creates one recipient or changes an
// existing one; it writes the row itself when closed with OK.
#include <QMap>

#include <array>
#include <cstdint>

#include "foundation/SystemTools.h"
#include "foundation/forms/QZVorlage.h"

class QLabel;
class QLineEdit;
class QPushButton;
class TEmpfaengerProvider;
class TMultiComboBox;
class TQZIniFile;

class TfrmEmpfaengerEdit : public TfrmQZVorlage {
  Q_OBJECT
 public:
  // provider: for an edit positioned on the recipient (it is positioned
  // again on recId when it is not).
  TfrmEmpfaengerEdit(QWidget *owner, TQZIniFile *ini, TEmpfaengerProvider *provider,
                     std::int32_t recId, std::int32_t grpId, bool isNew);
  ~TfrmEmpfaengerEdit() override;

  void SetLanguage(int language) override;
  // True when any control differs from the value loaded at show.
  bool Changed() const;

  QLineEdit *edKdNr = nullptr, *edAnrede = nullptr, *edVorname = nullptr, *edName = nullptr,
            *edName2 = nullptr, *edStrasse = nullptr, *edPLZ = nullptr, *edOrt = nullptr,
            *edTelefon = nullptr, *edFax = nullptr, *edSMS = nullptr, *edeMail = nullptr;
  std::array<QLineEdit *, 10> edPers{};
  std::array<QLabel *, 10> lblPers{};
  TMultiComboBox *mcCountry = nullptr;
  QPushButton *btnSaveAndExit = nullptr;
  QLabel *lblCaption = nullptr;

 public slots:
  void done(int result) override;

 protected:
  void showEvent(QShowEvent *e) override;

 private:
  void FormShow();
  bool Save();
  QString CountryCode() const;

  TQZIniFile *FIniFile;
  TEmpfaengerProvider *FEmpfaengerProvider;
  std::int32_t FRecId;
  std::int32_t FGrpId;
  bool FNew;
  ControlValueRecord FSaveValues;
  QMap<QLineEdit *, QLabel *> FLabels;
  bool FShown = false;
};

// Shows the dialog modally; True when it closed with OK and the row was
// written.
bool EditRecipient(TQZIniFile *ini, TEmpfaengerProvider *provider, std::int32_t recId,
                   std::int32_t grpId, bool isNew);
