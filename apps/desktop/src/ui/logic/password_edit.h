// Reading a password edit: the text goes into the program's wiped buffer, then the field and its
// undo history are emptied at once, so the edit keeps no copy that undo could bring back.
#pragma once

#include "base/secret.h"

class QLineEdit;

namespace tir {

SecretString take_password_text(QLineEdit& edit);

}  // namespace tir
