// The question box on Linux: a Qt message box shown by the process's GUI (platform/gui_app.h) on
// its thread, so the question is always a window of our own. Without a running GUI every
// question is answered No.
#include "platform/question_box.h"

#include <future>
#include <memory>
#include <string>

#include <QCoreApplication>
#include <QMessageBox>
#include <QString>

#include "platform/gui_app.h"
#include "platform/linux/message_box_qt.h"

namespace tir {
namespace {

// Shows the question on the GUI thread; `answer` is set when it is closed.
void show_question(const std::string& caption, const std::string& text, std::shared_ptr<std::promise<bool>> answer) {
  auto* box = new QMessageBox(QMessageBox::Question, QString::fromStdString(caption), QString::fromStdString(text),
                              QMessageBox::Yes | QMessageBox::No);
  box->setAttribute(Qt::WA_DeleteOnClose, true);
  set_korean_buttons(*box);
  box->setDefaultButton(QMessageBox::No);
  box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  QObject::connect(box, &QMessageBox::finished, box, [box, answer](int) {
    answer->set_value(box->clickedButton() == box->button(QMessageBox::Yes));
  });
  // A GUI that ends first answers No rather than leaving the asking thread waiting.
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, box, &QDialog::reject);
  box->open();
}

class QtQuestionBox final : public QuestionBox {
 public:
  bool ask(std::string_view caption, std::string_view text) override {
    // Asked on the GUI thread itself the box could never be answered while we wait.
    if (gui_on_gui_thread()) return false;
    auto answer = std::make_shared<std::promise<bool>>();
    auto result = answer->get_future();
    const bool posted = gui_post([c = std::string(caption), t = std::string(text), answer]() mutable {
      show_question(c, t, std::move(answer));
    });
    if (!posted) return false;
    try {
      // A GUI that ends before the box is answered drops the promise: the answer is No.
      return result.get();
    } catch (const std::future_error&) {
      return false;
    }
  }
};

}  // namespace

std::shared_ptr<QuestionBox> make_question_box() { return std::make_shared<QtQuestionBox>(); }

}  // namespace tir
