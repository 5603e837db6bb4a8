#include "platform/local_input.h"

#include <string>

#include "platform/clipboard.h"
#include "platform/linux/x11_connection.h"

namespace tir {

void set_local_input_mark(std::uint64_t window, bool on) {
  if (window == 0) return;
  auto connection = x11::Connection::get();
  if (!connection) return;
  auto lock = connection->lock();
  Display* d = connection->display();
  x11::ErrorTrap trap(d);
  const Atom mark = XInternAtom(d, std::string(kLocalInputProperty).c_str(), False);
  const auto w = static_cast<Window>(window);
  if (on) {
    const unsigned long one = 1;
    XChangeProperty(d, w, mark, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&one), 1);
  } else {
    XDeleteProperty(d, w, mark);
  }
  (void)trap.sync();
}

}  // namespace tir
