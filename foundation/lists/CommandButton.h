#pragma once
// TCommandButton: a button of a list's command panel. Its caption breaks
// between words onto further lines where the panel is too narrow for it,
// as the panel is 145 pixels wide by design and the user may narrow it
// further, while captions in some languages run longer. text() stays the
// caption as given.
#include <QToolButton>

class TCommandButton : public QToolButton {
 public:
  explicit TCommandButton(QWidget *parent = nullptr);

  // The caption on one line, as many lines high as the present width needs.
  QSize sizeHint() const override;
  // As wide as the caption's widest word.
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

  // The caption broken into lines for a button of the width.
  QString WrappedText(int width) const;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  // What the style adds around the caption.
  QSize Overhead() const;
};
