#include "ui/ui_run.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/signaling_url.h"
#include "platform/env.h"
#include "platform/gui_app.h"
#include "platform/instance_messages.h"
#include "platform/registry.h"
#include "profile/enrollment.h"
#include "profile/storage.h"
#include "ui/control_factory.h"
#include "ui/logic/window_logic.h"
#include "ui/look.h"
#include "ui/main_window.h"
#include "ui/pages/main_window_pages.h"
#include "ui/qt_window_view.h"
#include "ui/test_state.h"
#include "ui/tray.h"
#include "ui/viewer/support_viewer_start.h"
#include "ui/viewer/support_viewer_window.h"

namespace tir {
namespace {

// Centres the client area in the work area, never left of or above it.
void place_window(MainWindow& w) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect work = screen->availableGeometry();
  const int x = std::max(work.left(), work.left() + (work.width() - w.width()) / 2);
  const int y = std::max(work.top(), work.top() + (work.height() - w.height()) / 2);
  w.move(x, y);
}

// The second start of the installed host: the running one is asked to come to the front, up to
// 20 times 50 ms apart while its window is not listening yet.
void hand_over_to_running_host() {
  for (int i = 0; i < 20; ++i) {
    if (instance_broadcast(kInstalledHostClassName, kInstanceHandOver) > 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Instance messages for this window: none (with one log line) when the folder cannot be used.
std::unique_ptr<InstanceListener> listen_for_instances(std::string_view class_name, std::shared_ptr<ShellPoster> poster) {
  auto dir = instance_dir();
  if (!dir) {
    log_warn("ui", "no messages between windows: ", dir.error());
    return nullptr;
  }
  auto listener = InstanceListener::start(*dir, class_name, [poster](std::uint8_t kind) {
    (void)poster->post(kWmApp + kind, 0, 0);
  });
  if (!listener) {
    log_warn("ui", "no messages between windows: ", listener.error());
    return nullptr;
  }
  return std::move(*listener);
}

// SIGTERM and SIGINT reach the window's thread through a pipe: the handler writes one byte, a
// socket notifier on the GUI thread reads it.
int g_signal_pipe[2] = {-1, -1};

extern "C" void on_ending_signal(int) {
  const int saved = errno;
  const char byte = 1;
  (void)!::write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

class EndingSignals {
 public:
  explicit EndingSignals(std::function<void()> on_signal) {
    if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      log_warn("ui", "SIGTERM and SIGINT end the window without its session's end");
      g_signal_pipe[0] = g_signal_pipe[1] = -1;
      return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(g_signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [on_signal = std::move(on_signal)] {
                       char buf[16];
                       while (::read(g_signal_pipe[0], buf, sizeof buf) > 0) {
                       }
                       on_signal();
                     });
    struct sigaction sa {};
    sa.sa_handler = on_ending_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, &old_term_);
    ::sigaction(SIGINT, &sa, &old_int_);
    installed_ = true;
  }
  ~EndingSignals() {
    if (installed_) {
      ::sigaction(SIGTERM, &old_term_, nullptr);
      ::sigaction(SIGINT, &old_int_, nullptr);
    }
    notifier_.reset();
    for (int& fd : g_signal_pipe) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
  EndingSignals(const EndingSignals&) = delete;
  EndingSignals& operator=(const EndingSignals&) = delete;

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
  struct sigaction old_term_ {};
  struct sigaction old_int_ {};
  bool installed_ = false;
};

// What the session logic and the pages show, for the test build's state record.
void add_logic_state(nlohmann::json& j, const WindowLogic& logic, const MainWindowPages& pages, SupportViewers& viewers) {
  const SessionView& v = logic.status();
  nlohmann::json session;
  session["running"] = logic.session_running();
  session["customer"] = logic.customer_session();
  session["start_pending"] = logic.start_pending();
  session["signed_in"] = logic.operator_session_valid();
  session["account_name"] = logic.sign_in_cache().present ? logic.sign_in_cache().name : std::string();
  session["job_pending"] = logic.job_pending();
  session["home_page"] = logic.home_page();
  session["viewer_open"] = logic.viewer_open();
  session["viewer_windows"] = viewers.count();
  session["code"] = v.code;
  session["notice"] = v.notice;
  session["pc_id"] = v.pc_id ? *v.pc_id : std::string();
  session["paused"] = v.paused;
  session["clipboard_off"] = v.clipboard_off;
  session["peer_label"] = v.peer_label ? v.peer_label->label : std::string();
  session["selected"] = logic.selected_participant() ? *logic.selected_participant() : std::string();
  nlohmann::json parties = nlohmann::json::array();
  for (const ParticipantView& p : v.participants) {
    parties.push_back({{"key", p.key},
                       {"name", p.name},
                       {"join_requested", p.join_requested},
                       {"control_requested", p.control_requested},
                       {"controlling", p.controlling},
                       {"viewing", p.viewing},
                       {"files_ready", p.files_ready},
                       {"file_text", p.file_text}});
  }
  session["participants"] = std::move(parties);
  j["session"] = std::move(session);

  // The rows the pages show: the participants drop-down and the history list.
  nlohmann::json rows;
  if (QComboBox* box = pages.widgets.controls().drop_down(wid::kParticipants)) {
    nlohmann::json lines = nlohmann::json::array();
    for (int i = 0; i < box->count(); ++i) lines.push_back(box->itemText(i).toStdString());
    rows["participants"] = {{"lines", std::move(lines)}, {"chosen", box->currentIndex()}};
  }
  if (HistoryTable* table = pages.widgets.history_table()) {
    nlohmann::json lines = nlohmann::json::array();
    for (const HistoryRow& r : table->rows().rows())
      lines.push_back({{"time", r.time}, {"pc", r.pc}, {"agent", r.agent}, {"event", r.event}});
    rows["history"] = {{"lines", std::move(lines)}, {"chosen", pages.widgets.history_selected()}};
  }
  // The book: this server's contacts (up to 200), the selected PC and the entries on the five rows.
  const Book& book = pages.pages.book();
  nlohmann::json entries = nlohmann::json::array();
  for (std::size_t i = 0; i < book.entries.size() && i < 200; ++i) {
    const Contact& c = book.entries[i];
    entries.push_back({{"address", c.address}, {"name", c.name}, {"alias", c.alias}, {"favorite", c.favorite}});
  }
  nlohmann::json shown = nlohmann::json::array();
  for (std::size_t slot = 2; slot < book.rows.size(); ++slot) {
    const auto& row = book.rows[slot];
    shown.push_back(row && *row < book.entries.size() ? nlohmann::json(book.entries[*row].address) : nlohmann::json());
  }
  rows["book"] = {{"entries", std::move(entries)},
                  {"selected", book.selected ? *book.selected : std::string()},
                  {"rows", std::move(shown)}};
  j["rows"] = std::move(rows);
}

}  // namespace

StartupCheck run_startup_check(bool installed_host, std::string_view server) {
  StartupCheck check;
  check.device = profile_device_store(DeviceUpdate::load_only());
  if (installed_host && check.device && check.device->password) check.enrolled = check_host_enrollment(server, *check.device);
  return check;
}

Status ui_run(Runtime& runtime, bool auto_start, bool tray_mode, WindowRunnerFactory make_runner) {
  const bool installed_host = profile_installed_host();

  // The installed host's window needs its settings key writable, unless the profile is elsewhere.
  if (installed_host && !env_var("TIR_PROFILE_DIR")) {
    auto key = open_host_enrollment_key(kKeySetValue);
    if (!key) {
      if (tray_mode) return {};
      return fail(std::move(key.error()));
    }
  }

  // One installed host window per user.
  std::optional<FileLock> tray_lock;
  auto poster = std::make_shared<ShellPoster>();
  std::unique_ptr<InstanceListener> listener;
  if (installed_host) {
    auto lock = profile_take_tray_lock();
    if (!lock) return fail(std::move(lock.error()));
    if (!*lock) {
      if (!tray_mode) hand_over_to_running_host();
      return {};
    }
    tray_lock = std::move(**lock);
    // Listening at once, so that a second start finds this window while it is still being made.
    listener = listen_for_instances(kInstalledHostClassName, poster);
  }

  if (!gui_display_available())
    return fail(Error(std::string(kWindowOpenFailedText)).with_cause("no X display answers (DISPLAY)"));

  GuiApplication gui;

  // The session logic is made after the window; the window's hooks reach it through this pointer
  // and do nothing before it exists or after it has gone.
  WindowLogic* logic = nullptr;
  MainWindowPages* pages_of = nullptr;
  std::optional<std::uintptr_t> pending_drop;
  MainWindowHooks hooks;
  hooks.on_command = [&logic](MainWindow& w, int id, int code) {
    if (!logic) return id != kCloseCommand;
    // The shell confirms the close itself for WM_APP+14 and the tray's "호스트 종료": the logic
    // takes the confirmation over and closes as it does for its own.
    if (id == kCloseCommand && w.ending_confirmed() && !logic->ending_confirmed()) {
      logic->confirm_ending();
      return true;
    }
    UiNotify notify = UiNotify::Other;
    if (code == kBnClicked) notify = UiNotify::Clicked;
    else if (code == kEnChange) notify = UiNotify::Changed;
    else if (code == kCbnSelChange) notify = UiNotify::SelectionChanged;
    return logic->command(id, notify) == WindowLogic::Outcome::Keep;
  };
  hooks.on_message = [&logic, &pages_of](MainWindow& w, const WindowMessage& m) {
    if (!logic) return;
    switch (m.message) {
      case kMsgJobResult:
        logic->take_job_result();
        return;
      case kMsgRefreshLogin:
        logic->sign_in_changed();
        return;
      case kMsgViewerOpened:
        logic->viewer_opened();
        return;
      case kMsgHistorySelection:
        if (pages_of) pages_of->pages.history_selection_changed();
        return;
      case kMsgListScroll:
        if (pages_of) pages_of->vertical_scroll(238, static_cast<int>(m.wparam));
        return;
      case kMsgReloadLists: {
        // Notes, contacts or history changed in another window (or in this one's viewer).
        if (!pages_of) return;
        Status r;
        if (logic->page() == page::kBook) r = pages_of->pages.book_reload();
        else if (logic->page() == page::kHistory) r = pages_of->pages.history_reload();
        else if (logic->page() == page::kConnect) r = pages_of->pages.refresh_connect_page();
        if (!r) w.set_status_text(r.error().text());
        return;
      }
      case kMsgDrop: {
        auto paths = w.take_drop(m.wparam);
        if (!paths) return;
        auto sent = logic->files_dropped(std::move(*paths));
        if (!sent) w.set_status_text(sent.error().text());
        return;
      }
      default:
        return;
    }
  };
  // The window's own routing of keys and wheel turns: the book's list scrolls, the favourites
  // strip moves as its buttons do, the participants drop-down closes.
  hooks.on_action = [&pages_of](MainWindow& w, ShellAction action) {
    if (!pages_of) return;
    const auto scroll = [&](int code) { pages_of->vertical_scroll(238, code); };
    switch (action) {
      case ShellAction::BookRowUp: return scroll(kSbLineUp);
      case ShellAction::BookRowDown: return scroll(kSbLineDown);
      case ShellAction::BookPageUp: return scroll(kSbPageUp);
      case ShellAction::BookPageDown: return scroll(kSbPageDown);
      case ShellAction::StripLeft: return w.post(kMsgCommand, 232);
      case ShellAction::StripRight: return w.post(kMsgCommand, 233);
      case ShellAction::CloseDropDown:
        if (QComboBox* box = w.controls() ? w.controls()->drop_down(wid::kParticipants) : nullptr) box->hidePopup();
        return;
      default:
        return;
    }
  };
  hooks.pointer_allowed = [&logic](MainWindow&) {
    return logic && logic->customer_session() && !logic->status().paused;
  };

  MainWindow::Options options;
  options.installed_host = installed_host;
  options.dpi = ui_screen_dpi();
  MainWindow window(options, std::move(hooks), poster);
  window.set_window_class(installed_host ? kInstalledHostClassName.data() : kMainWindowClassName.data());
  place_window(window);
  if (!installed_host) listener = listen_for_instances(kMainWindowClassName, poster);

  std::unique_ptr<Tray> tray;
  if (installed_host) {
    tray = std::make_unique<Tray>(window, qt_tray_backend(window, [&tray] { return tray.get(); }),
                                  std::string(kTrayIdleTip));
    window.set_has_tray(true);
    tray->add();
  }

  if (auto built = window.build_controls(); !built) return fail(std::move(built.error()));

  QtWindowView view(window);
  view.set_tray(tray.get());
  if (listener) view.set_own_socket(listener->socket_path());

  // Calls for the GUI thread go through the window's queue, in order with its messages; once the
  // window has gone they are dropped.
  GuiPost post = [poster](std::function<void()> fn) {
    (void)poster->post_call([fn = std::move(fn)](MainWindow&) { fn(); });
  };
  PoolWindowJobs jobs(runtime.blocking_pool(), post);

  SupportViewerHost host;
  host.post = post;
  host.jobs = &jobs;
  host.post_command = [&window](int id) { window.post(kMsgCommand, static_cast<std::uintptr_t>(id & 0xFFFF)); };
  host.viewer_opened = [&window](QWidget*) { window.post(kMsgViewerOpened); };
  host.viewer_gone = [&logic] {
    if (logic) logic->viewer_closed();
  };
  host.files_dropped = [&window](std::vector<std::string> paths) {
    window.post(kMsgDrop, window.register_drop(std::move(paths)));
  };
  host.notes_changed = [] { (void)instance_broadcast(kMainWindowClassName, kInstanceReloadLists); };
  SupportViewers viewers(std::move(host));
  view.set_viewers(&viewers);

  RealDriverSetup driver_setup;
  driver_setup.runtime = &runtime;
  driver_setup.post = post;
  driver_setup.start_viewer = viewers.starter();
  driver_setup.installed_host = installed_host;
  if (make_runner) {
    std::shared_ptr<SupportWindow> support = window.support_window();
    driver_setup.make_runner = [make_runner, support](AgentViewerLink link) {
      return make_runner(std::move(link), support);
    };
  }
  RealWindowDriver driver(std::move(driver_setup));

  MainWindowPages pages(window, view, jobs, [&viewers]() -> QWidget* {
    SupportViewerWindow* current = viewers.current();
    return current ? current->widget() : nullptr;
  });
  view.set_dialogs(&pages.dialogs);
  pages_of = &pages;

  WindowSetup setup;
  setup.tray = installed_host;
  setup.server = builtin_signaling_url();
  WindowLogic window_logic(std::move(setup), view, driver, jobs, pages.pages);
  pages.pages.attach(window_logic);
  logic = &window_logic;
  view.on_poll = [&window_logic] { window_logic.poll(); };
  if (tray) {
    tray->session_running = [&window_logic] { return window_logic.session_running(); };
    tray->stop_session = [&window_logic] { (void)window_logic.command(wid::kEndSupport); };
  }
  EndingSignals ending_signals([&window_logic] { window_logic.shutdown_requested(); });

  std::unique_ptr<TestStateWriter> state_writer = TestStateWriter::from_environment(window);
  if (state_writer) {
    state_writer->add_state = [&window_logic, &pages, &viewers](nlohmann::json& j) {
      add_logic_state(j, window_logic, pages, viewers);
    };
  }

  const int first_page = (installed_host || auto_start) ? page::kWaiting : page::kConnect;
  if (installed_host && auto_start) {
    // The installed host waits by itself only once enrolled with a device password; an
    // enrollment that cannot be read ends the start.
    const std::string server = builtin_signaling_url();
    submit_job<StartupCheck>(
        jobs, window_logic.alive_token(), [server] { return run_startup_check(true, server); },
        [&window, &window_logic](StartupCheck check) {
          if (!check.device) {
            window_logic.open(page::kWaiting, false);
            window.set_status_text(check.device.error().full_text());
            return;
          }
          if (check.enrolled && !*check.enrolled) {
            window.end_loop_with(std::move(check.enrolled->error()));
            return;
          }
          window_logic.open(page::kWaiting, check.enrolled && **check.enrolled);
        });
  } else {
    window_logic.open(first_page, auto_start);
  }
  window.set_page(static_cast<std::uint8_t>(first_page));

  if (!(tray_mode && tray && tray->added())) {
    window.show();
  }
  if (state_writer) state_writer->write();

  gui.exec();

  window.hide();
  state_writer.reset();
  logic = nullptr;
  pages_of = nullptr;
  // Jobs still under way use the driver and the pages' profile: they finish before those go.
  (void)jobs.wait_idle(std::chrono::seconds(5));
  tray.reset();
  listener.reset();
  if (auto error = window.take_end_error()) return fail(std::move(*error));
  return {};
}

}  // namespace tir
