#include "jobs/fmQZTextEditors.h"

#include <QBuffer>
#include <QComboBox>
#include <QFileDevice>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QIODevice>
#include <QLabel>
#include <QListWidget>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QShowEvent>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextList>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/StringTools.h"
#include "foundation/forms/FormStyle.h"
#include "foundation/ini/QZIniFile.h"
#include "jobs/frameHTMLEdit.h"

using namespace Qt::StringLiterals;

TRichEditMargins RichEditMargins;

namespace {

const TLangText kOK = {u"OK"_s};
const TLangText kAbort = {u"Abbruch"_s, u"Abort"_s, u"Cancelar"_s};
const QString kVariablen = u"Variablen"_s;

void RestoreRect(TfrmQZVorlage *form, TQZIniFile *ini, const QString &key) {
  if (!ini) return;
  const TRect r = ini->GetWindowRect(key);
  if (r.Width() > 0 && r.Height() > 0)
    form->SetFormRect(QRect(r.Left, r.Top, r.Width(), r.Height()));
}

void StoreRect(TfrmQZVorlage *form, TQZIniFile *ini, const QString &key) {
  if (!ini || form->isMaximized()) return;
  const QRect r = form->GetFormRect();
  ini->SetWindowRect(key, TRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
}

int Language(TQZIniFile *ini) {
  return ini ? ini->GetSprache() : CurrentLanguage;
}

QPushButton *AddOK(TfrmQZVorlage *form) {
  auto *ok = new QPushButton(LangStr(kOK), form->pnlBottom);
  ok->setObjectName(u"btnOK"_s);
  form->BottomLayout()->insertWidget(form->BottomLayout()->indexOf(form->btnCancel), ok);
  QObject::connect(ok, &QPushButton::clicked, form, [form] { form->done(1); });
  return ok;
}

}  // namespace

// --- HTML text editor

TfrmHTMLEdit::TfrmHTMLEdit(TQZIniFile *ini, TKeywordSelectProc keywords)
    : TfrmQZVorlage(nullptr), FIniFile(ini), FKeywordSelectProc(std::move(keywords)) {
  setObjectName(u"frmHTMLEdit"_s);
  resize(884, 522);
  setMinimumSize(750, 150);
  SetMaximizeIcon(true);
  frHTMLEdit = new TfHTMLEdit(pnlRight);
  RightLayout()->addWidget(frHTMLEdit);
  mbKeywords = new QPushButton(kVariablen, pnlLeft);
  mbKeywords->setObjectName(u"mbKeywords"_s);
  LeftLayout()->addWidget(mbKeywords);
  LeftLayout()->addStretch(1);
  btnOK = AddOK(this);
  connect(mbKeywords, &QPushButton::clicked, this, [this] {
    if (FKeywordSelectProc)
      FKeywordSelectProc(this, [this](const QString &text) { frHTMLEdit->InsertText(text); });
  });
}

int TfrmHTMLEdit::Execute(const QString &htmlFile) {
  frHTMLEdit->Load(htmlFile);
  return exec();
}

void TfrmHTMLEdit::done(int result) {
  if (result == 1 && frHTMLEdit->IsDirty()) {
    try {
      frHTMLEdit->Save();
    } catch (const EHTMLFileError &e) {
      MsgBox(MB_ICONERROR, e.Message());
      return;
    }
  }
  TfrmQZVorlage::done(result);
}

void TfrmHTMLEdit::DlgChange(bool &noDlgChange) {
  if (frHTMLEdit->WebBrowser->hasFocus())
    noDlgChange = true;
  else
    TfrmQZVorlage::DlgChange(noDlgChange);
}

void TfrmHTMLEdit::showEvent(QShowEvent *e) {
  if (!FShown) {
    FShown = true;
    RestoreRect(this, FIniFile, u"HTMLFormat"_s);
    const int language = Language(FIniFile);
    SetLanguage(language);
    frHTMLEdit->SetLanguage(language);
    btnCancel->setText(LangStrIdx(kAbort, language));
    mbKeywords->setVisible(bool(FKeywordSelectProc));
    frHTMLEdit->WebBrowser->setFocus();
  }
  TfrmQZVorlage::showEvent(e);
}

void TfrmHTMLEdit::hideEvent(QHideEvent *e) {
  if (FShown) StoreRect(this, FIniFile, u"HTMLFormat"_s);
  TfrmQZVorlage::hideEvent(e);
}

int ShowHTMLEditor(TQZIniFile *ini, const QString &htmlFile, TKeywordSelectProc keywords) {
  TfrmHTMLEdit form(ini, std::move(keywords));
  return form.Execute(htmlFile);
}

// --- rich-text editor

TfrmRichEdit::TfrmRichEdit(TQZIniFile *ini, TKeywordSelectProc keywords)
    : TfrmQZVorlage(nullptr), FIniFile(ini), FKeywordSelectProc(std::move(keywords)) {
  setObjectName(u"frmRichEdit"_s);
  resize(814, 474);
  setMinimumSize(600, 200);
  pnlToolbar = new QWidget(pnlRight);
  pnlToolbar->setObjectName(u"pnlToolbar"_s);
  auto *bar = new QHBoxLayout(pnlToolbar);
  bar->setContentsMargins(2, 2, 2, 2);
  cbFontname = new QComboBox(pnlToolbar);
  cbFontname->setObjectName(u"cbFontname"_s);
  cbFontSize = new QComboBox(pnlToolbar);
  cbFontSize->setObjectName(u"cbFontSize"_s);
  cbFontSize->setEditable(true);
  cbFontSize->addItems({u"8"_s, u"10"_s, u"12"_s, u"14"_s, u"16"_s, u"18"_s});
  FitComboBoxToItems(cbFontSize);
  bar->addWidget(cbFontname);
  bar->addWidget(cbFontSize);
  auto button = [&](const QString &name, const QString &caption, bool checkable) {
    auto *b = new QToolButton(pnlToolbar);
    b->setObjectName(name);
    b->setText(caption);
    b->setCheckable(checkable);
    b->setAutoRaise(true);
    bar->addWidget(b);
    return b;
  };
  sbBold = button(u"sbBold"_s, u"F"_s, true);
  sbItalic = button(u"sbItalic"_s, u"K"_s, true);
  sbUnderline = button(u"sbUnderline"_s, u"U"_s, true);
  sbLeftAlign = button(u"sbLeftAlign"_s, u"≡"_s, true);
  sbCenterAlign = button(u"sbCenterAlign"_s, u"≡"_s, true);
  sbRightAlign = button(u"sbRightAlign"_s, u"≡"_s, true);
  sbBullet = button(u"sbBullet"_s, u"•"_s, true);
  sbIndentDec = button(u"sbIndentDec"_s, u"⇤"_s, false);
  sbIndentInc = button(u"sbIndentInc"_s, u"⇥"_s, false);
  sbSetupPage = button(u"sbSetupPage"_s, u"▭"_s, false);
  bar->addStretch(1);
  sbLeftAlign->setChecked(true);
  reFax = new QTextEdit(pnlRight);
  reFax->setObjectName(u"reFax"_s);
  reFax->setFont(QFont(u"Arial"_s, 10));
  reFax->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  reFax->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  RightLayout()->addWidget(pnlToolbar);
  RightLayout()->addWidget(reFax, 1);
  mbKeywords = new QPushButton(kVariablen, pnlLeft);
  mbKeywords->setObjectName(u"mbKeywords"_s);
  LeftLayout()->addWidget(mbKeywords);
  LeftLayout()->addStretch(1);
  btnOK = AddOK(this);

  connect(mbKeywords, &QPushButton::clicked, this, [this] {
    if (FKeywordSelectProc)
      FKeywordSelectProc(this, [this](const QString &text) { RichEditInsertText(text); });
  });
  auto charFormat = [this](auto apply) {
    if (FUpdating) return;
    QTextCharFormat f;
    apply(f);
    reFax->mergeCurrentCharFormat(f);
  };
  connect(sbBold, &QToolButton::clicked, this, [=, this](bool down) {
    charFormat([down](QTextCharFormat &f) { f.setFontWeight(down ? QFont::Bold : QFont::Normal); });
  });
  connect(sbItalic, &QToolButton::clicked, this,
          [=](bool down) { charFormat([down](QTextCharFormat &f) { f.setFontItalic(down); }); });
  connect(sbUnderline, &QToolButton::clicked, this,
          [=](bool down) { charFormat([down](QTextCharFormat &f) { f.setFontUnderline(down); }); });
  connect(cbFontSize, &QComboBox::currentTextChanged, this, [=, this](const QString &text) {
    bool ok = false;
    int size = text.trimmed().toInt(&ok);
    if (!ok || size <= 0) size = 10;
    charFormat([size](QTextCharFormat &f) { f.setFontPointSize(size); });
    if (!FUpdating) reFax->setFocus();
  });
  connect(cbFontname, &QComboBox::textActivated, this, [=, this](const QString &name) {
    charFormat([name](QTextCharFormat &f) { f.setFontFamilies(QStringList{name}); });
    reFax->setFocus();
  });
  auto align = [this](Qt::Alignment a) {
    if (FUpdating) return;
    reFax->setAlignment(a);
    UpdateToolbar();
  };
  connect(sbLeftAlign, &QToolButton::clicked, this, [=] { align(Qt::AlignLeft); });
  connect(sbCenterAlign, &QToolButton::clicked, this, [=] { align(Qt::AlignHCenter); });
  connect(sbRightAlign, &QToolButton::clicked, this, [=] { align(Qt::AlignRight); });
  connect(sbBullet, &QToolButton::clicked, this, [this](bool down) {
    if (FUpdating) return;
    QTextCursor c = reFax->textCursor();
    if (down && !c.currentList()) {
      c.createList(QTextListFormat::ListDisc);
    } else if (!down) {
      if (QTextList *list = c.currentList()) list->remove(c.block());
    }
  });
  connect(sbIndentInc, &QToolButton::clicked, this, [this] { Indent(50); });
  connect(sbIndentDec, &QToolButton::clicked, this, [this] { Indent(-50); });
  connect(sbSetupPage, &QToolButton::clicked, this, [this] {
    if (FUpdating) return;
    QPrinter printer;
    printer.setPageMargins(QMarginsF(RichEditMargins.Left, RichEditMargins.Top,
                                     RichEditMargins.Right, RichEditMargins.Bottom),
                           QPageLayout::Millimeter);
    QPageSetupDialog dlg(&printer, this);
    if (dlg.exec() != QDialog::Accepted) return;
    const QMarginsF m = printer.pageLayout().margins(QPageLayout::Millimeter);
    RichEditMargins = {int(m.left()), int(m.top()), int(m.right()), int(m.bottom())};
    SetRichEditPageRect();
  });
  connect(reFax, &QTextEdit::cursorPositionChanged, this, &TfrmRichEdit::UpdateToolbar);
  connect(reFax, &QTextEdit::currentCharFormatChanged, this, &TfrmRichEdit::UpdateToolbar);
}

void TfrmRichEdit::Indent(int step) {
  if (FUpdating) return;
  QTextCursor c = reFax->textCursor();
  QTextBlockFormat f = c.blockFormat();
  const double left = f.leftMargin();
  // One more step may pass 1000 points; beyond it the button does nothing.
  if (step > 0 && left >= 1000) return;
  if (step < 0 && left <= 0) return;
  f.setLeftMargin(std::max(0.0, left + step));
  f.setTextIndent(0);  // the first line starts with the others
  c.setBlockFormat(f);
}

void TfrmRichEdit::SetPlainText(bool plain) {
  FPlainText = plain;
  reFax->setAcceptRichText(!plain);
  pnlToolbar->setVisible(!plain);
}

void TfrmRichEdit::RichEditInsertText(const QString &text) {
  // Inserted at the caret rather than rebuilding the whole text, so the
  // formatting around it stays.
  QTextCursor c = reFax->textCursor();
  const int p = c.selectionStart();
  QTextCursor at(reFax->document());
  at.setPosition(p);
  at.insertText(text);
  c.setPosition(p + int(text.size()));
  reFax->setTextCursor(c);
}

void TfrmRichEdit::SetRichEditPageRect() {
  // Without a default printer the layout is for A4, so the editor still
  // opens.
  double paperWidth = 210;
  const QPrinterInfo info = QPrinterInfo::defaultPrinter();
  if (!info.isNull() && info.defaultPageSize().isValid())
    paperWidth = info.defaultPageSize().size(QPageSize::Millimeter).width();
  FPageWidthMM = paperWidth;
  const double lineMM = std::max(10.0, paperWidth - RichEditMargins.Left - RichEditMargins.Right);
  reFax->setLineWrapMode(QTextEdit::FixedPixelWidth);
  reFax->setLineWrapColumnOrWidth(int(lineMM / 25.4 * reFax->logicalDpiX()));
}

void TfrmRichEdit::UpdateToolbar() {
  if (FUpdating) return;
  FUpdating = true;
  const QTextCharFormat f = reFax->currentCharFormat();
  const QStringList families = f.fontFamilies().toStringList();
  cbFontname->setCurrentText(families.isEmpty() ? reFax->font().family() : families.first());
  const double pt = f.fontPointSize() > 0 ? f.fontPointSize() : reFax->font().pointSizeF();
  cbFontSize->setCurrentText(QString::number(int(pt)));
  sbBold->setChecked(f.fontWeight() >= QFont::Bold);
  sbItalic->setChecked(f.fontItalic());
  sbUnderline->setChecked(f.fontUnderline());
  const Qt::Alignment a = reFax->alignment() & Qt::AlignHorizontal_Mask;
  sbCenterAlign->setChecked(a == Qt::AlignHCenter);
  sbRightAlign->setChecked(a == Qt::AlignRight || a == Qt::AlignTrailing);
  sbLeftAlign->setChecked(!sbCenterAlign->isChecked() && !sbRightAlign->isChecked());
  sbBullet->setChecked(reFax->textCursor().currentList() != nullptr);
  FUpdating = false;
}

void TfrmRichEdit::DlgChange(bool &noDlgChange) {
  if (reFax->hasFocus())
    noDlgChange = true;
  else
    TfrmQZVorlage::DlgChange(noDlgChange);
}

void TfrmRichEdit::showEvent(QShowEvent *e) {
  if (!FShown) {
    FShown = true;
    const int language = Language(FIniFile);
    SetLanguage(language);
    btnCancel->setText(LangStrIdx(kAbort, language));
    sbBold->setText(LangStrIdx({u"F"_s, u"B"_s, u"N"_s}, language));
    sbItalic->setText(LangStrIdx({u"K"_s, u"I"_s, u"C"_s}, language));
    sbUnderline->setText(LangStrIdx({u"U"_s, u"U"_s, u"S"_s}, language));
    sbBold->setToolTip(LangStrIdx({u"Fett"_s, u"Bold"_s, u"Negrita"_s}, language));
    sbItalic->setToolTip(LangStrIdx({u"Kursiv"_s, u"Italic"_s, u"Cursiva"_s}, language));
    sbUnderline->setToolTip(
        LangStrIdx({u"Unterstreichen"_s, u"Underline"_s, u"Subrayado"_s}, language));
    sbLeftAlign->setToolTip(
        LangStrIdx({u"Linksbündig"_s, u"Left align"_s, u"Alinear a la izquierda"_s}, language));
    sbCenterAlign->setToolTip(LangStrIdx({u"Zentriert"_s, u"Centered"_s, u"Centrar"_s}, language));
    sbRightAlign->setToolTip(
        LangStrIdx({u"Rechtsbündig"_s, u"Right align"_s, u"Alinear a la derecha"_s}, language));
    sbBullet->setToolTip(LangStrIdx({u"Aufzählung"_s, u"List"_s, u"Lista"_s}, language));
    sbIndentDec->setToolTip(LangStrIdx(
        {u"Einzug verkleinern"_s, u"Decrease left margin"_s, u"Disminuir el margen izquierdo"_s},
        language));
    sbIndentInc->setToolTip(LangStrIdx(
        {u"Einzug vergrößern"_s, u"Increase left margin"_s, u"Aumentar el margen izquierdo"_s},
        language));
    sbSetupPage->setToolTip(LangStrIdx({u"Seitenformat"_s, u"Pageformat"_s}, language));
    RestoreRect(this, FIniFile, u"RichFormat"_s);
    if (FPlainText) {
      reFax->setLineWrapMode(QTextEdit::WidgetWidth);
    } else {
      SetRichEditPageRect();
      QStringList families = QFontDatabase::families();
      families.sort(Qt::CaseInsensitive);
      cbFontname->addItems(families);
      FitComboBoxToItems(cbFontname);
    }
    mbKeywords->setVisible(bool(FKeywordSelectProc));
    UpdateToolbar();
  }
  TfrmQZVorlage::showEvent(e);
}

void TfrmRichEdit::hideEvent(QHideEvent *e) {
  if (FShown) StoreRect(this, FIniFile, u"RichFormat"_s);
  TfrmQZVorlage::hideEvent(e);
}

int ShowRichEditor(TQZIniFile *ini, bool plainText, QIODevice *stream,
                   TKeywordSelectProc keywords) {
  TfrmRichEdit form(ini, std::move(keywords));
  form.SetPlainText(plainText);
  stream->seek(0);
  const QString text = QString::fromUtf8(stream->readAll());
  if (plainText)
    form.reFax->setPlainText(text);
  else
    form.reFax->setHtml(text);
  const int result = form.exec();
  if (result == 1) {
    const QByteArray out = (plainText ? form.reFax->toPlainText() : form.reFax->toHtml()).toUtf8();
    // The stream ends where the text ends: a shorter text leaves no tail.
    if (auto *buffer = qobject_cast<QBuffer *>(stream)) {
      buffer->buffer().clear();
      buffer->seek(0);
    } else if (auto *file = qobject_cast<QFileDevice *>(stream)) {
      file->resize(0);
      file->seek(0);
    } else {
      stream->seek(0);
    }
    stream->write(out);
  }
  return result;
}

// --- placeholder selection

TfrmQZPVariablenSelect::TfrmQZPVariablenSelect(QWidget *owner, const QStringList &names,
                                               TGetStrProc insert)
    : TfrmQZVorlage(owner), FInsertVariableProc(std::move(insert)) {
  setObjectName(u"frmQZPVariablenSelect"_s);
  setAttribute(Qt::WA_DeleteOnClose);
  resize(358, 404);
  auto *lblVariablen = new QLabel(kVariablen, pnlRight);
  lblVariablen->setObjectName(u"lblVariablen"_s);
  QFont verdana(u"Verdana"_s);
  verdana.setBold(true);
  lblVariablen->setFont(verdana);
  auto *pnlVariablen = new QFrame(pnlRight);
  pnlVariablen->setObjectName(u"pnlVariablen"_s);
  pnlVariablen->setStyleSheet(u"#pnlVariablen { background: white; }"_s);
  auto *pl = new QVBoxLayout(pnlVariablen);
  lbVariablen = new QListWidget(pnlVariablen);
  lbVariablen->setObjectName(u"lbVariablen"_s);
  pl->addWidget(lbVariablen);
  RightLayout()->addWidget(lblVariablen);
  RightLayout()->addWidget(pnlVariablen, 1);
  // The names are copied: the caller may free its list at once.
  lbVariablen->addItems(names);
  if (lbVariablen->count() > 0) lbVariablen->setCurrentRow(0);
  btnUseVariable = new QPushButton(u"Einfügen"_s, pnlBottom);
  btnUseVariable->setObjectName(u"btnUseVariable"_s);
  BottomLayout()->insertWidget(BottomLayout()->indexOf(btnCancel), btnUseVariable);
  connect(btnUseVariable, &QPushButton::clicked, this, [this] {
    QListWidgetItem *item = lbVariablen->currentItem();
    if (FInsertVariableProc && item) FInsertVariableProc(u'$' + item->text() + u'$');
  });
}

TfrmQZPVariablenSelect *SelectVariable(QWidget *parentForm, TQZIniFile *, const QStringList &names,
                                       TGetStrProc insert) {
  auto *form = new TfrmQZPVariablenSelect(parentForm, names, std::move(insert));
  form->setModal(false);
  form->show();
  return form;
}
