#include "ui/pages/pages.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>

#include "base/signaling_url.h"
#include "base/utf8.h"
#include "files/batch.h"
#include "profile/device.h"
#include "files/transfers.h"
#include "ui/logic/window_logic.h"
#include "ui/pages/session_page.h"

namespace tir {

namespace {

// Whether two records (history lines, note keys) are of the same consultation.
template <class A, class B>
bool same_consultation(const A& a, const B& b) {
  return a.server == b.server && a.address == b.address && a.session == b.session;
}

// The history page's heading for the consultations with one PC.
std::string pc_history_heading(const Contact& pc, std::size_t count) {
  return shown_text(book_display_name(pc)) + " · 접속 이력 " + std::to_string(count) + "건";
}

ev::FileRequest accept_batch(std::shared_ptr<const BatchOffer> batch, std::string folder) {
  ev::FileRequest r;
  r.kind = ev::FileRequest::Kind::AcceptBatch;
  r.batch = std::move(batch);
  r.folder = std::move(folder);
  return r;
}

}  // namespace

Pages::Pages(PagesPorts ports) : ports_(ports) {}

Pages::~Pages() {
  // Answers of dialogs and jobs still under way find the pages gone.
  alive_.reset();
}

void Pages::attach(WindowLogic& logic) { logic_ = &logic; }

std::string Pages::server() const {
  if (!logic_) return {};
  auto url = validate_signaling_url(logic_->server());
  return url ? url->href : logic_->server();
}

void Pages::apply(const std::map<int, PageControl>& controls) {
  for (const auto& [id, st] : controls) {
    if (st.text) ports_.view.set_text(id, *st.text);
    if (st.shown) ports_.view.set_visible(id, *st.shown);
    if (st.enabled) ports_.view.set_enabled(id, *st.enabled);
  }
}

void Pages::report(const Error& error) {
  if (logic_ && logic_->viewer_open()) {
    ports_.dialogs.error_box(error.text());
  } else {
    ports_.view.set_text(wid::kStatusLine, error.text());
  }
}

// ---------------------------------------------------------------------------------------------
// Session page

void Pages::refresh_status() {
  if (!logic_ || !logic_->session_running()) return;
  SessionPageInput in;
  in.view = &logic_->status();
  in.customer = logic_->customer_session();
  in.password_access = logic_->password_access_session();
  in.page = logic_->page();
  in.selected = logic_->selected_participant();
  in.tray = logic_->tray();
  in.ending = logic_->ending();
  in.ending_confirmed = logic_->ending_confirmed();
  in.invite_mode = logic_->invite_mode();
  in.offline_code = logic_->offline_code();
  in.pending_batch_key = pending_batch_key_;
  in.pending_batch = pending_batch_;
  in.signed_in = logic_->operator_session_valid();
  SessionPageModel model = session_page_model(in);
  if (!model.ran) return;

  if (model.approval_layout != approval_layout_) {
    approval_layout_ = model.approval_layout;
    for (const auto& p : approval_layout_places()) {
      if (approval_layout_) {
        ports_.widgets.place(p.id, UiRect{p.x, p.y, p.w, p.h}, p.font);
      } else {
        ports_.widgets.place(p.id, std::nullopt, 0);
      }
    }
    for (int id : {wid::kSessionFirst, 131, wid::kCopyCode}) {
      auto it = model.controls.find(id);
      if (it != model.controls.end() && it->second.shown) ports_.view.set_visible(id, *it->second.shown);
    }
    ports_.widgets.invalidate();
  }
  apply(model.controls);
  // The consultation of this session, for its notes (also after the session has ended).
  const SessionView& v = logic_->status();
  if (v.peer_label && !v.history_session.empty())
    session_note_ = NoteKey{v.peer_label->server, v.peer_label->address, v.history_session, v.peer_label->label};
}

void Pages::fill_participants() {
  if (!logic_) return;
  ParticipantLines lines = participant_lines(logic_->status(), logic_->selected_participant());
  ports_.widgets.set_lines(wid::kParticipants, lines.lines, lines.chosen < 0 ? 0 : lines.chosen);
  logic_->set_selected_participant(lines.kept);
}

// ---------------------------------------------------------------------------------------------
// File actions

bool Pages::same_session(std::uint64_t generation) const {
  return logic_ && logic_->session_running() && logic_->session_generation() == generation;
}

Status Pages::send_file_request(std::uint64_t generation, ev::FileRequest request) {
  if (!same_session(generation)) return fail(std::string(kSessionEndedText));
  const Sender<CallEvent>* commands = logic_->session_commands();
  if (commands == nullptr || !*commands) return fail(std::string(kFileRequestNotDeliveredText));
  Sender<CallEvent> tx = *commands;
  if (!tx.try_send(CallEvent{std::move(request)})) return fail(std::string(kFileRequestNotDeliveredText));
  return {};
}

Result<std::shared_ptr<LocalDialogGuard>> Pages::customer_dialog_guard() {
  if (!logic_->session_running() || !logic_->customer_session()) return nullptr;
  auto begun = logic_->begin_local_dialog();
  if (!begun) return std::unexpected(begun.error());
  return std::make_shared<LocalDialogGuard>(std::move(*begun));
}

void Pages::pick_paths(PageDialogs::File kind, bool on_viewer, std::string title, std::string proposed,
                       std::shared_ptr<LocalDialogGuard> guard, std::function<void(std::vector<std::string>)> chosen) {
  std::weak_ptr<int> alive = alive_;
  ports_.dialogs.pick(kind, on_viewer, std::move(title), std::move(proposed),
                      [this, alive, guard = std::move(guard), chosen = std::move(chosen)](PickResult picked) {
                        if (alive.expired()) return;
                        if (!picked) return report(picked.error());
                        if (!*picked || (*picked)->empty()) return;
                        chosen(std::move(**picked));
                      });
}

Status Pages::file_actions(int id) {
  if (!logic_ || !logic_->session_running()) return {};
  const SessionView& v = logic_->status();
  if (v.participants.empty()) return {};
  const ParticipantView* line = participant_by_key(v, logic_->selected_participant());
  if (!line || !line->files_ready) return {};
  if (v.paused) return fail(std::string(kPausedText));
  // The party, its offer and the session are taken now: the answer goes to them, whoever is
  // selected when the dialog closes.
  const std::uint64_t generation = logic_->session_generation();
  const std::string key = line->key;
  const std::string name = shown_text(line->name);
  auto guard = customer_dialog_guard();
  if (!guard) return std::unexpected(guard.error());
  const bool on_viewer = logic_->viewer_open();
  std::weak_ptr<int> alive = alive_;
  // The request goes to the party taken above.
  auto finish = [this, generation, key](ev::FileRequest request) {
    request.peer_id = key;
    auto sent = send_file_request(generation, std::move(request));
    if (!sent) report(sent.error());
  };
  auto folder_then = [this, finish, guard = *guard](const std::shared_ptr<const BatchOffer>& batch,
                                                    bool on_viewer_owner, std::string title) {
    pick_paths(PageDialogs::File::Folder, on_viewer_owner, std::move(title), "", guard,
               [finish, batch](std::vector<std::string> paths) { finish(accept_batch(batch, paths.front())); });
  };

  if (id == wid::kReceiveFiles) {
    if (line->batch_offer) {
      auto batch = line->batch_offer;
      const std::string summary = shown_text(batch->summary);
      if (on_viewer && !line->current_peer) {
        ports_.dialogs.ask(true, "목록의 파일을 받으시겠습니까?", summary,
                           [alive, folder_then, batch, summary](bool yes) {
                             if (alive.expired() || !yes) return;
                             folder_then(batch, true, "받을 폴더 선택 · " + summary);
                           });
        return {};
      }
      if (!on_viewer && !line->current_peer) {
        pending_batch_key_ = key;
        pending_batch_ = batch;
        logic_->show_page(page::kReceive);
        ports_.view.set_text(205, name + " · " + summary);
        ports_.view.set_text(wid::kReceiveFirst, shown_text(batch->listing, true));
        refresh_status();
        return {};
      }
      folder_then(batch, on_viewer, "받을 폴더 선택 · " + summary);
      return {};
    }
    if (line->file_offer) {
      auto offer = line->file_offer;
      pick_paths(PageDialogs::File::Save, on_viewer, "받을 파일 저장", proposed_save_name(offer->name), *guard,
                 [finish, offer](std::vector<std::string> paths) {
                   ev::FileRequest r;
                   r.kind = ev::FileRequest::Kind::AcceptOffer;
                   r.offer = offer;
                   r.folder = std::move(paths.front());
                   finish(std::move(r));
                 });
      return {};
    }
    return fail(std::string(kNothingToReceiveText));
  }
  const bool folder = id == wid::kSendFolder;
  pick_paths(folder ? PageDialogs::File::Folder : PageDialogs::File::OpenMany, on_viewer,
             folder ? "보낼 폴더 선택" : "보낼 파일 선택", "", *guard, [finish](std::vector<std::string> paths) {
               ev::FileRequest r;
               r.kind = ev::FileRequest::Kind::Send;
               r.paths = std::move(paths);
               finish(std::move(r));
             });
  return {};
}

Status Pages::receive_files() {
  if (!logic_) return {};
  if (logic_->session_running() && logic_->status().paused) return fail(std::string(kPausedText));
  auto guard = customer_dialog_guard();
  if (!guard) return std::unexpected(guard.error());
  if (!pending_batch_ || !pending_batch_key_) return {};
  const std::uint64_t generation = logic_->session_generation();
  const std::string key = *pending_batch_key_;
  auto batch = pending_batch_;
  pick_paths(PageDialogs::File::Folder, false, "이 폴더에 목록의 모든 항목 받기", "", *guard,
             [this, generation, key, batch](std::vector<std::string> paths) {
               ev::FileRequest r = accept_batch(batch, paths.front());
               r.peer_id = key;
               auto sent = send_file_request(generation, std::move(r));
               if (!sent) return report(sent.error());
               logic_->show_page(page::kSession);
               refresh_status();
             });
  return {};
}

void Pages::drop_pending_batch_offer() {
  pending_batch_key_.reset();
  pending_batch_.reset();
}

// ---------------------------------------------------------------------------------------------
// Sign-in block and connect page

void Pages::refresh_login_state() {
  if (!logic_) return;
  ports_.timers.stop(2);
  const int page = logic_->page();
  if (logic_->session_running() || logic_->tray() || page == page::kSignIn) {
    for (int id : {wid::kAccountLine, wid::kAccountName, wid::kSignInSide, wid::kSignOut})
      ports_.view.set_visible(id, false);
    return;
  }
  const bool signed_in = logic_->operator_session_valid();
  if (!signed_in && (page == page::kConnect || page == page::kBook || page == page::kHistory ||
                     page == page::kBookEdit || page == page::kNotes)) {
    logic_->forget_last_label();
    ports_.view.set_text(wid::kConnectTarget, "");
    (void)ports_.view.take_secret(wid::kConnectPassword);
    logic_->show_page(page::kWaiting);
    ports_.view.set_text(wid::kStatusLine, "상담원 계정으로 다시 로그인하세요.");
    return;
  }
  if (signed_in) {
    const SignInCache& c = logic_->sign_in_cache();
    ports_.view.set_text(wid::kAccountLine, c.email.empty() ? std::string("상담원 계정") : shown_text(c.email));
    ports_.view.set_text(wid::kAccountName, shown_text(c.name));
    if (page == page::kConnect) ports_.view.set_text(wid::kHeaderStatus, shown_text(c.name) + "  ·  로그인됨");
    const std::int64_t now = logic_->clock().system_now_ms();
    std::int64_t wait = static_cast<std::int64_t>(std::min<std::uint64_t>(c.expires, INT64_MAX)) - now;
    wait = std::clamp<std::int64_t>(wait, 1, 2147483647);
    std::weak_ptr<int> alive = alive_;
    ports_.timers.start(2, static_cast<std::uint64_t>(wait), [this, alive] {
      if (!alive.expired()) refresh_login_state();
    });
  }
  ports_.view.set_visible(wid::kAccountLine, signed_in);
  ports_.view.set_visible(wid::kAccountName, signed_in);
  ports_.view.set_visible(wid::kSignOut, signed_in);
  ports_.view.set_visible(wid::kSignInSide, !signed_in);
  ports_.view.set_enabled(wid::kSignInSide, !logic_->job_pending());
  ports_.view.set_enabled(wid::kSignOut, !logic_->job_pending());
}

void Pages::enable_login_form(bool enabled) {
  for (int id : {wid::kEmail, wid::kSignInPassword, wid::kSignIn}) ports_.view.set_enabled(id, enabled);
}

void Pages::set_connect_hint(bool pc_id_tab) {
  ports_.view.set_text(268, pc_id_tab ? "고객 PC의 고정 ID를 입력하거나 아래 즐겨찾기에서 접속 정보를 선택하세요."
                                      : "고객이 전화로 알려준 숫자 8자리를 입력하세요.");
  ports_.widgets.set_mark(wid::kPcIdTab, pc_id_tab);
  ports_.widgets.set_mark(wid::kCodeTab, !pc_id_tab);
}

Status Pages::update_password_field(bool force) {
  if (!logic_ || logic_->tray()) return {};
  const std::string target = read_connect_target(ports_.view.text(wid::kConnectTarget));
  if (!target.empty()) {
    const bool want_pc_id = target[0] == 'D' || target[0] == 'd';
    if (want_pc_id != logic_->pc_id_tab()) {
      logic_->set_pc_id_tab(want_pc_id);
      set_connect_hint(want_pc_id);
    }
  }
  const std::string srv = server();
  std::pair<std::string, std::string> pair{srv, target};
  if (!force && password_pair_ == pair) return {};
  password_pair_ = pair;
  const std::uint64_t generation = ++password_generation_;
  if (!is_pc_id(target)) {
    ports_.view.set_checked(wid::kRememberPassword, false);
    ports_.view.set_text(wid::kPasswordLabel, "접속 비밀번호 (선택)");
    return {};
  }
  PageProfile* profile = &ports_.profile;
  submit_job<bool>(
      ports_.jobs, alive_,
      [profile, srv, target]() {
        auto contacts = profile->load_contacts();
        if (!contacts) return false;  // a load error counts as no saved password
        return std::any_of(contacts->begin(), contacts->end(), [&](const Contact& c) {
          return c.server == srv && c.address == target && c.saved_login.has_value();
        });
      },
      [this, generation](bool saved) {
        if (generation != password_generation_) return;  // the target changed meanwhile
        ports_.view.set_checked(wid::kRememberPassword, saved);
        ports_.view.set_text(wid::kPasswordLabel, saved ? "저장된 비밀번호 사용" : "접속 비밀번호 (선택)");
      });
  return {};
}

Status Pages::forget_saved_password() {
  if (!password_pair_ || !is_pc_id(password_pair_->second)) return {};
  const auto [srv, address] = *password_pair_;
  PageProfile* profile = &ports_.profile;
  ports_.view.set_text(wid::kPasswordLabel, "접속 비밀번호 (선택)");
  submit_job<Status>(
      ports_.jobs, alive_, [profile, srv, address]() { return profile->forget_saved_login(srv, address); },
      [this](Status done) {
        if (!done) report(done.error());
      });
  return {};
}

Status Pages::refresh_connect_page() {
  if (!logic_ || logic_->page() != page::kConnect) return {};
  PageProfile* profile = &ports_.profile;
  submit_job<Result<std::vector<Contact>>>(
      ports_.jobs, alive_, [profile]() { return profile->load_contacts(); },
      [this](Result<std::vector<Contact>> contacts) {
        if (!contacts) return ports_.view.set_text(wid::kStatusLine, contacts.error().text());
        book_fill_connect_page(std::move(*contacts));
      });
  return {};
}

void Pages::book_fill_connect_page(std::vector<Contact> contacts) {
  if (!logic_ || logic_->page() != page::kConnect) return;
  book_.entries = book_server_contacts(server(), contacts);
  book_.labels.clear();
  apply_book(book_fill_strip(book_, logic_->last_label(), server()));
}

// ---------------------------------------------------------------------------------------------
// Book

void Pages::apply_book(const BookModel& model) {
  apply(model.controls);
  for (const auto& [id, on] : model.marks) ports_.widgets.set_mark(id, on);
  if (model.scroll) ports_.widgets.set_scroll(238, model.scroll->maximum, model.scroll->page, model.scroll->position);
  ports_.widgets.invalidate();
}

void Pages::load_book(std::function<void(Result<std::pair<std::vector<Contact>, std::vector<History>>>)> then) {
  using Loaded = Result<std::pair<std::vector<Contact>, std::vector<History>>>;
  PageProfile* profile = &ports_.profile;
  submit_job<Loaded>(
      ports_.jobs, alive_,
      [profile]() -> Loaded {
        auto contacts = profile->load_contacts();
        if (!contacts) return std::unexpected(contacts.error());
        auto history = profile->load_history();
        if (!history) return std::unexpected(history.error());
        return std::pair{std::move(*contacts), std::move(*history)};
      },
      std::move(then));
}

void Pages::book_start_refresh(bool favourites_only, std::optional<std::string> selected) {
  const std::string srv = server();
  load_book([this, favourites_only, selected = std::move(selected), srv](auto loaded) {
    if (!loaded) return report(loaded.error());
    Book fresh;
    book_build(fresh, srv, loaded->first, loaded->second);
    fresh.favourites_only = favourites_only;
    fresh.selected = selected;
    fresh.strip_offset = book_.strip_offset;
    book_scroll_selection_into_view(fresh);
    book_ = std::move(fresh);
    ports_.view.set_text(wid::kBookSearch, "");
    if (logic_->page() != page::kBook) logic_->show_page(page::kBook);
    book_fill_list();
  });
}

Status Pages::book_open() {
  book_start_refresh(false, std::nullopt);
  return {};
}

Status Pages::book_refresh(const std::shared_ptr<const PeerLabel>& selected) {
  book_start_refresh(false, selected ? std::optional<std::string>(selected->address) : std::nullopt);
  return {};
}

void Pages::rebuild_book(std::function<void()> then) {
  const std::string srv = server();
  load_book([this, srv, then = std::move(then)](auto loaded) {
    if (!loaded) return report(loaded.error());
    book_build(book_, srv, loaded->first, loaded->second);
    then();
  });
}

Status Pages::book_reload() {
  rebuild_book([this] {
    book_scroll_selection_into_view(book_);
    book_fill_list();
  });
  return {};
}

void Pages::book_fill_list() {
  if (!logic_ || logic_->page() != page::kBook) return;
  apply_book(tir::book_fill_list(book_));
}

void Pages::book_scrolled(int code, int position) {
  if (!logic_ || logic_->page() != page::kBook) return;
  if (book_scroll(book_, code, position)) book_fill_list();
}

Status Pages::book_search_changed() {
  const std::string search = book_search_text(ports_.view.text(wid::kBookSearch));
  if (search == book_.search) return {};
  book_.search = search;
  book_.first_row = 0;
  book_fill_list();
  return {};
}

Status Pages::book_connect(const Contact& contact, bool start, bool from_book) {
  if (logic_->page() != page::kConnect) logic_->show_page(page::kConnect);
  ports_.view.set_text(wid::kConnectTarget, contact.address);
  (void)ports_.view.take_secret(wid::kConnectPassword);
  auto field = update_password_field(true);
  if (!field) return field;
  if (!start) {
    ports_.view.focus(wid::kConnectPassword);
    ports_.view.set_text(wid::kStatusLine, shown_text(book_display_name(contact)) + " 선택");
    return {};
  }
  logic_->set_from_book(from_book);
  return logic_->start_session(false);
}

void Pages::book_open_history(const Contact& contact) {
  book_.editing = contact;
  book_.edit_from_connect_page = logic_->page() == page::kConnect;
  auto it = book_.index.find(contact.address);
  history_ = it == book_.index.end() ? std::vector<History>() : it->second;
  history_detail_ = false;
  logic_->show_page(page::kHistory);
  ports_.view.set_text(191, pc_history_heading(contact, history_.size()));
  history_fill(0);
  if (history_.empty()) ports_.view.set_text(198, "이 PC의 저장된 접속 이력이 없습니다.");
}

Status Pages::book_handle_command(int id) {
  if (!logic_ || !book_is_control_id(id)) return {};
  const int page = logic_->page();
  auto entry_of_slot = [&](std::size_t slot) -> std::optional<Contact> {
    if (slot >= book_.rows.size() || !book_.rows[slot] || *book_.rows[slot] >= book_.entries.size()) return {};
    return book_.entries[*book_.rows[slot]];
  };
  auto selected_entry = [&]() -> std::optional<Contact> {
    if (!book_.selected) return {};
    for (const auto& e : book_.entries)
      if (e.address == *book_.selected) return e;
    return {};
  };
  switch (id) {
    case 160:
      book_start_refresh(true, std::nullopt);
      return {};
    case 164:
      if (!book_.search.empty()) {
        ports_.view.set_text(wid::kBookSearch, "");
        book_.search.clear();
      } else if (book_.favourites_only) {
        book_.favourites_only = false;
      } else {
        logic_->show_page(logic_->home_page());
        return {};
      }
      book_.first_row = 0;
      book_fill_list();
      return {};
    case 231:
      book_.favourites_only = !book_.favourites_only;
      book_.first_row = 0;
      book_fill_list();
      return {};
    case 232:
    case 233:
      book_.strip_offset = id == 232 ? (book_.strip_offset >= 2 ? book_.strip_offset - 2 : 0) : book_.strip_offset + 2;
      return refresh_connect_page();
    default:
      break;
  }
  if (id >= 263 && id <= 266) {
    auto e = selected_entry();
    if (!e) return {};
    switch (id) {
      case 263: return book_connect(*e, true, true);
      case 264: return book_connect(*e, false, false);
      case 265: break;
      case 266: book_open_history(*e); return {};
    }
  }
  std::optional<Contact> e;
  int column = 5;
  if (id >= 300) {
    column = (id - 300) % 10;
    e = entry_of_slot(static_cast<std::size_t>((id - 300) / 10));
    if (!e) return {};
  } else {
    e = selected_entry();
  }
  const bool card = id >= 300 && id < 320;
  if (id >= 300 && column == 2) {
    const std::string srv = e->server;
    const std::string address = e->address;
    PageProfile* profile = &ports_.profile;
    submit_job<Status>(
        ports_.jobs, alive_, [profile, srv, address]() { return profile->toggle_favorite_or_remove(srv, address, false); },
        [this](Status done) {
          if (!done) return report(done.error());
          ports_.view.broadcast_notes_changed();
          if (logic_->page() == page::kConnect) {
            (void)refresh_connect_page();
          } else {
            (void)book_reload();
          }
        });
    return {};
  }
  if (card && column == 3) {
    if (page != page::kConnect) return {};
    return book_connect(*e, true, false);
  }
  if (!card && column == 3) {
    book_.selected = e->address;
    book_fill_list();
    return {};
  }
  if (id == 265 || (card && column == 4)) {
    book_.edit_origin = id;
    book_.edit_from_connect_page = page == page::kConnect;
    book_.editing = *e;
    logic_->show_page(page::kBookEdit);
    ports_.view.set_text(240, shown_text(e->name) + "   ·   " + e->address);
    ports_.view.set_text(wid::kAliasEdit, e->alias);
    ports_.view.set_text(183, e->memo);
    book_update_save_button();
    return {};
  }
  if (card && column == 5) {
    // From the connect page the book is built first (it holds only the strip's contacts there).
    rebuild_book([this, chosen = *e] { book_open_history(chosen); });
    return {};
  }
  return {};
}

void Pages::book_update_save_button() {
  if (!book_.editing) {
    ports_.view.set_enabled(184, false);
    return;
  }
  const std::string alias(trim_white_space(ports_.view.text(wid::kAliasEdit)));
  const std::string memo(trim_white_space(ports_.view.text(183)));
  ports_.view.set_enabled(184, alias != book_.editing->alias || memo != book_.editing->memo);
}

Status Pages::book_save_alias_memo(int id) {
  if (!logic_ || !book_.editing) return {};
  const Contact contact = *book_.editing;
  PageProfile* profile = &ports_.profile;
  if (id == 239) return book_after_edit();
  if (id == 184) {
    const std::string alias = first_chars(trim_white_space(ports_.view.text(wid::kAliasEdit)), kAliasMaxChars);
    const std::string memo = first_chars(trim_white_space(ports_.view.text(183)), kMemoMaxChars);
    ports_.view.set_enabled(184, false);
    submit_job<Status>(
        ports_.jobs, alive_,
        [profile, contact, alias, memo]() { return profile->save_alias_memo(contact.server, contact.address, alias, memo); },
        [this](Status saved) {
          if (!saved) {
            // Nothing was written: the editor stays open with what was typed.
            book_update_save_button();
            return report(saved.error());
          }
          (void)book_after_edit();
          ports_.view.broadcast_notes_changed();
          ports_.view.set_text(wid::kStatusLine, "별칭과 PC 메모를 저장했습니다.");
        });
    return {};
  }
  if (id == 162) {
    const std::string name = shown_text(book_display_name(contact));
    std::weak_ptr<int> alive = alive_;
    ports_.dialogs.ask(false, "목록에서 삭제", name + "을(를) 최근 접속과 즐겨찾기에서 삭제할까요?",
                       [this, alive, profile, contact](bool yes) {
                         if (alive.expired() || !yes) return;
                         submit_job<Status>(
                             ports_.jobs, alive_,
                             [profile, contact]() {
                               return profile->toggle_favorite_or_remove(contact.server, contact.address, true);
                             },
                             [this, contact](Status removed) {
                               if (!removed) return report(removed.error());
                               const auto& last = logic_->last_label();
                               if (last && last->server == contact.server && last->address == contact.address)
                                 logic_->forget_last_label();
                               (void)book_after_edit();
                               ports_.view.broadcast_notes_changed();
                             });
                       });
    return {};
  }
  return {};
}

Status Pages::book_after_edit() {
  if (!logic_) return {};
  const int origin = book_.edit_origin;
  const bool to_connect = book_.edit_from_connect_page;
  book_.editing.reset();
  if (to_connect) {
    logic_->show_page(page::kConnect);
  } else {
    logic_->show_page(page::kBook);
    (void)book_reload();
  }
  if (origin != 0 && ports_.widgets.is_shown(origin)) ports_.view.focus(origin);
  return {};
}

// ---------------------------------------------------------------------------------------------
// History

Status Pages::history_open() {
  book_.editing.reset();
  ports_.view.set_text(191, "이 상담원 PC의 접속 이력");
  history_.clear();
  history_detail_ = false;
  ports_.widgets.set_history_rows({}, -1);
  if (logic_ && logic_->page() != page::kHistory) logic_->show_page(page::kHistory);
  return history_reload();
}

Status Pages::history_toggle_detail() {
  if (history_detail_) {
    history_detail_ = false;
  } else {
    if (ports_.widgets.history_selected() < 0) return {};
    history_detail_ = true;
  }
  return history_reload();
}

Status Pages::history_reload() {
  std::optional<History> remembered;
  const int row = ports_.widgets.history_selected();
  if (row >= 0 && static_cast<std::size_t>(row) < history_.size()) remembered = history_[static_cast<std::size_t>(row)];
  const std::optional<Contact> pc = book_.editing;
  const bool detail = history_detail_;
  PageProfile* profile = &ports_.profile;
  struct Loaded {
    Result<std::vector<History>> history;
    std::vector<Contact> contacts;  // empty when they cannot be read: rows show computer names
  };
  submit_job<std::shared_ptr<Loaded>>(
      ports_.jobs, alive_,
      [profile]() {
        auto out = std::make_shared<Loaded>(Loaded{profile->load_history(), {}});
        if (out->history) {
          auto contacts = profile->load_contacts();
          if (contacts) out->contacts = std::move(*contacts);
        }
        return out;
      },
      [this, remembered, pc, detail](std::shared_ptr<Loaded> loaded) {
        if (!loaded->history) return report(loaded->history.error());
        std::vector<History> list;
        for (auto& h : *loaded->history)
          if (!pc || (h.address == pc->address && h.server == pc->server)) list.push_back(std::move(h));
        if (!detail) {
          std::vector<History> firsts;
          std::set<std::tuple<std::string, std::string, std::string>> seen;
          for (auto& h : list)
            if (seen.emplace(h.server, h.address, h.session).second) firsts.push_back(std::move(h));
          list = std::move(firsts);
          if (pc) ports_.view.set_text(191, pc_history_heading(*pc, list.size()));
        } else if (remembered) {
          std::vector<History> same;
          for (auto& h : list)
            if (same_consultation(h, *remembered)) same.push_back(std::move(h));
          for (auto& h : same) h.note = same.front().note;
          list = std::move(same);
        } else {
          list.clear();
        }
        std::reverse(list.begin(), list.end());
        int wanted = 0;
        if (remembered) {
          for (std::size_t i = 0; i < list.size(); ++i) {
            const auto& h = list[i];
            const bool same = same_consultation(h, *remembered) &&
                              (!detail || (h.time == remembered->time && h.event == remembered->event));
            if (same) {
              wanted = static_cast<int>(i);
              break;
            }
          }
        }
        history_ = std::move(list);
        history_labels_.clear();
        for (const auto& c : loaded->contacts)
          history_labels_[{c.server, c.address}] = profile_contact_label(c, loaded->contacts, 16);
        history_fill(wanted);
      });
  return {};
}

void Pages::history_fill(int wanted) {
  std::vector<HistoryRow> rows;
  rows.reserve(history_.size());
  for (const auto& h : history_) {
    auto it = history_labels_.find({h.server, h.address});
    rows.push_back(HistoryRow{h.time, shown_text(it != history_labels_.end() ? it->second : h.computer),
                              shown_text(h.agent), h.event});
  }
  const int selected = history_.empty() ? -1 : std::min<int>(wanted, static_cast<int>(history_.size()) - 1);
  ports_.widgets.set_history_rows(std::move(rows), selected);
  history_show_selection();
}

void Pages::history_selection_changed() { history_show_selection(); }

void Pages::history_show_selection() {
  const int row = ports_.widgets.history_selected();
  const History* h = row >= 0 && static_cast<std::size_t>(row) < history_.size() ? &history_[static_cast<std::size_t>(row)]
                                                                                : nullptr;
  ports_.view.set_enabled(wid::kHistoryDetail, history_detail_ || h != nullptr);
  ports_.view.set_text(wid::kHistoryDetail, history_detail_ ? "상담 목록" : "상세 기록");
  ports_.view.set_enabled(wid::kWriteNote, h != nullptr);
  ports_.view.set_text(wid::kWriteNote, h && !h->note.empty() ? "메모 보기 · 수정" : "메모 작성");
  if (h && !h->note.empty()) {
    ports_.view.set_text(198, h->address + "   ·   " + shorten_for_display(h->note, 28));
  } else if (h) {
    ports_.view.set_text(198, "PC ID  " + h->address + "     ·     " + h->server);
  } else {
    ports_.view.set_text(198, history_.empty() ? "이 PC로 고객에게 연결하면 상담 이력이 표시됩니다."
                                               : "항목을 선택하면 PC ID와 서버 주소를 볼 수 있습니다.");
  }
}

Status Pages::history_write_note() {
  const int row = ports_.widgets.history_selected();
  if (row < 0 || static_cast<std::size_t>(row) >= history_.size()) return {};
  const History& h = history_[static_cast<std::size_t>(row)];
  auto it = history_labels_.find({h.server, h.address});
  NoteKey key{h.server, h.address, h.session, it != history_labels_.end() ? it->second : h.computer + " · " + h.address};
  return open_note(std::move(key), page::kHistory);
}

// ---------------------------------------------------------------------------------------------
// Notes

Status Pages::notes_open(const std::shared_ptr<const PeerLabel>& label, int origin_page) {
  if (!label) return {};
  std::string session;
  if (logic_ && logic_->session_running() && logic_->status().peer_label &&
      status_record_equal(logic_->status().peer_label, label)) {
    session = logic_->status().history_session;
  } else if (session_note_ && session_note_->server == label->server && session_note_->address == label->address) {
    session = session_note_->session;
  }
  if (session.empty()) return fail(std::string(kHistoryEntryMissingText));
  return open_note(NoteKey{label->server, label->address, session, label->label}, origin_page);
}

Status Pages::notes_show_session(const std::shared_ptr<const PeerLabel>& label) {
  if (!label || !logic_) return {};
  const std::string& session = logic_->status().history_session;
  // The same consultation: the editor keeps what is typed.
  if (note_ && note_->server == label->server && note_->address == label->address && note_->session == session)
    return {};
  return notes_open(label, page::kSession);
}

Status Pages::open_note(NoteKey key, int origin) {
  if (!logic_) return {};
  if (logic_->page() == page::kNotes) notes_flush();
  PageProfile* profile = &ports_.profile;
  struct Entry {
    History line;
    std::optional<Contact> contact;
    std::string previous;
  };
  const std::uint64_t generation = ++note_generation_;
  submit_job<Result<Entry>>(
      ports_.jobs, alive_,
      [profile, key]() -> Result<Entry> {
        auto history = profile->load_history();
        if (!history) return std::unexpected(history.error());
        auto& list = *history;
        std::size_t at = list.size();
        for (std::size_t i = 0; i < list.size(); ++i)
          if (same_consultation(list[i], key)) {
            at = i;
            break;
          }
        if (at == list.size()) return fail(std::string(kHistoryEntryMissingText));
        Entry e;
        e.line = list[at];
        e.previous = "작성된 메모 없음";
        for (std::size_t i = at; i-- > 0;) {
          const auto& h = list[i];
          if (h.server == key.server && h.address == key.address && !trim_white_space(h.note).empty()) {
            e.previous = h.time + "   " + shorten_for_display(h.note, 64);
            break;
          }
        }
        auto contacts = profile->load_contacts();
        if (contacts)
          for (auto& c : *contacts)
            if (c.server == key.server && c.address == key.address) e.contact = std::move(c);
        return e;
      },
      [this, key, origin, generation](Result<Entry> entry) {
        if (generation != note_generation_) return;  // another note was asked for since
        if (!entry) return report(entry.error());
        notes_origin_ = origin;
        note_saved_ = entry->line.note;
        std::string text = note_saved_;
        for (auto it = drafts_.begin(); it != drafts_.end(); ++it) {
          if (same_consultation(it->key, key)) {
            note_saved_ = it->base;
            text = it->text;
            drafts_.erase(it);
            break;
          }
        }
        std::string name;
        if (entry->contact) {
          name = book_display_name(*entry->contact);
        } else {
          name = entry->line.computer;
        }
        ports_.view.set_text(277, shown_text(shorten_for_display(name, 22)) + "   ·   " + key.address);
        ports_.view.set_text(278, "PC 메모     " + (entry->contact && !entry->contact->memo.empty()
                                                       ? shown_text(shorten_for_display(entry->contact->memo, 41))
                                                       : std::string("없음")));
        ports_.view.set_text(279, "이전 상담   " + shown_text(entry->previous));
        ports_.view.set_text(280, "상담 메모   ·   " + entry->line.time);
        ports_.view.set_text(wid::kMemoEdit, text);
        ports_.view.set_text(wid::kNotesBack, origin == page::kSession ? "메모 접기" : "돌아가기");
        note_ = key;
        if (logic_->page() != page::kNotes) logic_->show_page(page::kNotes);
        ports_.view.set_text(wid::kStatusLine, "이 상담원 PC에만 자동 저장됩니다.");
        if (text != note_saved_) notes_schedule_autosave();
        refresh_status();
      });
  return {};
}

void Pages::notes_schedule_autosave() {
  if (!note_) return;
  if (ports_.view.text(wid::kMemoEdit) == note_saved_) return;
  ports_.view.set_text(wid::kStatusLine, "저장 중…");
  std::weak_ptr<int> alive = alive_;
  ports_.timers.start(42, 450, [this, alive] {
    if (alive.expired()) return;
    (void)notes_save();
  });
}

void Pages::save_note_now(std::function<void(Status)> done) {
  const NoteKey key = *note_;
  const std::string base = note_saved_;
  const std::string text = ports_.view.text(wid::kMemoEdit);
  PageProfile* profile = &ports_.profile;
  submit_job<Status>(
      ports_.jobs, alive_,
      [profile, key, base, text]() { return profile->save_note(HistoryKey{key.server, key.address, key.session}, base, text); },
      [this, key, text, done = std::move(done)](Status saved) {
        if (saved) {
          if (note_ && same_consultation(*note_, key)) note_saved_ = text;
          ports_.view.broadcast_notes_changed();
          for (auto& h : history_)
            if (same_consultation(h, key)) h.note = text;
        }
        done(std::move(saved));
      });
}

Status Pages::notes_save() {
  if (!note_) return {};
  if (ports_.view.text(wid::kMemoEdit) == note_saved_) {
    ports_.view.set_text(wid::kStatusLine, "상담원 PC에 저장됨");
    return {};
  }
  save_note_now([this](Status saved) {
    if (!saved) return report(saved.error());
    ports_.view.set_text(wid::kStatusLine, "상담원 PC에 저장됨");
  });
  return {};
}

void Pages::notes_flush() {
  ports_.timers.stop(42);
  if (!note_) return;
  const NoteKey key = *note_;
  const std::string base = note_saved_;
  const std::string text = ports_.view.text(wid::kMemoEdit);
  if (text != base) {
    std::weak_ptr<int> alive = alive_;
    save_note_now([this, alive, key, base, text](Status saved) {
      if (alive.expired() || saved) return;
      drafts_.push_back(NoteDraft{key, base, text});
      ports_.dialogs.error_box("메모 저장 실패 · " + saved.error().text() +
                               "\n이 창에서 해당 상담을 다시 열면 초안을 확인할 수 있습니다.");
    });
  }
  note_.reset();
  note_saved_.clear();
  ports_.view.set_text(wid::kMemoEdit, "");
}

Status Pages::set_show_notes(bool on) {
  PageProfile* profile = &ports_.profile;
  submit_job<Status>(
      ports_.jobs, alive_, [profile, on]() { return profile->set_show_notes(on); },
      [this](Status done) {
        if (!done) report(done.error());
      });
  return {};
}

}  // namespace tir
