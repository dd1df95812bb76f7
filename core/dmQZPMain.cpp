#include "core/dmQZPMain.h"

#include <QApplication>
#include <QWidget>

#include <cerrno>
#include <cstring>

#include "foundation/Language.h"
#include "foundation/MsgBox.h"

using namespace Qt::StringLiterals;

quint16 TerminateMessage = RegisterWindowMessage(u"QZPTerminate"_s);

TdmQZPMainData *dmQZPMainData = nullptr;

TdmQZPMainData::TdmQZPMainData(QObject *parent) : QObject(parent) {
  setObjectName(u"dmQZPMainData"_s);
  MsgBoxHook = ShowMessageBox;
  MsgBoxDontShowAgainHook = ShowMessageBoxDontShowAgain;
  FIniFile = std::make_unique<TQZIniFile>(0, ini_Prof_3);
  FDatabase = std::make_unique<TClientDatabase>(static_cast<THost &>(*this), u"ODBCCONNECTION"_s);
  dmQZPMainData = this;
}

TdmQZPMainData::~TdmQZPMainData() {
  FDatabase->CloseDatabase();
  FDatabase.reset();
  FIniFile.reset();
  if (dmQZPMainData == this) dmQZPMainData = nullptr;
}

void TdmQZPMainData::PostToAllForms(quint16 msg, quint16 code, std::int32_t parameter) {
  for (QWidget *form : QApplication::topLevelWidgets()) {
    PostWindowMessage(form, msg, code, parameter);
  }
}

void TdmQZPMainData::AppMessage(const TWindowMessage &message) {
  if (message.Msg == NotificationMessage && NotificationMessage != 0) {
    const quint16 code = quint16(message.WParam);
    const std::int32_t parameter = std::int32_t(message.LParam);
    bool relay = false;
    switch (code >> 8) {
      case 0x00:
      case 0x01:
      case 0x02:
        relay = true;
        break;
      case 0x20:
        // Only this copy's own database: other copies' go no further.
        relay = parameter == NotificationSenderToken();
        break;
      case 0x30:
        if ((code & 0xFF) == 0x01) CurrentLanguage = FIniFile->GetSprache();
        relay = true;
        break;
      default:
        break;
    }
    if (relay) PostToAllForms(NotificationMessage, code, parameter);
    return;
  }
  if (message.Msg == TerminateMessage && TerminateMessage != 0) {
    QCoreApplication::quit();
  }
}

void TdmQZPMainData::AppException(QObject *, const std::exception &error) {
  const int code = errno;
  const auto *own = dynamic_cast<const EMerowinError *>(&error);
  QString text = own ? own->Message() : QString::fromUtf8(error.what());
  if (code != 0) text += u":\r"_s + QString::fromLocal8Bit(std::strerror(code));
  ::MsgBox(MB_ICONERROR, text);
}

int TdmQZPMainData::MsgBox(const QString &text, int flags) {
  return ::MsgBox(flags, text);
}

void TdmQZPMainData::DatabaseNotification(int code) {
  BroadcastNotification(quint16(code), NotificationSenderToken());
}

QString TdmQZPMainData::DatabasePath() {
  return FIniFile->GetQZPDatabase();
}

int TdmQZPMainData::DBVersion() {
  return FIniFile->GetDBVersion();
}

void TdmQZPMainData::SetDBVersion(int version) {
  FIniFile->SetDBVersion(version);
}

bool TdmQZPMainData::CopyOldDatabase() {
  return false;
}
