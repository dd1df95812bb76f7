#include "jobs/import/OdbcSourceForm.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "jobs/import/OdbcSource.h"

using namespace Qt::StringLiterals;

namespace {

const TLangText kCaption = {u"ODBC Datenquelle \"%1\""_s, u"ODBC datasource \"%1\""_s,
                            u"Fuente de información ODBC \"%1\""_s};
const TLangText kKey = {u"Schlüssel"_s, u"Key"_s, u"Clave"_s};
const TLangText kValue = {u"Wert"_s, u"Value"_s, u"Valor"_s};
const TLangText kAdd = {u"&Neu"_s, u"&New"_s, u"&Nuevo"_s};
const TLangText kSave = {u"&Speichern"_s, u"&Save"_s, u"&Guardar"_s};
const TLangText kClose = {u"Schließen"_s, u"Cancel"_s, u"Cancelar"_s};
const TLangText kBadKey = {u"Der Schlüssel \"%1\" ist nicht zulässig."_s,
                           u"The key \"%1\" is not allowed."_s,
                           u"La clave \"%1\" no está permitida."_s};
const TLangText kBadValue = {u"Der Wert von \"%1\" darf keinen Zeilenumbruch enthalten."_s,
                             u"The value of \"%1\" must not contain a line break."_s,
                             u"El valor de \"%1\" no debe contener un salto de línea."_s};
const TLangText kNoDriver = {u"Die Datenquelle braucht den Schlüssel \"Driver\"."_s,
                             u"The data source needs the key \"Driver\"."_s,
                             u"La fuente de información necesita la clave \"Driver\"."_s};

bool HasLineBreak(const QString &s) {
  return s.contains(u'\n') || s.contains(u'\r') || s.contains(QChar(0));
}

}  // namespace

TOdbcSourceEdit::TOdbcSourceEdit(int Kind, const QString &DataSourceName)
    : FKind(Kind), FName(DataSourceName) {}

TOdbcKeys TOdbcSourceEdit::Load() const {
  return ReadODBCDataSourceKeys(FKind, FName);
}

QString TOdbcSourceEdit::Check(const TOdbcKeys &Keys) {
  bool driver = false;
  for (const auto &[key, value] : Keys) {
    const QString k = key.trimmed();
    if (k.isEmpty() || k.contains(u'=') || k.startsWith(u'[') || k.startsWith(u';') ||
        k.startsWith(u'#') || HasLineBreak(k))
      return LangStr(kBadKey).arg(key);
    if (HasLineBreak(value)) return LangStr(kBadValue).arg(key);
    if (k.compare(u"Driver"_s, Qt::CaseInsensitive) == 0 && !value.trimmed().isEmpty())
      driver = true;
  }
  return driver ? QString() : LangStr(kNoDriver);
}

void TOdbcSourceEdit::Save(const TOdbcKeys &Keys) const {
  WriteODBCDataSourceKeys(FKind, FName, Keys);
}

TfrmODBCSource::TfrmODBCSource(int Kind, const QString &DataSourceName, QWidget *owner)
    : TfrmQZVorlage(owner), FEdit(Kind, DataSourceName) {
  setObjectName(u"frmODBCSource"_s);
  lblCaption = new QLabel(pnlRight);
  lblCaption->setObjectName(u"lblCaption"_s);
  grdKeys = new QTableWidget(0, 2, pnlRight);
  grdKeys->setObjectName(u"grdKeys"_s);
  grdKeys->horizontalHeader()->setStretchLastSection(true);
  grdKeys->verticalHeader()->hide();
  RightLayout()->addWidget(lblCaption);
  RightLayout()->addWidget(grdKeys);
  btnAdd = new QPushButton(pnlBottom);
  btnAdd->setObjectName(u"btnAdd"_s);
  btnOK = new QPushButton(pnlBottom);
  btnOK->setObjectName(u"btnOK"_s);
  BottomLayout()->insertWidget(0, btnAdd);
  BottomLayout()->insertWidget(1, btnOK);
  for (const auto &[key, value] : FEdit.Load()) {
    const int row = grdKeys->rowCount();
    grdKeys->insertRow(row);
    grdKeys->setItem(row, 0, new QTableWidgetItem(key));
    grdKeys->setItem(row, 1, new QTableWidgetItem(value));
  }
  connect(btnAdd, &QPushButton::clicked, this, [this] {
    grdKeys->insertRow(grdKeys->rowCount());
    grdKeys->setCurrentCell(grdKeys->rowCount() - 1, 0);
  });
  connect(btnOK, &QPushButton::clicked, this, &TfrmODBCSource::SaveClicked);
  SetLanguage(CurrentLanguage);
}

void TfrmODBCSource::SetLanguage(int language) {
  TfrmQZVorlage::SetLanguage(language);
  lblCaption->setText(LangStrIdx(kCaption, language).arg(FEdit.DataSourceName()));
  grdKeys->setHorizontalHeaderLabels({LangStrIdx(kKey, language), LangStrIdx(kValue, language)});
  btnAdd->setText(LangStrIdx(kAdd, language));
  btnOK->setText(LangStrIdx(kSave, language));
  btnCancel->setText(LangStrIdx(kClose, language));
}

TOdbcKeys TfrmODBCSource::Keys() const {
  TOdbcKeys keys;
  for (int r = 0; r < grdKeys->rowCount(); ++r) {
    const QTableWidgetItem *k = grdKeys->item(r, 0);
    const QTableWidgetItem *v = grdKeys->item(r, 1);
    const QString key = k ? k->text() : QString();
    const QString value = v ? v->text() : QString();
    if (key.isEmpty() && value.isEmpty()) continue;  // an unused new row
    keys.append({key, value});
  }
  return keys;
}

void TfrmODBCSource::SaveClicked() {
  const TOdbcKeys keys = Keys();
  const QString problem = TOdbcSourceEdit::Check(keys);
  if (!problem.isEmpty()) {
    MsgBox(MB_ICONWARNING | MB_OK, problem);
    return;
  }
  try {
    FEdit.Save(keys);
  } catch (const EImportSourceError &e) {
    MsgBox(MB_ICONERROR | MB_OK, e.Message());
    return;
  }
  accept();
}

bool ConfigureODBCDataSource(QWidget *Parent, int Kind, const QString &DataSourceName) {
  TfrmODBCSource form(Kind, DataSourceName, Parent);
  return form.exec() == QDialog::Accepted;
}
