// Keeps the local-input mark of a Qt top-level window in step with its keyboard focus: set while
// one of its text editors has the focus, removed otherwise.
#pragma once

#include <QAbstractSpinBox>
#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include "platform/local_input.h"

namespace tir {

inline void follow_local_input(QWidget* window) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  auto marked = std::make_shared<bool>(false);
  QObject::connect(qApp, &QApplication::focusChanged, window, [window, marked](QWidget*, QWidget* now) {
    const bool editing = now && now->window() == window &&
                         (qobject_cast<QLineEdit*>(now) || qobject_cast<QPlainTextEdit*>(now) ||
                          qobject_cast<QTextEdit*>(now) || qobject_cast<QAbstractSpinBox*>(now));
    if (editing == *marked) return;
    *marked = editing;
    set_local_input_mark(static_cast<std::uint64_t>(window->winId()), editing);
  });
}

}  // namespace tir
