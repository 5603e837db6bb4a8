#include "ui/viewer/support_viewer_window.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <QAbstractButton>
#include <QActionGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>
#include <QWidget>

#include <libyuv/scale_argb.h>
#include <nlohmann/json.hpp>

#include "platform/linux/message_box_qt.h"
#include "ui/control_table.h"
#include "ui/fonts.h"
#include "platform/linux/local_input_qt.h"
#include "platform/linux/viewer_input_qt.h"
#include "platform/viewer_gui.h"
#include "ui/paint.h"

namespace tir {

namespace {

using namespace viewer_ctl;

constexpr std::uint32_t kOpaque = 0xFF000000u;
constexpr auto kMemoSaveDelay = std::chrono::milliseconds(450);

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The font of a layout role in the window's font set.
int font_index(PanelFont f) {
  switch (f) {
    case PanelFont::Body: return kFontBody;
    case PanelFont::BodyBold: return kFontBold;
    case PanelFont::Logo: return kFontLogo;
    case PanelFont::Title: return kFontTitle;
    case PanelFont::Small: return kFontSmall;
  }
  return kFontBody;
}

// A toolbar or panel button painted by the window's button painter. The caption is kept apart
// from QAbstractButton's text so an "&" makes no shortcut.
class ViewerButton final : public QAbstractButton {
 public:
  ViewerButton(int id, QString caption, QWidget* parent) : QAbstractButton(parent), id_(id), caption_(std::move(caption)) {
    setFocusPolicy(Qt::NoFocus);
  }
  int id() const { return id_; }
  const QString& caption() const { return caption_; }
  void set_caption(const QString& c) {
    if (c == caption_) return;
    caption_ = c;
    update();
  }
  void set_dpi(int dpi) { dpi_ = dpi; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    UiButtonLook look;
    look.id = id_;
    look.caption = caption_;
    look.page = kNoPage;
    look.pressed = isDown();
    look.enabled = isEnabled();
    look.font = font();
    look.dpi = dpi_;
    ui_paint_button(p, rect(), look);
  }

 private:
  int id_;
  QString caption_;
  int dpi_ = 96;
};

struct SharedPicture {
  std::uint32_t width = 0, height = 0;
  std::shared_ptr<const std::vector<std::uint32_t>> pixels;
};

}  // namespace

class SupportViewerWindowImpl;

namespace {

class ViewerCanvasWidget final : public QWidget {
 public:
  explicit ViewerCanvasWidget(SupportViewerWindowImpl& owner) : owner_(owner) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, true);
    setAttribute(Qt::WA_OpaquePaintEvent, true);
  }

 protected:
  void paintEvent(QPaintEvent* e) override;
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
  SupportViewerWindowImpl& owner_;
};

class ViewerFrame final : public QMainWindow {
 public:
  explicit ViewerFrame(SupportViewerWindowImpl& owner) : owner_(owner) { setAcceptDrops(true); }

 protected:
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override { e->acceptProposedAction(); }
  void dropEvent(QDropEvent* e) override;

 private:
  SupportViewerWindowImpl& owner_;
};

}  // namespace

class SupportViewerWindowImpl final : public QObject {
 public:
  SupportViewerWindowImpl(std::shared_ptr<ViewerSupportLink> link, SupportViewerWindow::Hooks hooks)
      : link_(std::move(link)), hooks_(std::move(hooks)) {
    frame_ = new ViewerFrame(*this);
    canvas_ = new ViewerCanvasWidget(*this);
    frame_->setCentralWidget(canvas_);
    build_controls();
    follow_local_input(frame_);
    anim_.setInterval(16);
    QObject::connect(&anim_, &QTimer::timeout, this, [this] { relayout(); });
    memo_timer_.setSingleShot(true);
    memo_timer_.setInterval(static_cast<int>(kMemoSaveDelay.count()));
    QObject::connect(&memo_timer_, &QTimer::timeout, this, [this] { command(kMemoAutosave); });
    // The run loop's notices reach the GUI thread as queued calls.
    link_->toolbar_changed = [this] { post([this] { apply_list_toolbar(); }); };
    link_->first_picture = [this] {
      post([this] {
        if (hooks_.first_picture) hooks_.first_picture();
      });
    };
    state_.relayout_forced = true;
  }
  ~SupportViewerWindowImpl() override {
    link_->toolbar_changed = nullptr;
    link_->first_picture = nullptr;
    delete frame_;
  }

  // ---- any thread ----
  template <class F>
  void post(F&& f) {
    QMetaObject::invokeMethod(this, std::forward<F>(f), Qt::QueuedConnection);
  }
  ViewerWindowFacts facts() const {
    std::lock_guard lock(mu_);
    return facts_;
  }
  void publish(const std::function<void(ViewerWindowFacts&)>& change) {
    std::function<void()> w;
    {
      std::lock_guard lock(mu_);
      change(facts_);
      w = wake_;
    }
    if (w) w();
  }
  void set_wake(std::function<void()> wake) {
    input_.set_wake(wake);
    std::lock_guard lock(mu_);
    wake_ = std::move(wake);
  }
  std::optional<int> take_command() {
    std::lock_guard lock(mu_);
    if (commands_.empty()) return std::nullopt;
    const int id = commands_.front();
    commands_.pop_front();
    return id;
  }
  void choose(int id) {
    std::function<void()> w;
    {
      std::lock_guard lock(mu_);
      if (commands_.size() >= kViewerCommandLimit) return;  // dropped when full
      commands_.push_back(id);
      w = wake_;
    }
    if (w) w();
  }
  void hand_over(SharedPicture pic) {
    {
      // Latest wins: a picture not yet painted is replaced (and its buffer let go).
      std::lock_guard lock(picture_mu_);
      pending_ = std::move(pic);
    }
    if (!repaint_posted_.exchange(true)) {
      post([this] {
        repaint_posted_ = false;
        // Only the picture area is repainted for a new picture.
        const CanvasRect clip = canvas_clip(view_snapshot());
        canvas_->update(QRect(clip.x, clip.y, clip.width, clip.height));
      });
    }
  }
  std::optional<PicturePoint> picture_point(std::uint32_t pw, std::uint32_t ph, std::int32_t x, std::int32_t y) const {
    CanvasView v = view_snapshot();
    v.picture_width = pw;
    v.picture_height = ph;
    auto placed = canvas_placement(v, true, std::size_t{pw} * ph);
    if (!placed) return std::nullopt;
    return canvas_point(v, *placed, x, y);
  }
  CanvasView view_snapshot() const {
    std::lock_guard lock(view_mu_);
    return view_;
  }
  ViewerInputQueue& input() { return input_; }

  // ---- GUI thread ----
  ViewerFrame* frame() { return frame_; }
  ViewerCanvasWidget* canvas() { return canvas_; }
  QWidget* control(int id) {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
  }
  int dpi() const {
    if (dpi_override_ > 0) return dpi_override_;
    const QScreen* s = frame_->screen();
    return s ? std::max(1, static_cast<int>(s->logicalDotsPerInch() + 0.5)) : 96;
  }
  void set_dpi_override(int dpi) {
    dpi_override_ = dpi;
    relayout();
  }

  void open(const QString& title, int w, int h) {
    frame_->setWindowTitle(title);
    const CanvasSize min = viewer_min_size(dpi());
    canvas_->setMinimumSize(min.width, min.height);
    frame_->resize(w, h + frame_->menuBar()->sizeHint().height());
    frame_->show();
    frame_->activateWindow();
    canvas_->setFocus();
    relayout();
  }

  void set_menus(const std::vector<ViewerMenu>& menus) {
    QMenuBar* bar = frame_->menuBar();
    bar->clear();
    for (const ViewerMenu& m : menus) {
      QMenu* menu = bar->addMenu(qs(m.title));
      fill_menu(menu, m.items, [this](int id) {
        // Window-only items run here; the rest go to the run loop.
        if (viewer_command_route(id) == ViewerCommandRoute::Window) {
          command(id);
        } else {
          choose(id);
        }
      });
    }
  }

  void paint(QPainter& p, const QRect& dirty) {
    if (auto fresh = take_picture()) {
      front_image_ = QImage();  // lets go of the old buffer before the new one is wrapped
      front_ = std::move(*fresh);
      scaled_key_ = {};
      if (front_.pixels && front_.pixels->size() == std::size_t{front_.width} * front_.height && front_.width > 0) {
        front_image_ = QImage(reinterpret_cast<const uchar*>(front_.pixels->data()), static_cast<int>(front_.width),
                              static_cast<int>(front_.height), static_cast<qsizetype>(front_.width) * 4,
                              QImage::Format_RGB32);
      }
      bool size_changed = false;
      {
        std::lock_guard lock(view_mu_);
        size_changed = view_.picture_width != front_.width || view_.picture_height != front_.height;
        view_.picture_width = front_.width;
        view_.picture_height = front_.height;
        if (size_changed) view_.pan_x = view_.pan_y = 0;  // a new size starts centred
      }
    }
    const CanvasView v = view_snapshot();
    const int w = v.client_width, h = v.client_height;
    if (dirty.left() < v.strips.left) p.fillRect(QRect(0, 0, v.strips.left, h), ui_colour(kToolbarStripColour));
    if (v.strips.right_panel > 0 && dirty.right() >= w - v.strips.right_panel) {
      p.fillRect(QRect(w - v.strips.right_panel, 0, v.strips.right_panel, h), ui_colour(kToolPanelColour));
    }
    const CanvasRect clip = canvas_clip(v);
    const QRect clip_rect(clip.x, clip.y, clip.width, clip.height);
    const auto placed =
        front_image_.isNull() ? std::nullopt : canvas_placement(v, true, front_.pixels ? front_.pixels->size() : 0);
    painted_ = placed ? std::optional<CanvasRect>(placed->rect) : std::nullopt;
    p.save();
    p.setClipRect(clip_rect);
    if (front_.width == 1 && front_.height == 1 && front_.pixels && front_.pixels->size() == 1) {
      // A single pixel is the run's placeholder colour while no current picture is shown: it
      // covers the whole picture area rather than being scaled as a picture.
      p.fillRect(clip_rect, QColor::fromRgb((*front_.pixels)[0] & 0xFFFFFFu));
      painted_.reset();
    } else if (!placed) {
      p.fillRect(clip_rect, Qt::black);
    } else {
      const QRect target(placed->rect.x, placed->rect.y, placed->rect.width, placed->rect.height);
      QRegion bars(clip_rect);
      bars -= target;
      for (const QRect& r : bars) p.fillRect(r, Qt::black);
      if (placed->shrink) {
        // Shrinking: a box filter into a reused buffer, then a one-to-one copy.
        const auto key = std::make_tuple(front_.pixels.get(), target.width(), target.height());
        if (key != scaled_key_) {
          if (scaled_.width() != target.width() || scaled_.height() != target.height()) {
            scaled_ = QImage(target.width(), target.height(), QImage::Format_RGB32);
          }
          libyuv::ARGBScale(reinterpret_cast<const uint8_t*>(front_.pixels->data()), static_cast<int>(front_.width) * 4,
                            static_cast<int>(front_.width), static_cast<int>(front_.height), scaled_.bits(),
                            static_cast<int>(scaled_.bytesPerLine()), target.width(), target.height(),
                            libyuv::kFilterBox);
          scaled_key_ = key;
        }
        p.drawImage(target.topLeft(), scaled_);
      } else if (target.width() == static_cast<int>(front_.width) && target.height() == static_cast<int>(front_.height)) {
        p.drawImage(target.topLeft(), front_image_);
      } else {
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(target, front_image_);
      }
    }
    p.restore();
    // The relay badge while the toolbar is hidden, unless the cursor is over it.
    if (v.strips.left == 0 && relayed_ && !badge_hovered_) {
      const CanvasRect b = relay_badge_rect(w, v.strips.right_panel, dpi());
      ui_paint_turn_badge(p, QRect(b.x, b.y, b.width, b.height), dpi(), fonts_.at(kFontBody));
    }
  }

  void resized(int w, int h) {
    {
      std::lock_guard lock(view_mu_);
      view_.client_width = w;
      view_.client_height = h;
    }
    publish([&](ViewerWindowFacts& f) {
      f.client_width = static_cast<std::uint32_t>(std::max(0, w));
      f.client_height = static_cast<std::uint32_t>(std::max(0, h));
    });
    relayout();
  }

  // Middle-button panning and the badge; false when the event is the customer's.
  bool mouse_press(QMouseEvent* e) {
    const QPoint at = e->position().toPoint();
    const CanvasView v = view_snapshot();
    if (e->button() == Qt::MiddleButton) {
      if (at.x() >= v.strips.left && v.zoom > 0) {
        panning_ = true;
        pan_from_ = at;
        canvas_->grabMouse();
        canvas_->update();
      }
      return true;  // the middle button is never forwarded
    }
    const CanvasRect clip = canvas_clip(v);
    if (at.x() >= clip.x && at.x() < clip.x + clip.width) canvas_->setFocus();
    return false;
  }
  bool mouse_release(QMouseEvent* e) {
    if (e->button() != Qt::MiddleButton) return false;
    if (panning_) {
      panning_ = false;
      canvas_->releaseMouse();
    }
    return true;
  }
  bool mouse_move(QMouseEvent* e) {
    const QPoint at = e->position().toPoint();
    CanvasView v = view_snapshot();
    if (v.strips.left == 0 && relayed_) {
      const CanvasRect b = relay_badge_rect(v.client_width, v.strips.right_panel, dpi());
      const bool hovered = relay_badge_hovered(b, dpi(), at.x(), at.y());
      if (hovered != badge_hovered_) {
        badge_hovered_ = hovered;
        canvas_->update(QRect(b.x, b.y, b.width, b.height));
      }
    }
    if (!panning_) return false;
    const QPoint d = at - pan_from_;
    pan_from_ = at;
    const auto [px, py] = canvas_pan_by(v, d.x(), d.y());
    {
      std::lock_guard lock(view_mu_);
      view_.pan_x = px;
      view_.pan_y = py;
    }
    canvas_->update();
    return true;
  }
  void pan_lost() { panning_ = false; }

  // F11 and Escape of the window; true when handled here.
  bool key(QKeyEvent* e) {
    if (e->key() == Qt::Key_F11 && e->modifiers() == Qt::NoModifier) {
      command(kFullScreen);
      return true;
    }
    // Escape leaves full screen unless the agent holds control (then it is the customer's).
    if (e->key() == Qt::Key_Escape && full_screen_ && !facts_seen_.holds_control) {
      command(kFullScreen);
      return true;
    }
    return false;
  }

  bool close_requested() {
    // Closing asks first; only Yes ends the support.
    auto* box = new QMessageBox(QMessageBox::Question, qs("지원 종료 확인"),
                                qs("이 고객과의 상담을 종료할까요?\n계속 상담하려면 ‘아니요’를 선택하세요."),
                                QMessageBox::Yes | QMessageBox::No, frame_);
    box->setDefaultButton(QMessageBox::No);
    set_korean_buttons(*box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QObject::connect(box, &QMessageBox::finished, this, [this](int result) {
      if (result == QMessageBox::Yes) command(kEndSupport);
    });
    box->open();
    return false;
  }
  void state_changed() {
    const bool minimised = frame_->isMinimized();
    const bool active = frame_->isActiveWindow();
    publish([&](ViewerWindowFacts& f) {
      f.minimised = minimised;
      f.active = active;
    });
  }

  // ---- commands ----
  void command(int id) {
    const ViewerCommandRoute route = viewer_command_route(id);
    // The memo is saved before every command; a failure shows in the memo status and holds back
    // only the end of the support.
    if (id == kMemoAutosave || route != ViewerCommandRoute::Ignored) save_memo();
    if (id == kMemoAutosave) return;
    const bool keep_focus = id == kSendFiles || id == kReceiveFiles || id == kCancelTransfer || id == kCopy ||
                            id == kSendFolder || id == kRetryTransfer || id == kClipboard;
    if (!keep_focus && route != ViewerCommandRoute::Ignored) canvas_->setFocus();
    switch (route) {
      case ViewerCommandRoute::MainWindow:
        if (hooks_.post_main) hooks_.post_main(id);
        break;
      case ViewerCommandRoute::EndSupport:
        // A save still running decides when its result arrives.
        if (memo_saving_) {
          end_after_save_ = true;
          break;
        }
        end_support();
        break;
      case ViewerCommandRoute::RunLoop:
        (void)link_->commands.push({id, {}});
        break;
      case ViewerCommandRoute::Window:
        window_command(id);
        break;
      case ViewerCommandRoute::Ignored:
        break;
    }
    relayout();
  }

  void window_command(int id) {
    const auto now = std::chrono::steady_clock::now();
    if (auto z = zoom_for_command(id)) {
      set_zoom(*z);
      return;
    }
    switch (id) {
      case kFullScreen: toggle_full_screen(); break;
      case kToolbarToggle: state_.slide_toolbar(!state_.toolbar_open, now); break;
      case kDiagnostics:
      case kFiles:
      case kMemo: open_panel(id); break;
      case kPanelClose: close_panel(); break;
      case kPanelToggle:
        if (state_.panel_open) {
          close_panel();
        } else {
          open_panel(state_.open_tool);
        }
        break;
      case kCopy:
        QGuiApplication::clipboard()->setText(memo_log_->toPlainText());
        break;
      case kZoom: {
        std::vector<ViewerMenuItem> items = zoom_items(view_snapshot().zoom);
        popup(kZoom, items, [this](int chosen) { command(chosen); }, true);
        break;
      }
      case kQuality:
        popup(kQuality, list_.quality_items, [this](int chosen) { (void)link_->commands.push({chosen, {}}); });
        break;
      case kMonitor:
        if (list_.monitor_count == 2) {
          (void)link_->commands.push({kMonitor, {}});
        } else {
          popup(kMonitor, list_.monitor_items, [this](int chosen) { (void)link_->commands.push({chosen, {}}); });
        }
        break;
      case kControl:
        if (facts_seen_.other_agents.empty()) {
          (void)link_->commands.push({kViewerSessionCommand, "request"});
        } else {
          // The hand-over goes to the agent chosen from the list as it was when the menu opened.
          const ViewerSessionFacts captured = facts_seen_;
          popup(kControl, handover_items(captured), [this, captured](int chosen) {
            if (auto line = handover_command(captured, chosen)) (void)link_->commands.push({kViewerSessionCommand, *line});
          });
        }
        break;
      default: break;
    }
  }

  void set_zoom(std::int32_t zoom) {
    {
      std::lock_guard lock(view_mu_);
      view_.zoom = zoom;
      view_.pan_x = view_.pan_y = 0;
    }
    if (panning_) {
      panning_ = false;
      canvas_->releaseMouse();
    }
    button(kZoom)->set_caption(qs(zoom_button_text(zoom)));
    canvas_->update();
  }

  void open_panel(int tool) {
    const auto now = std::chrono::steady_clock::now();
    const bool memo_before = state_.panel_open && state_.open_tool == kMemo;
    state_.open_tool = tool;
    if (!state_.panel_open) state_.slide_panel(true, now);
    state_.focus_pending = true;
    state_.relayout_forced = true;
    if (tool == kMemo && !memo_before && hooks_.show_notes) hooks_.show_notes(true);
    if (tool != kMemo && memo_before && hooks_.show_notes) hooks_.show_notes(false);
  }
  void close_panel() {
    if (!state_.panel_open) return;
    if (state_.open_tool == kMemo && hooks_.show_notes) hooks_.show_notes(false);
    state_.slide_panel(false, std::chrono::steady_clock::now());
    canvas_->setFocus();
  }

  void toggle_full_screen() {
    const auto now = std::chrono::steady_clock::now();
    if (!full_screen_) {
      QScreen* screen = frame_->screen();
      if (!screen) return;  // no monitor known: nothing changes
      toolbar_before_full_ = state_.toolbar_open;
      if (state_.toolbar_open) state_.slide_toolbar(false, now);
      saved_geometry_ = frame_->geometry();
      saved_maximised_ = frame_->isMaximized();
      if (saved_maximised_) frame_->showNormal();
      frame_->menuBar()->hide();
      frame_->setWindowFlag(Qt::FramelessWindowHint, true);
      frame_->setGeometry(screen->geometry());
      frame_->show();
      full_screen_ = true;
    } else {
      frame_->setWindowFlag(Qt::FramelessWindowHint, false);
      frame_->menuBar()->show();
      frame_->setGeometry(saved_geometry_);
      if (saved_maximised_) {
        frame_->showMaximized();
      } else {
        frame_->show();
      }
      if (state_.toolbar_open != toolbar_before_full_) state_.slide_toolbar(toolbar_before_full_, now);
      full_screen_ = false;
    }
    state_.relayout_forced = true;
    canvas_->setFocus();
  }

  void relayout() {
    const auto now = std::chrono::steady_clock::now();
    const CanvasView v = view_snapshot();
    const int d = dpi();
    if (d != fonts_dpi_) {
      if (auto fonts = create_ui_fonts(d)) fonts_ = std::move(*fonts);
      fonts_dpi_ = d;
      state_.relayout_forced = true;
      const CanvasSize min = viewer_min_size(d);
      canvas_->setMinimumSize(min.width, min.height);
    }
    auto out = panel_layout(state_, v.client_width, v.client_height, d, now);
    if (out) apply_layout(*out, d);
    if (state_.animating(now)) {
      if (!anim_.isActive()) anim_.start();
    } else {
      anim_.stop();
    }
  }

  void apply_layout(const PanelLayout& out, int d) {
    const auto place = [&](const ControlPlacement& c) {
      QWidget* w = control(c.id);
      if (!w) return;
      w->setGeometry(c.rect.x, c.rect.y, c.rect.width, c.rect.height);
      w->setFont(fonts_.at(font_index(c.font)));
      if (auto* b = dynamic_cast<ViewerButton*>(w)) b->set_dpi(d);
      w->setVisible(c.visible);
    };
    for (const auto& c : out.toolbar) place(c);
    for (const auto& c : out.panel) place(c);
    button(kToolbarToggle)->set_caption(qs(out.toolbar_toggle_text));
    button(kPanelToggle)->set_caption(qs(out.panel_toggle_text));
    static_cast<QLabel*>(control(kPanelTitle))->setText(qs(out.panel_title));
    if (out.focus) {
      if (QWidget* f = control(*out.focus)) f->setFocus();
    }
    {
      std::lock_guard lock(view_mu_);
      view_.strips = out.strips();
    }
    canvas_->update();
  }

  void apply_list_toolbar() {
    auto t = link_->toolbar.take();
    if (!t) return;
    list_ = std::move(*t);
    set_button(kSharp, list_.sharp);
    set_button(kMonitor, list_.monitor);
    set_button(kQuality, list_.quality);
    set_button(kCustomerWindow, list_.customer_window);
    for (int k = 0; k < 3; ++k) control(kMonitor1 + k)->setEnabled(list_.monitor_buttons[static_cast<std::size_t>(k)]);
    state_.set_customer(list_.monitor_count, list_.customer_window_state);
    relayout();
  }

  void set_session_facts(const ViewerSessionFacts& f) {
    facts_seen_ = f;
    const SessionToolbar t = session_toolbar(f);
    set_button(kControl, t.control);
    set_button(kFiles, t.files);
    set_button(kDiagnostics, t.diagnostics);
    static_cast<QLabel*>(control(kFileStatus))->setText(qs(t.file_status));
    control(kSendFiles)->setEnabled(t.send_files);
    control(kSendFolder)->setEnabled(t.send_files);
    control(kReceiveFiles)->setEnabled(t.receive_files);
    control(kCancelTransfer)->setEnabled(t.cancel_transfer);
    control(kRetryTransfer)->setEnabled(t.retry_transfer);
    set_button(kClipboard, t.clipboard);
    if (memo_log_->toPlainText() != qs(t.diagnostics_log)) memo_log_->setPlainText(qs(t.diagnostics_log));
    control(kCopy)->setEnabled(t.copy);
    control(kMemo)->setEnabled(t.memo);
    if (relayed_ != t.relayed) {
      relayed_ = t.relayed;
      canvas_->update();
    }
  }

  void set_memo(const std::string& key, const std::string& heading, const std::string& previous,
                const std::string& note) {
    static_cast<QLabel*>(control(kMemoHeading))->setText(qs(heading));
    static_cast<QLabel*>(control(kMemoPrevious))->setText(qs(previous));
    memo_->setEnabled(true);
    // The note is filled when its key appears or changes, never over text not yet saved.
    if (key == memo_key_ || memo_->document()->isModified()) return;
    memo_key_ = key;
    filling_memo_ = true;
    memo_->setPlainText(qs(note));
    memo_->document()->setModified(false);
    filling_memo_ = false;
  }

  SupportViewerWindow::State state() const {
    const CanvasView v = view_snapshot();
    SupportViewerWindow::State s;
    s.zoom = v.zoom;
    s.full_screen = full_screen_;
    s.toolbar_open = state_.toolbar_open;
    s.panel_open = state_.panel_open;
    s.open_tool = state_.open_tool;
    s.strips = v.strips;
    s.picture = painted_;
    s.pan_x = v.pan_x;
    s.pan_y = v.pan_y;
    return s;
  }

 private:
  ViewerButton* button(int id) { return static_cast<ViewerButton*>(control(id)); }
  void set_button(int id, const ToolbarButton& b) {
    button(id)->set_caption(qs(b.text));
    button(id)->setEnabled(b.enabled);
  }

  std::optional<SharedPicture> take_picture() {
    std::lock_guard lock(picture_mu_);
    return std::exchange(pending_, std::nullopt);
  }

  // Starts saving typing not yet saved; one save at a time (the next command saves what was typed
  // meanwhile).
  void save_memo() {
    if (!hooks_.save_memo || memo_saving_ || !memo_->document()->isModified()) return;
    memo_->document()->setModified(false);
    memo_saving_ = true;
    QPointer<QObject> alive(this);
    hooks_.save_memo(memo_->toPlainText().toStdString(), [this, alive](std::optional<std::string> error) {
      if (!alive) return;
      memo_saved(std::move(error));
    });
  }
  void memo_saved(std::optional<std::string> error) {
    memo_saving_ = false;
    auto* status = static_cast<QLabel*>(control(kMemoStatus));
    if (error) {
      // The text stays unsaved: the next command tries again.
      memo_->document()->setModified(true);
      status->setText(qs(*error));
      memo_error_ = std::move(error);
    } else {
      memo_error_.reset();
      end_despite_memo_ = false;
      status->setText(qs("상담원 PC에 저장됨"));
    }
    if (std::exchange(end_after_save_, false)) end_support();
  }
  // 1014 after the memo's save: a failed save holds back the first end of the support (with its
  // box); a second one ends it.
  void end_support() {
    if (memo_error_ && !end_despite_memo_) {
      end_despite_memo_ = true;
      error_box(*memo_error_);
      return;
    }
    if (hooks_.post_main) hooks_.post_main(142);
  }

 public:
  bool memo_unsaved() const { return memo_saving_ || memo_->document()->isModified(); }
  QString memo_text() const { return memo_->toPlainText(); }
  void open_memo_page(bool remember) {
    const auto show = std::exchange(hooks_.show_notes, remember ? hooks_.show_notes : nullptr);
    open_panel(kMemo);
    hooks_.show_notes = show;
    relayout();
  }
  void files_dropped(std::vector<std::string> paths) {
    if (hooks_.files_dropped && !paths.empty()) hooks_.files_dropped(std::move(paths));
  }
  void bring_forward() {
    if (frame_->isMinimized()) frame_->showNormal();
    frame_->show();
    frame_->raise();
    frame_->activateWindow();
  }

  void error_box(const std::string& text) {
    auto* box = new QMessageBox(QMessageBox::Critical, qs("Tirnavelo"), qs(text), QMessageBox::Ok, frame_);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
  }

 private:
  template <class F>
  void fill_menu(QMenu* menu, const std::vector<ViewerMenuItem>& items, F on_choice) {
    const bool radio = std::any_of(items.begin(), items.end(), [](const auto& i) { return i.checked; });
    QActionGroup* group = radio ? new QActionGroup(menu) : nullptr;
    for (const ViewerMenuItem& item : items) {
      QAction* a = menu->addAction(qs(item.label));
      if (group) {
        a->setCheckable(true);
        a->setChecked(item.checked);
        group->addAction(a);
      }
      const int id = item.id;
      QObject::connect(a, &QAction::triggered, this, [on_choice, id] { on_choice(id); });
    }
  }

  // A popup at the button's lower left corner; its choice runs `on_choice`.
  template <class F>
  void popup(int button_id, const std::vector<ViewerMenuItem>& items, F on_choice, bool zoom_hint = false) {
    auto* menu = new QMenu(frame_);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    fill_menu(menu, items, on_choice);
    if (zoom_hint) menu->addAction(qs(kZoomHint))->setEnabled(false);
    QWidget* b = control(button_id);
    menu->popup(b->mapToGlobal(QPoint(0, b->height())));
    last_popup_ = menu;
  }

  void build_controls() {
    const auto add_button = [&](int id, std::string_view text) {
      auto* b = new ViewerButton(id, qs(text), canvas_);
      b->setGeometry(0, 0, 0, 0);
      b->hide();
      QObject::connect(b, &QAbstractButton::clicked, this, [this, id] { command(id); });
      controls_[id] = b;
    };
    const auto add_label = [&](int id) {
      auto* l = new QLabel(canvas_);
      l->setTextFormat(Qt::PlainText);
      l->setWordWrap(true);
      l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      QPalette pal = l->palette();
      pal.setColor(QPalette::WindowText, ui_colour(0x192F56));
      l->setPalette(pal);
      l->hide();
      controls_[id] = l;
    };
    // Panel controls.
    add_label(kPanelTitle);
    add_button(kPanelClose, "×");
    add_label(kMemoHeading);
    add_label(kMemoPrevious);
    memo_ = new QPlainTextEdit(canvas_);
    memo_->hide();
    controls_[kMemoEdit] = memo_;
    QObject::connect(memo_, &QPlainTextEdit::textChanged, this, [this] {
      if (filling_memo_) return;
      // At most 2048 UTF-16 units; longer typing or paste is cut back.
      const QString text = memo_->toPlainText();
      if (text.size() > 2048) {
        QTextCursor c = memo_->textCursor();
        const int at = c.position();
        filling_memo_ = true;
        memo_->setPlainText(text.left(2048));
        filling_memo_ = false;
        c.setPosition(std::min(at, 2048));
        memo_->setTextCursor(c);
        memo_->document()->setModified(true);
      }
      memo_timer_.start();
    });
    add_label(kMemoStatus);
    static_cast<QLabel*>(control(kMemoStatus))->setText(qs("이 상담원 PC에만 자동 저장됩니다."));
    memo_log_ = new QPlainTextEdit(canvas_);
    memo_log_->setReadOnly(true);
    memo_log_->hide();
    controls_[kDiagnosticsLog] = memo_log_;
    add_button(kCopy, "복사");
    add_label(kFileStatus);
    add_button(kSendFiles, "파일 보내기");
    add_button(kSendFolder, "폴더 보내기");
    add_button(kReceiveFiles, "파일 받기");
    add_button(kCancelTransfer, "전송 취소");
    add_button(kRetryTransfer, "다시 시도");
    add_button(kClipboard, "클립보드 끄기");
    add_button(kPanelToggle, "‹");
    // Escape in a panel control closes the panel.
    for (int id : {kMemoEdit, kDiagnosticsLog}) controls_[id]->installEventFilter(this);
    // Toolbar.
    add_button(kControl, "제어 요청");
    add_button(kFiles, "파일 전송");
    add_button(kDiagnostics, "연결 진단");
    add_button(kMonitor, "모니터 선택");
    add_button(kQuality, "자동 화질");
    add_button(kSharp, "선명하게");
    add_button(kZoom, zoom_button_text(0));
    add_button(kFullScreen, "전체 화면 · F11");
    add_button(kRefresh, "화면 새로고침");
    add_button(kMemo, "상담 메모");
    add_button(kCustomerWindow, "고객 창 최소화");
    add_button(kNewWindow, "새 상담 창");
    add_button(kToolbarToggle, "‹");
    add_button(kEndSupport, "지원 종료");
    add_button(kMonitor1, "1");
    add_button(kMonitor2, "2");
    add_button(kMonitor3, "3");
    control(kControl)->setEnabled(false);
    for (int id : {kSharp, kMonitor, kQuality, kMemo}) control(id)->setEnabled(false);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
      command(kPanelClose);
      return true;
    }
    return QObject::eventFilter(watched, e);
  }

 private:
  std::shared_ptr<ViewerSupportLink> link_;
  SupportViewerWindow::Hooks hooks_;
  ViewerFrame* frame_ = nullptr;
  ViewerCanvasWidget* canvas_ = nullptr;
  std::unordered_map<int, QWidget*> controls_;
  QPlainTextEdit* memo_ = nullptr;
  QPlainTextEdit* memo_log_ = nullptr;
  QTimer anim_;
  QTimer memo_timer_;
  PanelLayoutState state_;
  ui_font_set fonts_;
  int fonts_dpi_ = -1;
  int dpi_override_ = 0;
  ListToolbar list_;
  ViewerSessionFacts facts_seen_;
  std::string memo_key_;
  bool filling_memo_ = false;
  bool memo_saving_ = false;
  bool end_after_save_ = false;
  std::optional<std::string> memo_error_;
  bool end_despite_memo_ = false;
  bool relayed_ = false;
  bool badge_hovered_ = false;
  bool panning_ = false;
  QPoint pan_from_;
  bool full_screen_ = false;
  bool toolbar_before_full_ = true;
  QRect saved_geometry_;
  bool saved_maximised_ = false;
  QMenu* last_popup_ = nullptr;

  // The picture painted: the buffer is kept alive while the image wraps it without a copy.
  SharedPicture front_;
  QImage front_image_;
  QImage scaled_;
  std::tuple<const void*, int, int> scaled_key_{};
  std::optional<CanvasRect> painted_;

  mutable std::mutex view_mu_;
  CanvasView view_;

  mutable std::mutex mu_;
  ViewerWindowFacts facts_{.open = true, .minimised = false, .active = false, .client_width = 0, .client_height = 0};
  std::deque<int> commands_;
  std::function<void()> wake_;
  ViewerInputQueue input_;

  std::mutex picture_mu_;
  std::optional<SharedPicture> pending_;
  std::atomic<bool> repaint_posted_{false};
};

namespace {

void ViewerCanvasWidget::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  owner_.paint(p, e->rect());
}

void ViewerCanvasWidget::resizeEvent(QResizeEvent*) { owner_.resized(width(), height()); }

void ViewerCanvasWidget::mousePressEvent(QMouseEvent* e) {
  if (owner_.mouse_press(e)) return;
  if (e->button() != Qt::LeftButton && e->button() != Qt::RightButton) return;
  const QPoint at = e->position().toPoint();
  owner_.input().push(ViewerInputRecord::down(e->button() == Qt::RightButton, at.x(), at.y()));
}

void ViewerCanvasWidget::mouseReleaseEvent(QMouseEvent* e) {
  if (owner_.mouse_release(e)) return;
  if (e->button() != Qt::LeftButton && e->button() != Qt::RightButton) return;
  const QPoint at = e->position().toPoint();
  owner_.input().push(ViewerInputRecord::up(e->button() == Qt::RightButton, at.x(), at.y()));
}

void ViewerCanvasWidget::mouseMoveEvent(QMouseEvent* e) {
  if (owner_.mouse_move(e)) return;
  if (e->buttons() & Qt::MiddleButton) return;
  const QPoint at = e->position().toPoint();
  owner_.input().push(ViewerInputRecord::move(at.x(), at.y()));
}

void ViewerCanvasWidget::wheelEvent(QWheelEvent* e) { viewer_push_wheel_event(owner_.input(), *e); }

void ViewerCanvasWidget::keyPressEvent(QKeyEvent* e) {
  if (owner_.key(e)) return;
  viewer_push_key_event(owner_.input(), *e);
}

void ViewerCanvasWidget::inputMethodEvent(QInputMethodEvent* e) {
  viewer_push_committed_text(owner_.input(), *e);
  e->accept();
}

void ViewerCanvasWidget::focusOutEvent(QFocusEvent*) {
  owner_.pan_lost();
  owner_.input().clear();
  owner_.input().push(ViewerInputRecord::cancel());
}

void ViewerFrame::closeEvent(QCloseEvent* e) {
  e->ignore();
  owner_.close_requested();
}

// Local files only: the main window sends what was dropped.
std::vector<std::string> dropped_paths(const QMimeData* data) {
  std::vector<std::string> paths;
  if (!data || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) return {};
    paths.push_back(url.toLocalFile().toStdString());
  }
  return paths;
}

void ViewerFrame::dragEnterEvent(QDragEnterEvent* e) {
  if (!dropped_paths(e->mimeData()).empty()) e->acceptProposedAction();
}

void ViewerFrame::dropEvent(QDropEvent* e) {
  auto paths = dropped_paths(e->mimeData());
  if (paths.empty()) return;
  e->acceptProposedAction();
  owner_.files_dropped(std::move(paths));
}

void ViewerFrame::changeEvent(QEvent* e) {
  if (e->type() == QEvent::WindowStateChange || e->type() == QEvent::ActivationChange) owner_.state_changed();
  QMainWindow::changeEvent(e);
}

}  // namespace

SupportViewerWindow::SupportViewerWindow(std::shared_ptr<ViewerSupportLink> link, Hooks hooks)
    : impl_(std::make_unique<SupportViewerWindowImpl>(std::move(link), std::move(hooks))) {}

SupportViewerWindow::~SupportViewerWindow() = default;

void SupportViewerWindow::open(std::string title, std::uint32_t width, std::uint32_t height) {
  impl_->post([this, t = qs(title), width, height] {
    impl_->open(t, static_cast<int>(width), static_cast<int>(height));
  });
}

void SupportViewerWindow::close() {
  impl_->post([this] { impl_->frame()->hide(); });
}

ViewerWindowFacts SupportViewerWindow::facts() const { return impl_->facts(); }

void SupportViewerWindow::set_title(std::string title) {
  impl_->post([this, t = qs(title)] { impl_->frame()->setWindowTitle(t); });
}

void SupportViewerWindow::show_picture(std::uint32_t width, std::uint32_t height,
                                       std::span<const std::uint32_t> pixels) {
  auto copy = std::make_shared<std::vector<std::uint32_t>>(pixels.size());
  for (std::size_t i = 0; i < pixels.size(); ++i) (*copy)[i] = pixels[i] | kOpaque;
  show_shared_picture(width, height, std::move(copy));
}

std::uint32_t SupportViewerWindow::picture_top_bits() const { return kOpaque; }

void SupportViewerWindow::show_shared_picture(std::uint32_t width, std::uint32_t height,
                                              std::shared_ptr<const std::vector<std::uint32_t>> pixels) {
  impl_->hand_over(SharedPicture{width, height, std::move(pixels)});
}

void SupportViewerWindow::set_menus(std::vector<ViewerMenu> menus) {
  impl_->post([this, m = std::move(menus)] { impl_->set_menus(m); });
}

std::optional<int> SupportViewerWindow::take_command() { return impl_->take_command(); }
ViewerInputQueue& SupportViewerWindow::input() { return impl_->input(); }
void SupportViewerWindow::set_wake(std::function<void()> wake) { impl_->set_wake(std::move(wake)); }

std::optional<PicturePoint> SupportViewerWindow::picture_point(std::uint32_t width, std::uint32_t height,
                                                               std::int32_t x, std::int32_t y) const {
  return impl_->picture_point(width, height, x, y);
}

void SupportViewerWindow::set_session_facts(const ViewerSessionFacts& facts) { impl_->set_session_facts(facts); }
void SupportViewerWindow::set_memo(const std::string& key, const std::string& heading, const std::string& previous,
                                   const std::string& note) {
  impl_->set_memo(key, heading, previous, note);
}
void SupportViewerWindow::command(int id) { impl_->command(id); }
void SupportViewerWindow::set_memo_unavailable(const std::string& text) {
  static_cast<QLabel*>(impl_->control(kMemoStatus))->setText(qs(text));
  impl_->control(kMemoEdit)->setEnabled(false);
}
void SupportViewerWindow::end() {
  impl_->publish([](ViewerWindowFacts& f) { f.open = false; });
}
void SupportViewerWindow::open_memo_page() { impl_->open_memo_page(false); }
std::string SupportViewerWindow::memo_text() { return impl_->memo_text().toStdString(); }
bool SupportViewerWindow::memo_unsaved() { return impl_->memo_unsaved(); }
void SupportViewerWindow::show_error(const std::string& text) { impl_->error_box(text); }
void SupportViewerWindow::bring_forward() { impl_->bring_forward(); }
void SupportViewerWindow::set_dpi_override(int dpi) { impl_->set_dpi_override(dpi); }
SupportViewerWindow::State SupportViewerWindow::state() const { return impl_->state(); }
QWidget* SupportViewerWindow::widget() { return impl_->frame(); }
QWidget* SupportViewerWindow::control(int id) { return impl_->control(id); }

std::string SupportViewerWindow::state_json() {
  const State s = state();
  const auto rect = [](const CanvasRect& r) { return nlohmann::json::array({r.x, r.y, r.width, r.height}); };
  nlohmann::json j{
      {"zoom", s.zoom},
      {"full_screen", s.full_screen},
      {"toolbar_open", s.toolbar_open},
      {"panel_open", s.panel_open},
      {"open_tool", s.open_tool},
      {"strips", {s.strips.left, s.strips.reserved_right, s.strips.right_panel}},
      {"picture", s.picture ? rect(*s.picture) : nlohmann::json(nullptr)},
      {"pan", {s.pan_x, s.pan_y}},
  };
  nlohmann::json controls = nlohmann::json::object();
  for (int id : {kControl, kFiles, kDiagnostics, kMonitor, kQuality, kSharp, kZoom, kFullScreen, kRefresh, kMemo,
                 kCustomerWindow, kNewWindow, kToolbarToggle, kEndSupport, kMonitor1, kMonitor2, kMonitor3,
                 kPanelTitle, kPanelClose, kMemoHeading, kMemoPrevious, kMemoEdit, kMemoStatus, kCopy, kFileStatus,
                 kSendFiles, kSendFolder, kReceiveFiles, kCancelTransfer, kRetryTransfer, kClipboard, kPanelToggle}) {
    const QWidget* w = impl_->control(id);
    const QRect g = w->geometry();
    controls[std::to_string(id)] = {{"text", control_text(id)},
                                    {"shown", w->isVisible()},
                                    {"enabled", w->isEnabled()},
                                    {"rect", {g.x(), g.y(), g.width(), g.height()}}};
  }
  j["controls"] = std::move(controls);
  return j.dump();
}

std::string SupportViewerWindow::control_text(int id) {
  QWidget* w = impl_->control(id);
  if (auto* b = dynamic_cast<ViewerButton*>(w)) return b->caption().toStdString();
  if (auto* l = dynamic_cast<QLabel*>(w)) return l->text().toStdString();
  if (auto* e = dynamic_cast<QPlainTextEdit*>(w)) return e->toPlainText().toStdString();
  return {};
}

}  // namespace tir
