#include "ui/viewer/support_viewer_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

// Before Qt's headers: the session's records have a member named like Qt's "signals" keyword.
#include "base/signaling_url.h"
#include "base/watch.h"
#include "platform/env.h"
#include "profile/contacts.h"
#include "profile/storage.h"
#include "viewer/viewer_run.h"
#include "viewer/viewer_thread.h"
#include "ui/viewer/support_viewer_window.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QString>
#include <QTimer>

#include <nlohmann/json.hpp>

namespace tir {

namespace {

using namespace std::chrono_literals;
// How long the destructor waits for a viewer thread asked to end.
constexpr auto kEndWait = 1s;
// How often the GUI thread looks for a new session view (a version check while nothing changed).
constexpr auto kViewPoll = 50ms;

std::string trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Replaces the file so that a reader never sees half of it.
void replace_file(const std::string& file, const std::string& text) {
  const std::string tmp = file + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (ok) ::rename(tmp.c_str(), file.c_str());
}

bool same_key(const HistoryKey& a, const HistoryKey& b) {
  return a.server == b.server && a.address == b.address && a.session == b.session;
}

}  // namespace

Result<PanelNoteEntry> panel_note_entry(const std::vector<History>& lines, const std::vector<Contact>& contacts,
                                        const HistoryKey& key) {
  const auto line = std::find_if(lines.begin(), lines.end(), [&](const History& h) {
    return h.server == key.server && h.address == key.address && h.session == key.session;
  });
  if (line == lines.end()) return fail(Error(std::string(kNoteEntryMissingText)));
  // The nearest older line of the same PC with a note that is not blank.
  std::string previous(kNoPreviousNoteText);
  for (auto it = std::make_reverse_iterator(line); it != lines.rend(); ++it) {
    if (it->server != key.server || it->address != key.address || trimmed(it->note).empty()) continue;
    previous = it->time + "   " + shorten_for_display(shown_peer_text(it->note), 64);
    break;
  }
  const auto contact = std::find_if(contacts.begin(), contacts.end(),
                                    [&](const Contact& c) { return c.server == key.server && c.address == key.address; });
  std::string name = line->computer;
  if (contact != contacts.end()) name = contact->alias.empty() ? contact->name : contact->alias;
  PanelNoteEntry entry;
  entry.heading = shorten_for_display(shown_peer_text(name), 22) + "\n" + shorten_for_display("상담 " + line->time, 26);
  entry.previous = "이전 상담   " + previous;
  entry.note = line->note;
  return entry;
}

PanelNoteStore PanelNoteStore::profile() {
  PanelNoteStore s;
  s.load = [](const HistoryKey& key) -> Result<PanelNoteEntry> {
    auto lines = profile_load_history();
    if (!lines) return fail(lines.error());
    // Without readable contacts the line's computer name is shown.
    auto contacts = profile_load_contacts();
    return panel_note_entry(*lines, contacts ? *contacts : std::vector<Contact>{}, key);
  };
  s.save = [](const HistoryKey& key, const std::string& start, const std::string& text) {
    return profile_save_history_note(key, start, text);
  };
  s.set_show_notes = [](bool on) { return profile_set_show_notes(on); };
  s.show_notes = [] {
    auto dir = profile_dir();
    return dir && profile_show_notes(*dir);
  };
  return s;
}

ViewerSessionFacts viewer_session_facts(const SessionView& view) {
  ViewerSessionFacts f;
  // The agent's one line is the customer's; a join request is never the customer's line.
  const auto row = std::find_if(view.participants.begin(), view.participants.end(),
                                [](const ParticipantView& p) { return !p.join_requested; });
  const bool has_row = row != view.participants.end();
  // The placeholder of a customer whose name is not known yet never replaces the name shown.
  if (has_row && row->name != kUnknownPeerName) f.customer_name = shown_peer_text(row->name);
  if (viewer_note_key(view)) f.history_entry = view.history_session;
  f.diagnostics = view.diagnostics;
  f.relayed = view.relayed;
  f.clipboard_on = !view.clipboard_off;
  f.clipboard_changeable = view.clipboard_available;
  f.paused = view.paused;
  f.other_agents = view.handover_targets;
  f.other_holds_control = view.control_elsewhere;
  f.request_waiting = view.control_pending;
  if (has_row && !view.ended) {
    f.holds_control = row->controlling;
    f.control_allowed = row->viewing;
    f.transfers_allowed = row->files_ready;
    f.transfer_running = row->sending || row->receiving;
    f.transfer_status = row->file_text;
    f.files_offered = row->file_offer != nullptr || row->batch_offer != nullptr;
    f.retry_possible = row->retry_possible;
  }
  return f;
}

std::optional<HistoryKey> viewer_note_key(const SessionView& view) {
  if (view.history_session.empty() || !view.peer_label || view.peer_label->address.empty()) return std::nullopt;
  return HistoryKey{view.peer_label->server, view.peer_label->address, view.history_session};
}

// Posts to the GUI thread while the owner lives; the viewer threads post through it.
struct SupportViewers::Shared {
  std::mutex mu;
  bool open = true;  // cleared on the GUI thread when the owner goes
  GuiPost post;

  // `f` runs on the GUI thread if the owner still lives then.
  static void gui(const std::shared_ptr<Shared>& s, std::function<void()> f) {
    std::lock_guard lock(s->mu);
    if (!s->open || !s->post) return;
    s->post([s, f = std::move(f)] {
      bool open = false;
      {
        std::lock_guard inner(s->mu);
        open = s->open;
      }
      if (open) f();
    });
  }
};

struct SupportViewers::Viewer {
  std::uint64_t id = 0;
  std::shared_ptr<ViewerSupportLink> link = std::make_shared<ViewerSupportLink>();
  std::unique_ptr<SupportViewerWindow> window;
  std::thread thread;
  // Set by the viewer thread when it has ended.
  std::mutex end_mu;
  std::condition_variable end_cv;
  bool ended = false;
  WatchReceiver<SessionView> view;
  std::string customer_name;  // the name in the window's base title
  std::optional<HistoryKey> note_key;
  std::string saved_text;  // the note as last loaded or saved
  // Job results for this viewer are dropped once it is gone.
  std::shared_ptr<int> alive = std::make_shared<int>(0);
};

SupportViewers::SupportViewers(SupportViewerHost host)
    : host_(std::move(host)), shared_(std::make_shared<Shared>()), view_timer_(std::make_unique<QTimer>()) {
  shared_->post = host_.post;
  view_timer_->setInterval(static_cast<int>(kViewPoll.count()));
  QObject::connect(view_timer_.get(), &QTimer::timeout, [this] { follow_views(); });
  // The test build records the viewer window beside the main window's record.
  if (test_server_build()) {
    if (auto file = env_var("TIR_TEST_UI_STATE"); file && !file->empty()) {
      state_file_ = *file + ".viewer";
      state_timer_ = std::make_unique<QTimer>();
      QObject::connect(state_timer_.get(), &QTimer::timeout, [this] { write_state(); });
      state_timer_->start(100);
    }
  }
}

std::string SupportViewers::state_json() {
  SupportViewerWindow* w = current();
  if (!w) return nlohmann::json{{"open", false}}.dump();
  auto j = nlohmann::json::parse(w->state_json());
  QWidget* frame = w->widget();
  const QWidget* canvas = static_cast<QMainWindow*>(frame)->centralWidget();
  const QPoint origin = canvas->mapToGlobal(QPoint(0, 0));
  j["open"] = true;
  j["title"] = frame->windowTitle().toStdString();
  j["visible"] = frame->isVisible();
  j["minimised"] = frame->isMinimized();
  j["canvas"] = {origin.x(), origin.y(), canvas->width(), canvas->height()};
  return j.dump();
}

void SupportViewers::write_state() {
  std::string text = state_json();
  if (text == state_last_) return;
  replace_file(state_file_, text);
  state_last_ = std::move(text);
}

SupportViewers::~SupportViewers() {
  {
    std::lock_guard lock(shared_->mu);
    shared_->open = false;
  }
  view_timer_->stop();
  if (state_timer_) state_timer_->stop();
  for (auto& v : viewers_) {
    if (!v->thread.joinable()) continue;
    // The run loop ends at its next step once the window reads as closed; a thread still waiting
    // for its first video session keeps its window, which is let go with the process.
    v->window->end();
    std::unique_lock lock(v->end_mu);
    if (v->end_cv.wait_for(lock, kEndWait, [&] { return v->ended; })) {
      lock.unlock();
      v->thread.join();
    } else {
      lock.unlock();
      v->thread.detach();
      v->window->widget()->hide();
      (void)v->window.release();
    }
  }
  viewers_.clear();
}

std::function<AgentViewerLink(SessionStart&)> SupportViewers::starter() {
  return [this](SessionStart& start) { return this->start(start); };
}

AgentViewerLink SupportViewers::start(SessionStart& start) {
  auto v = std::make_shared<Viewer>();
  v->id = next_id_++;
  v->view = start.viewer_view;
  const std::weak_ptr<Viewer> weak = v;

  SupportViewerWindow::Hooks hooks;
  hooks.post_main = [this](int id) {
    if (host_.post_command) host_.post_command(id);
  };
  hooks.first_picture = [this, weak] {
    if (auto s = weak.lock()) first_picture(s);
  };
  hooks.save_memo = [this, weak](std::string note, std::function<void(std::optional<std::string>)> done) {
    auto s = weak.lock();
    if (!s) return done(std::nullopt);
    save_note(s, std::move(note), std::move(done));
  };
  hooks.show_notes = [this](bool on) {
    if (!host_.jobs || !host_.notes.set_show_notes) return;
    // A setting that cannot be stored only means the page does not reopen by itself.
    submit_job<bool>(*host_.jobs, std::weak_ptr<int>(), [set = host_.notes.set_show_notes, on] { return set(on).has_value(); },
                     [](bool) {});
  };
  hooks.files_dropped = [this](std::vector<std::string> paths) {
    if (host_.files_dropped) host_.files_dropped(std::move(paths));
  };
  v->window = std::make_unique<SupportViewerWindow>(v->link, std::move(hooks));

  auto [sessions_tx, sessions_rx] = make_queue<ViewerStart>(1);
  auto list_tx = make_watch<std::optional<DisplayList>>(std::nullopt).first;
  auto [closed_tx, closed_rx] = make_watch(false);
  v->customer_name = start.title_label;
  ViewerThreadStart thread_start{std::move(sessions_rx), start.title_label, start.commands, std::move(closed_tx),
                                 [list_tx] { return std::optional(list_tx.subscribe()); }, v->link};
  std::optional<StopSignal::Setter> stop = std::move(start.viewer_stop);
  start.viewer_stop.reset();
  SupportViewerWindow* window = v->window.get();
  v->thread = std::thread([v_raw = v.get(), window, thread_start = std::move(thread_start), closed = std::move(closed_rx),
                           stop = std::move(stop), shared = shared_, clock = host_.clock, lines = host_.lines,
                           id = v->id, this_ = this]() mutable {
    viewer_thread_main(std::move(thread_start), *window, *clock,
                       lines ? lines : LineSink([](std::string_view) {}));
    // The agent closed the viewer window: the session ends with it.
    if (closed.get() && stop) stop->set(true);
    stop.reset();
    {
      std::lock_guard lock(v_raw->end_mu);
      v_raw->ended = true;
    }
    v_raw->end_cv.notify_all();
    Shared::gui(shared, [this_, id] { this_->finished(id); });
  });
  viewers_.push_back(v);
  if (v->view) apply_view(v);
  if (!view_timer_->isActive()) view_timer_->start();
  AgentViewerLink link;
  link.events = std::make_shared<ViewerEventSender>(std::move(sessions_tx));
  link.display_list = std::move(list_tx);
  return link;
}

void SupportViewers::follow_views() {
  for (const auto& v : std::vector<std::shared_ptr<Viewer>>(viewers_)) {
    if (v->view && v->view.has_changed()) apply_view(v);
  }
  if (viewers_.empty()) view_timer_->stop();
}

void SupportViewers::apply_view(const std::shared_ptr<Viewer>& v) {
  if (!v->window || !v->view) return;
  const SessionView view = v->view.get_and_update();
  const ViewerSessionFacts facts = viewer_session_facts(view);
  v->window->set_session_facts(facts);
  if (!facts.customer_name.empty() && facts.customer_name != v->customer_name) {
    v->customer_name = facts.customer_name;
    v->link->base_title.set(viewer_base_title(facts.customer_name));
  }
  auto key = viewer_note_key(view);
  if (key && (!v->note_key || !same_key(*key, *v->note_key))) {
    v->note_key = std::move(key);
    load_note(v);
  }
}

void SupportViewers::load_note(const std::shared_ptr<Viewer>& v) {
  if (!host_.jobs || !host_.notes.load || !v->note_key) return;
  const HistoryKey key = *v->note_key;
  const std::weak_ptr<Viewer> weak = v;
  submit_job<Result<PanelNoteEntry>>(
      *host_.jobs, v->alive, [load = host_.notes.load, key] { return load(key); },
      [weak, key](Result<PanelNoteEntry> entry) {
        auto s = weak.lock();
        if (!s || !s->window || !s->note_key || !same_key(*s->note_key, key)) return;
        if (!entry) {
          s->window->set_memo_unavailable(entry.error().text());
          return;
        }
        s->saved_text = entry->note;
        s->window->set_memo(key.server + "\n" + key.address + "\n" + key.session, entry->heading, entry->previous,
                            entry->note);
      });
}

void SupportViewers::save_note(const std::shared_ptr<Viewer>& v, std::string text,
                               std::function<void(std::optional<std::string>)> done) {
  // Nothing to save into before the session has its history line; an unchanged text writes nothing.
  if (!host_.jobs || !host_.notes.save || !v->note_key || text == v->saved_text) return done(std::nullopt);
  const std::weak_ptr<Viewer> weak = v;
  submit_job<Status>(
      *host_.jobs, v->alive,
      [save = host_.notes.save, key = *v->note_key, start = v->saved_text, text] { return save(key, start, text); },
      [this, weak, text, done = std::move(done)](Status saved) {
        if (!saved) return done(saved.error().text());
        if (auto s = weak.lock()) s->saved_text = text;
        if (host_.notes_changed) host_.notes_changed();
        done(std::nullopt);
      });
}

void SupportViewers::first_picture(const std::shared_ptr<Viewer>& v) {
  if (host_.viewer_opened) host_.viewer_opened(v->window->widget());
  // The memo page the agent left open opens again by itself, once per video session.
  if (!host_.jobs || !host_.notes.show_notes) return;
  const std::weak_ptr<Viewer> weak = v;
  submit_job<bool>(*host_.jobs, v->alive, [read = host_.notes.show_notes] { return read(); }, [weak](bool on) {
    auto s = weak.lock();
    if (on && s && s->window) s->window->open_memo_page();
  });
}

void SupportViewers::finished(std::uint64_t id) {
  const auto it = std::find_if(viewers_.begin(), viewers_.end(), [&](const auto& v) { return v->id == id; });
  if (it == viewers_.end()) return;
  std::shared_ptr<Viewer> v = *it;
  viewers_.erase(it);
  if (v->thread.joinable()) v->thread.join();
  // The memo is saved a last time; a failure shows its text so that it can be copied.
  if (v->window && v->window->memo_unsaved() && v->note_key && host_.jobs && host_.notes.save) {
    std::string text = v->window->memo_text();
    if (text != v->saved_text) {
      submit_job<Status>(
          *host_.jobs, shared_,
          [save = host_.notes.save, key = *v->note_key, start = v->saved_text, text] { return save(key, start, text); },
          [text, notes_changed = host_.notes_changed](Status saved) {
            if (saved) {
              if (notes_changed) notes_changed();
              return;
            }
            const std::string body = std::string(kMemoReleaseFailedText) + "\n" + saved.error().text() + "\n" + text;
            auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Tirnavelo"), QString::fromStdString(body),
                                        QMessageBox::Ok);
            box->setTextFormat(Qt::PlainText);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
          });
    }
  }
  v->window.reset();
  if (host_.viewer_gone) host_.viewer_gone();
}

SupportViewerWindow* SupportViewers::current() {
  for (auto it = viewers_.rbegin(); it != viewers_.rend(); ++it) {
    if ((*it)->window) return (*it)->window.get();
  }
  return nullptr;
}

bool SupportViewers::show_current() {
  SupportViewerWindow* w = current();
  if (!w) return false;
  w->bring_forward();
  return true;
}

std::size_t SupportViewers::count() const { return viewers_.size(); }

}  // namespace tir
