// The question box on Linux: a Qt message box shown by one GUI thread of this process, so the
// question is always a window of our own. The thread and its QApplication are created on the
// first question that finds a display and live until the process ends.
#include "platform/question_box.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include "platform/viewer_gui.h"

namespace tir {
namespace {

struct Question {
  std::string caption;
  std::string text;
  std::promise<bool> answer;
};

class GuiThread {
 public:
  static GuiThread& instance() {
    static GuiThread* g = new GuiThread();  // never destroyed: the thread outlives main's statics
    return *g;
  }

  bool ask(std::string caption, std::string text) {
    Question q{std::move(caption), std::move(text), {}};
    auto f = q.answer.get_future();
    {
      std::lock_guard lk(mu_);
      queue_.push_back(std::move(q));
      if (!started_) {
        started_ = true;
        std::thread([this] { run(); }).detach();
      }
    }
    cv_.notify_one();
    return f.get();
  }

 private:
  void run() {
    static int argc = 1;
    static char arg0[] = "tirnavelo";
    static char* argv[] = {arg0, nullptr};
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    for (;;) {
      Question q;
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return !queue_.empty(); });
        q = std::move(queue_.front());
        queue_.pop_front();
      }
      QMessageBox box(QMessageBox::Question, QString::fromStdString(q.caption), QString::fromStdString(q.text),
                      QMessageBox::Yes | QMessageBox::No);
      box.setDefaultButton(QMessageBox::No);
      box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
      const int r = box.exec();
      q.answer.set_value(r == QMessageBox::Yes);
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Question> queue_;
  bool started_ = false;
};

class QtQuestionBox final : public QuestionBox {
 public:
  bool ask(std::string_view caption, std::string_view text) override {
    if (!viewer_display_available()) return false;
    return GuiThread::instance().ask(std::string(caption), std::string(text));
  }
};

}  // namespace

std::shared_ptr<QuestionBox> make_question_box() { return std::make_shared<QtQuestionBox>(); }

}  // namespace tir
