#pragma once
// Driving modal dialogs in the tests: a routine that acts on the next modal
// dialog of a class once it shows.
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace dialogtest {

// Calls act with the active modal dialog of class T as soon as there is one
// (gives up after about five seconds).
template <class T>
void OnModal(std::function<void(T *)> act) {
  auto *timer = new QTimer;
  auto rounds = std::make_shared<int>(0);
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, act, rounds] {
    auto *form = qobject_cast<T *>(QApplication::activeModalWidget());
    if (!form && ++*rounds < 1000) return;
    timer->stop();
    timer->deleteLater();
    if (form) act(form);
  });
  timer->start();
}

// A key press and release sent to the widget (through the form's filters).
inline void PressKey(QWidget *widget, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

}  // namespace dialogtest
