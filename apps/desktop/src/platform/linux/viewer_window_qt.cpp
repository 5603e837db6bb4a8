// The viewer window on Linux: a Qt main window whose central widget paints the latest picture
// letterboxed and scaled, carries the menus, and records mouse and keyboard input for the viewer
// thread. Widgets are touched on the GUI thread only; the viewer thread hands over pictures through
// a latest-wins buffer and everything else through queued calls.
#include "platform/viewer_gui.h"

#include "platform/gui_app.h"
#include "platform/linux/local_input_qt.h"
#include "platform/linux/viewer_input_qt.h"

#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QWheelEvent>
#include <QWidget>

namespace tir {

std::uint16_t viewer_virtual_key(int key) {
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) {
    return static_cast<std::uint16_t>(key);
  }
  switch (key) {
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Escape: return 27;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Delete: return 46;
    case Qt::Key_F2: return 113;
    case Qt::Key_F3: return 114;
    case Qt::Key_F5: return 116;
    default: return 0;
  }
}

void viewer_push_key_event(ViewerInputQueue& input, const QKeyEvent& e) {
  const auto mods = e.modifiers();
  const bool ctrl = mods & Qt::ControlModifier;
  const bool alt = mods & Qt::AltModifier;
  // Shift+Tab arrives as Backtab: it is Tab with shift.
  const bool shift = (mods & Qt::ShiftModifier) || e.key() == Qt::Key_Backtab;
  if (const std::uint16_t vk = viewer_virtual_key(e.key()); vk != 0) {
    input.push(ViewerInputRecord::key(vk, ctrl, alt, shift));
  }
  // A chord's text is not typed.
  if (ctrl || alt) return;
  for (char32_t c : e.text().toUcs4()) input.push(ViewerInputRecord::character(c));
}

void viewer_push_committed_text(ViewerInputQueue& input, const QInputMethodEvent& e) {
  for (char32_t c : e.commitString().toUcs4()) input.push(ViewerInputRecord::character(c));
}

void viewer_push_wheel_event(ViewerInputQueue& input, const QWheelEvent& e) {
  const int delta = e.angleDelta().y();
  if (delta == 0) return;
  const QPoint at = e.position().toPoint();
  input.push(ViewerInputRecord::wheel(delta, at.x(), at.y()));
}

namespace {

class QtViewerWindow;

constexpr std::uint32_t kOpaque = 0xFF000000u;

// A picture handed from the viewer thread to the GUI thread: the viewer's own buffer, shared.
struct SharedPicture {
  std::uint32_t width = 0, height = 0;
  std::shared_ptr<const std::vector<std::uint32_t>> pixels;
};

class PictureView final : public QWidget {
 public:
  explicit PictureView(QtViewerWindow& owner) : owner_(owner) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, true);
    setAttribute(Qt::WA_OpaquePaintEvent, true);
  }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override { mousePressEvent(e); }
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void inputMethodEvent(QInputMethodEvent* e) override;
  void focusOutEvent(QFocusEvent*) override;
  bool focusNextPrevChild(bool) override { return false; }  // Tab goes to the customer

 private:
  QtViewerWindow& owner_;
  // The picture painted: the buffer is kept alive while the image wraps it without a copy.
  SharedPicture front_;
  QImage front_image_;
};

class ViewerMainWindow final : public QMainWindow {
 public:
  explicit ViewerMainWindow(QtViewerWindow& owner) : owner_(owner) {}

 protected:
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  QtViewerWindow& owner_;
};

class QtViewerWindow final : public ViewerWindow {
 public:
  QtViewerWindow() {
    main_ = new ViewerMainWindow(*this);
    view_ = new PictureView(*this);
    main_->setCentralWidget(view_);
    follow_local_input(main_);
  }
  ~QtViewerWindow() override { delete main_; }

  void open(std::string title, std::uint32_t w, std::uint32_t h) override {
    post([this, title = std::move(title), w, h] {
      main_->setWindowTitle(QString::fromStdString(title));
      main_->resize(static_cast<int>(w), static_cast<int>(h) + main_->menuBar()->sizeHint().height());
      main_->show();
      main_->activateWindow();
      view_->setFocus();
    });
  }
  void close() override {
    post([this] { main_->hide(); });
  }
  ViewerWindowFacts facts() const override {
    std::lock_guard lock(mu_);
    return facts_;
  }
  void set_title(std::string title) override {
    post([this, title = std::move(title)] { main_->setWindowTitle(QString::fromStdString(title)); });
  }
  void show_picture(std::uint32_t w, std::uint32_t h, std::span<const std::uint32_t> pixels) override {
    // Qt's RGB32 wants the top byte 0xFF.
    auto copy = std::make_shared<std::vector<std::uint32_t>>(pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) (*copy)[i] = pixels[i] | kOpaque;
    show_shared_picture(w, h, std::move(copy));
  }
  std::uint32_t picture_top_bits() const override { return kOpaque; }
  void show_shared_picture(std::uint32_t w, std::uint32_t h,
                           std::shared_ptr<const std::vector<std::uint32_t>> pixels) override {
    {
      // Latest wins: a picture not yet painted is replaced (and its buffer let go).
      std::lock_guard lock(picture_mu_);
      pending_ = SharedPicture{w, h, std::move(pixels)};
    }
    if (!repaint_posted_.exchange(true)) {
      post([this] {
        repaint_posted_ = false;
        view_->update();
      });
    }
  }
  void set_menus(std::vector<ViewerMenu> menus) override {
    post([this, menus = std::move(menus)] {
      QMenuBar* bar = main_->menuBar();
      bar->clear();
      for (const ViewerMenu& m : menus) {
        QMenu* menu = bar->addMenu(QString::fromStdString(m.title));
        const bool radio = std::any_of(m.items.begin(), m.items.end(), [](const auto& i) { return i.checked; });
        QActionGroup* group = radio ? new QActionGroup(menu) : nullptr;
        for (const ViewerMenuItem& item : m.items) {
          QAction* a = menu->addAction(QString::fromStdString(item.label));
          if (group) {
            a->setCheckable(true);
            a->setChecked(item.checked);
            group->addAction(a);
          }
          const int id = item.id;
          QObject::connect(a, &QAction::triggered, [this, id] { choose(id); });
        }
      }
    });
  }
  std::optional<int> take_command() override {
    std::lock_guard lock(mu_);
    if (commands_.empty()) return std::nullopt;
    const int id = commands_.front();
    commands_.pop_front();
    return id;
  }
  ViewerInputQueue& input() override { return input_; }
  void set_wake(std::function<void()> wake) override {
    input_.set_wake(wake);
    std::lock_guard lock(mu_);
    wake_ = std::move(wake);
  }

  // ---- GUI thread ----
  void choose(int id) {
    {
      std::lock_guard lock(mu_);
      if (commands_.size() >= kViewerCommandLimit) return;  // dropped when full
      commands_.push_back(id);
    }
    wake();
  }
  void publish(const std::function<void(ViewerWindowFacts&)>& change) {
    {
      std::lock_guard lock(mu_);
      change(facts_);
    }
    wake();
  }
  void wake() {
    std::function<void()> w;
    {
      std::lock_guard lock(mu_);
      w = wake_;
    }
    if (w) w();
  }
  // The newest picture handed over, if one came since the last paint.
  std::optional<SharedPicture> take_picture() {
    std::lock_guard lock(picture_mu_);
    return std::exchange(pending_, std::nullopt);
  }
  ViewerMainWindow* main_window() { return main_; }
  PictureView* view() { return view_; }

 private:
  template <class F>
  void post(F&& f) {
    QMetaObject::invokeMethod(main_, std::forward<F>(f), Qt::QueuedConnection);
  }

  ViewerMainWindow* main_;
  PictureView* view_;
  mutable std::mutex mu_;
  ViewerWindowFacts facts_{.open = true, .minimised = false, .active = false, .client_width = 0, .client_height = 0};
  std::deque<int> commands_;
  std::function<void()> wake_;
  ViewerInputQueue input_;

  std::mutex picture_mu_;
  std::optional<SharedPicture> pending_;
  std::atomic<bool> repaint_posted_{false};
};

void PictureView::paintEvent(QPaintEvent*) {
  if (auto fresh = owner_.take_picture()) {
    front_image_ = QImage();  // lets go of the old buffer before the new one is wrapped
    front_ = std::move(*fresh);
    // Read-only wrap: Qt paints straight from the viewer's buffer.
    front_image_ = QImage(reinterpret_cast<const uchar*>(front_.pixels->data()), static_cast<int>(front_.width),
                          static_cast<int>(front_.height), static_cast<qsizetype>(front_.width) * 4,
                          QImage::Format_RGB32);
  }
  QPainter p(this);
  if (front_image_.isNull()) {
    p.fillRect(rect(), Qt::black);
    return;
  }
  auto box = letterbox(front_.width, front_.height, static_cast<std::uint32_t>(width()),
                       static_cast<std::uint32_t>(height()));
  if (!box) {
    p.fillRect(rect(), Qt::black);
    return;
  }
  const QRect target(static_cast<int>(box->left), static_cast<int>(box->top), static_cast<int>(box->width),
                     static_cast<int>(box->height));
  // Only the bars around the picture need black; the picture covers the rest.
  QRegion bars(rect());
  bars -= target;
  for (const QRect& r : bars) p.fillRect(r, Qt::black);
  if (box->width == front_.width && box->height == front_.height) {
    p.drawImage(target.topLeft(), front_image_);  // one to one: a plain copy
  } else {
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(target, front_image_);
  }
}

void PictureView::resizeEvent(QResizeEvent*) {
  const auto w = static_cast<std::uint32_t>(width());
  const auto h = static_cast<std::uint32_t>(height());
  owner_.publish([&](ViewerWindowFacts& f) {
    f.client_width = w;
    f.client_height = h;
  });
}

void PictureView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton && e->button() != Qt::RightButton) return;
  const QPoint at = e->position().toPoint();
  owner_.input().push(ViewerInputRecord::down(e->button() == Qt::RightButton, at.x(), at.y()));
}

void PictureView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton && e->button() != Qt::RightButton) return;
  const QPoint at = e->position().toPoint();
  owner_.input().push(ViewerInputRecord::up(e->button() == Qt::RightButton, at.x(), at.y()));
}

void PictureView::mouseMoveEvent(QMouseEvent* e) {
  if (e->buttons() & Qt::MiddleButton) return;
  const QPoint at = e->position().toPoint();
  owner_.input().push(ViewerInputRecord::move(at.x(), at.y()));
}

void PictureView::wheelEvent(QWheelEvent* e) { viewer_push_wheel_event(owner_.input(), *e); }

void PictureView::keyPressEvent(QKeyEvent* e) { viewer_push_key_event(owner_.input(), *e); }

void PictureView::inputMethodEvent(QInputMethodEvent* e) {
  viewer_push_committed_text(owner_.input(), *e);
  e->accept();
}

void PictureView::focusOutEvent(QFocusEvent*) {
  owner_.input().clear();
  owner_.input().push(ViewerInputRecord::cancel());
}

void ViewerMainWindow::closeEvent(QCloseEvent* e) {
  owner_.publish([](ViewerWindowFacts& f) { f.open = false; });
  e->accept();
}

void ViewerMainWindow::changeEvent(QEvent* e) {
  if (e->type() == QEvent::WindowStateChange || e->type() == QEvent::ActivationChange) {
    const bool minimised = isMinimized();
    const bool active = isActiveWindow();
    owner_.publish([&](ViewerWindowFacts& f) {
      f.minimised = minimised;
      f.active = active;
    });
  }
  QMainWindow::changeEvent(e);
}

}  // namespace

bool viewer_display_available() { return gui_display_available(); }

void run_viewer_gui(const std::function<void(ViewerWindow&)>& work) {
  GuiApplication gui;
  QtViewerWindow window;
  std::thread worker([&] {
    work(window);
    GuiApplication::quit();
  });
  gui.exec();
  worker.join();
}

}  // namespace tir
