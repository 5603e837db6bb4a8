#include "ui/logic/password_edit.h"

#include <QByteArray>
#include <QLineEdit>
#include <QString>

namespace tir {

SecretString take_password_text(QLineEdit& edit) {
  SecretString out;
  {
    QByteArray utf8 = edit.text().toUtf8();
    out = SecretString(ByteView(reinterpret_cast<const unsigned char*>(utf8.constData()),
                                static_cast<std::size_t>(utf8.size())));
    // The conversion's own buffer is not shared with anything: overwrite it before release.
    wipe(utf8.data(), static_cast<std::size_t>(utf8.size()));
  }
  // setText (unlike clear) also drops the undo and redo history.
  edit.setText(QString());
  return out;
}

}  // namespace tir
