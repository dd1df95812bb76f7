#include "foundation/forms/QZMessage.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/Language.h"
#include "foundation/MsgBox.h"

namespace {

using namespace Qt::StringLiterals;

const TLangText kTitleError = {u"Fehlermeldung !!!"_s, u"Error message !!!"_s,
                               u"¡¡¡Mensaje de error!!!"_s};
const TLangText kTitleQuestion = {u"Frage?"_s, u"Question?"_s, u"¿Pregunta?"_s};
const TLangText kTitleWarning = {u"Warnung!"_s, u"Warning!"_s, u"¡Atención!"_s};
const TLangText kTitleInformation = {u"Information"_s, u"Information"_s, u"Información"_s};
const TLangText kOk = {u"OK"_s};
const TLangText kYes = {u"&Ja"_s, u"&Yes"_s, u"&Sí"_s};
const TLangText kNo = {u"&Nein"_s, u"&No"_s, u"&No"_s};
const TLangText kCancel = {u"&Abbruch"_s, u"&Abort"_s, u"&Cancelar"_s};
const TLangText kDontShowAgain = {u"Diese Meldung nicht erneut anzeigen"_s,
                                  u"Don't show this message again"_s,
                                  u"No volver a mostrar este mensaje"_s};

constexpr int kErrorSignSize = 80;  // fits the left panel's width of 100

// The error sign, drawn: a cross in a ring. As a character it would need a
// symbol font, and without one the letter itself shows.
QPixmap ErrorSign(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size, pen = qMax<qreal>(3, s / 10);
  p.setPen(QPen(Qt::white, pen, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(pen / 2, pen / 2, s - pen, s - pen));
  const qreal a = s * 0.32, b = s * 0.68;
  p.drawLine(QPointF(a, a), QPointF(b, b));
  p.drawLine(QPointF(a, b), QPointF(b, a));
  return pixmap;
}

int Clamp(int value, int low, int high) {
  return value < low ? low : (value > high ? high : value);
}

}  // namespace

QString MessageLineBreaks(const QString &text) {
  QString result = text;
  result.replace(u"\r\n"_s, u"\r"_s);
  result.replace(u"\r"_s, u"\r\n"_s);
  return result;
}

TfrmQZMessage::TfrmQZMessage(QWidget *owner) : TfrmQZVorlage(owner) {
  setObjectName(u"frmQZMessage"_s);

  // Fills the upper part of the left panel.
  lblSign = AddSignLabel(QString(), 120, Qt::AlignHCenter | Qt::AlignTop);
  lblMsg = AddTitleLabel(u"lblMsg"_s);
  const TContentPanel content = AddContentPanel(u"pnlMsg"_s);
  pnlMsg = content.panel;
  bvTitle = content.bevel;
  QVBoxLayout *msgLayout = content.layout;

  lblMsgText = new QLabel(pnlMsg);
  lblMsgText->setObjectName(u"lblMsgText"_s);
  lblMsgText->setTextFormat(Qt::PlainText);  // never markup
  lblMsgText->setWordWrap(true);
  lblMsgText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblMsgText->setContentsMargins(0, 0, 0, 0);
  lblMsgText->setFixedSize(kTextDesignWidth, kTextDesignHeight);
  msgLayout->addWidget(lblMsgText, 1);

  cbDontShowAgain = new QCheckBox(pnlMsg);
  cbDontShowAgain->setObjectName(u"cbDontShowAgain"_s);
  cbDontShowAgain->hide();
  msgLayout->addWidget(cbDontShowAgain);

  btnMB1 = new QPushButton(pnlBottom);
  btnMB1->setObjectName(u"btnMB1"_s);
  btnMB2 = new QPushButton(pnlBottom);
  btnMB2->setObjectName(u"btnMB2"_s);
  btnMB3 = btnCancel;
  for (QPushButton *b : {btnMB1, btnMB2}) b->setMinimumWidth(btnCancel->minimumWidth());
  // Left to right: btnMB1, btnMB2, btnMB3 (after the stretch at index 0).
  BottomLayout()->insertWidget(1, btnMB1, 0, Qt::AlignTop | Qt::AlignRight);
  BottomLayout()->insertWidget(2, btnMB2, 0, Qt::AlignTop | Qt::AlignRight);
  SetButtonModalResult(btnMB1, mrNone);
  SetButtonModalResult(btnMB2, mrNone);
  SetLanguage(CurrentLanguage);
}

void TfrmQZMessage::SetLanguage(int language) {
  // Only the check box follows the language; SetupMessage sets the rest.
  cbDontShowAgain->setText(LangStrIdx(kDontShowAgain, language));
}

void TfrmQZMessage::DlgChange(bool &noDlgChange) {
  noDlgChange = true;
}

void TfrmQZMessage::SetupButton(QPushButton *button, const QString &caption, int modalResult,
                                bool makeActive) {
  if (caption.isEmpty()) {
    button->hide();
    return;
  }
  button->setText(caption);
  button->show();
  SetButtonModalResult(button, modalResult);
  if (makeActive) {
    button->setDefault(true);
    button->setFocus();
  }
}

void TfrmQZMessage::SetupMessage(int flags, const QString &text) {
  switch (flags & MB_ICONMASK) {
    case MB_ICONERROR:
      lblMsg->setText(LangStr(kTitleError));
      lblSign->setPixmap(ErrorSign(kErrorSignSize));
      break;
    case MB_ICONQUESTION:
      lblMsg->setText(LangStr(kTitleQuestion));
      lblSign->setText(u"?"_s);
      break;
    case MB_ICONWARNING:
      lblMsg->setText(LangStr(kTitleWarning));
      lblSign->setText(u"!"_s);
      break;
    case MB_ICONINFORMATION:
      lblMsg->setText(LangStr(kTitleInformation));
      lblSign->setText(u"i"_s);
      break;
    default:
      break;
  }
  // The first button is the active one unless the second is asked for.
  const bool second = (flags & MB_DEFMASK) == MB_DEFBUTTON2;
  switch (flags & MB_TYPEMASK) {
    case MB_OK:
      SetupButton(btnMB1, QString(), mrNone, false);
      SetupButton(btnMB2, QString(), mrNone, false);
      SetupButton(btnMB3, LangStr(kOk), IDOK, true);
      break;
    case MB_OKCANCEL:
      SetupButton(btnMB1, QString(), mrNone, false);
      SetupButton(btnMB2, LangStr(kOk), IDOK, !second);
      SetupButton(btnMB3, LangStr(kCancel), IDCANCEL, second);
      break;
    case MB_YESNOCANCEL:
      SetupButton(btnMB1, LangStr(kYes), IDYES, !second);
      SetupButton(btnMB2, LangStr(kNo), IDNO, second);
      SetupButton(btnMB3, LangStr(kCancel), IDCANCEL, false);
      break;
    case MB_YESNO:
      SetupButton(btnMB1, QString(), mrNone, false);
      SetupButton(btnMB2, LangStr(kYes), IDYES, !second);
      SetupButton(btnMB3, LangStr(kNo), IDNO, second);
      break;
    default:
      break;
  }
  SetPlainWindowTitle(
      this, !MsgBoxCaption.isEmpty() ? MsgBoxCaption : QGuiApplication::applicationDisplayName());

  const QString shown = MessageLineBreaks(text);
  // The label lays out "\n" as the line break.
  QString display = shown;
  display.replace(u"\r\n"_s, u"\n"_s);
  lblMsgText->setText(display);

  // Laid out wider rather than taller: while the text is more than two
  // thirds as high as wide, take the width of its longest line (within the
  // limits) and lower the height limit by 25 pixels.
  const QFontMetrics fm(lblMsgText->font());
  const auto heightAt = [&](int width) {
    return fm.boundingRect(QRect(0, 0, width, 1 << 20), Qt::AlignLeft | Qt::TextWordWrap, display)
        .height();
  };
  const int lineWidth =
      fm.boundingRect(QRect(0, 0, 1 << 20, 1 << 20), Qt::AlignLeft, display).width();
  int maxHeight = kTextMaxHeight;
  int width = kTextDesignWidth;
  int height = Clamp(heightAt(width), kTextMinHeight, maxHeight);
  while (height * 3 > width * 2 && kTextMinHeight < maxHeight) {
    width = Clamp(lineWidth, kTextMinWidth, kTextMaxWidth);
    maxHeight -= 25;
    height = Clamp(heightAt(width), kTextMinHeight, maxHeight);
  }
  lblMsgText->setFixedSize(width, height);
  // A text cut at the height limit can still be read whole.
  lblMsgText->setToolTip(PlainToolTip(display));
  adjustSize();
}
