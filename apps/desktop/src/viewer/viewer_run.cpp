#include "viewer/viewer_run.h"

#include <algorithm>
#include <thread>

#include "base/utf8.h"
#include "profile/quality_mode.h"
#include "screen/screen_source.h"
#include "viewer/viewer_canvas.h"
#include "viewer/viewer_panel_layout.h"
#include "viewer/viewer_toolbar.h"

namespace tir {

namespace {

using namespace std::chrono_literals;
using Kind = ViewerInputRecord::Kind;

constexpr std::uint32_t kWakeToken = 1;
constexpr auto kIdleWait = 16ms;
constexpr auto kMinimisedWait = 80ms;
constexpr auto kUpdateInterval = std::chrono::nanoseconds(16'666'668);
constexpr auto kPointerMoveGap = 16ms;

struct QualityItem {
  const char* label;
  int id;
  QualityMode mode;
};

std::vector<QualityItem> quality_items(const DisplayList& list) {
  using namespace viewer_cmd;
  if (!list.quality) return {{"자동 · 최대 720p", kAuto, QualityMode::Auto}, {"선명 · 최대 1080p", kSharp, QualityMode::Sharp}};
  std::vector<QualityItem> items{{"절약 · 최대 720p", kEco, QualityMode::Eco}, {"자동 · 최대 1080p", kAuto, QualityMode::Auto}};
  if (!list.console) {
    items.push_back({"선명 · 최대 1440p", kSharp, QualityMode::Sharp});
    items.push_back({"원본 · 최대 4K", kOriginal, QualityMode::Original});
  }
  return items;
}

Monitor as_monitor(const DisplayMonitor& m) {
  return Monitor{.id = m.id, .width = static_cast<std::int32_t>(m.width), .height = static_cast<std::int32_t>(m.height),
                 .primary = m.primary};
}

// The protocol's key names for a virtual key: alone, and in a chord (none where a chord has none).
struct KeyName {
  std::uint16_t vk;
  const char* plain;
  const char* chord;
};
constexpr KeyName kKeyNames[] = {
    {8, "Backspace", nullptr}, {9, "Tab", "Tab"},          {13, "Enter", "Enter"},       {27, "Escape", nullptr},
    {33, "PageUp", "PageUp"},  {34, "PageDown", "PageDown"}, {35, "End", "End"},         {36, "Home", "Home"},
    {37, "ArrowLeft", "Left"}, {38, "ArrowUp", "Up"},        {39, "ArrowRight", "Right"}, {40, "ArrowDown", "Down"},
    {46, "Delete", nullptr},   {113, "F2", nullptr},         {114, "F3", nullptr},        {116, "F5", nullptr},
};

std::optional<nlohmann::json> chord(bool ctrl, bool alt, bool shift, std::string key) {
  return nlohmann::json{{"type", "chord"}, {"ctrl", ctrl}, {"alt", alt}, {"shift", shift}, {"key", std::move(key)}};
}

// A character the agent typed: a Unicode scalar value that is no control character.
bool typeable(char32_t c) {
  return c < 0x110000 && !(c >= 0xD800 && c <= 0xDFFF) && c >= 0x20 && !(c >= 0x7F && c <= 0x9F);
}

}  // namespace

// The message for a key press, or none when the key sends nothing.
std::optional<nlohmann::json> viewer_key_message(std::uint16_t vk, bool ctrl, bool alt, bool shift, bool chords) {
  for (const auto& k : kKeyNames) {
    if (k.vk != vk) continue;
    if (!ctrl && !alt && !shift) return nlohmann::json{{"type", "key"}, {"key", k.plain}};
    if (chords && k.chord) return chord(ctrl, alt, shift, k.chord);
    return std::nullopt;
  }
  if (chords && (ctrl || alt) && ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))) {
    return chord(ctrl, alt, shift, std::string(1, static_cast<char>(vk)));
  }
  return std::nullopt;
}

std::string viewer_base_title(std::string_view customer_name) {
  return "Tirnavelo · 고객 " + std::string(customer_name);
}

std::string viewer_status_text(const DisplayList& list) {
  if (list.paused) return "고객이 화면을 잠시 가렸습니다";
  if (list.quality && list.video) {
    const VideoInfo& v = *list.video;
    const std::uint32_t tenths = (v.kbps + 50) / 100;
    return std::string(quality_word(*list.quality)) + " · " + std::to_string(v.width) + "×" + std::to_string(v.height) +
           " · 최대 " + std::to_string(v.fps) + " FPS · 목표 " + std::to_string(tenths / 10) + "." +
           std::to_string(tenths % 10) + " Mbps";
  }
  if (list.sharp) return "글자 선명하게";
  return "자동 화질";
}

std::optional<QualityMode> viewer_quality_of(const DisplayList& list, int id) {
  for (const auto& q : quality_items(list)) {
    if (q.id == id) return q.mode;
  }
  return std::nullopt;
}

ViewerMenu viewer_tool_menu(const DisplayList& list, bool support) {
  ViewerMenu menu{"상담 도구", {}};
  if (!list.console) menu.items.push_back({"전화 안내 · 다음 클릭 가리키기", viewer_cmd::kPointer});
  for (const auto& q : quality_items(list)) menu.items.push_back({q.label, q.id});
  menu.items.push_back({"화면 새로고침", viewer_cmd::kRefresh});
  if (support) {
    for (const auto& z : kZoomChoices) menu.items.push_back({std::string(z.label), z.id});
    menu.items.push_back({std::string(kFullScreenMenuLabel), kFullScreenCommand});
  }
  menu.items.push_back({"연결 진단", viewer_cmd::kDiagnostics});
  if (list.console) menu.items.push_back({"Windows에 Ctrl+Alt+Delete 보내기", viewer_cmd::kSecureAttention});
  return menu;
}

ViewerMenu viewer_monitor_menu(const DisplayList& list) {
  ViewerMenu menu{"모니터 선택", {}};
  int id = 1;
  for (const auto& m : list.items) {
    // The customer names its monitors: the label is cleaned and carries no mnemonic.
    menu.items.push_back(
        {menu_label_text(shown_peer_text(screen_monitor_label(as_monitor(m)))), id++, m.id == list.selected});
  }
  return menu;
}

Result<std::unique_ptr<ViewerRun>> ViewerRun::create(ViewerWindow& window, std::string base_title, ViewerSessionIo io,
                                                     Sender<CallEvent> events, Clock& clock, LineSink lines) {
  if (!io.stats) io.stats = std::make_shared<VideoReceiveStats>();
  auto decoder = ViewerDecoder::create(io.stats, std::move(lines), clock,
                                       ViewerDecoder::Options{.convert = true, .top_bits = window.picture_top_bits()});
  if (!decoder) return fail(decoder.error());
  return std::unique_ptr<ViewerRun>(
      new ViewerRun(window, std::move(base_title), std::move(io), std::move(events), clock, std::move(*decoder)));
}

ViewerRun::ViewerRun(ViewerWindow& window, std::string base_title, ViewerSessionIo io, Sender<CallEvent> events,
                     Clock& clock, std::unique_ptr<ViewerDecoder> decoder)
    : window_(window), base_title_(std::move(base_title)), io_(std::move(io)), events_(std::move(events)),
      clock_(clock), decoder_(std::move(decoder)) {
  window_.input().clear();
  minimised_ = window_.facts().minimised;
}

ViewerRun::~ViewerRun() = default;

std::uint32_t ViewerRun::shown_frame() const { return decoder_->shown_frame(); }

std::optional<std::uint64_t> ViewerRun::epoch() const {
  // The session stamps this viewer's control epoch on its status at once when control is granted
  // or revoked; the monitor list carries the same stamp only from its next message on.
  if (status_ && status_->kind == ViewerStatus::Kind::Control) return status_->epoch;
  return std::nullopt;
}

bool ViewerRun::show_flag() const {
  if (!converted_ || pending_switch_) return false;
  if (!list_) return true;
  return !list_->paused && list_->since && frame_at_or_after(decoder_->shown_frame(), *list_->since);
}

bool ViewerRun::picture_live() const {
  return decoder_->synced() && !decoder_->key_frame_stalled() && !minimised_ && show_flag() && list_.has_value();
}

ViewerRun::Drain ViewerRun::drain_context() const {
  Drain d;
  d.epoch = epoch();
  // Without a monitor list (a session that does not publish one) a shown picture is current.
  const bool current = io_.displays ? picture_live() : (decoder_->synced() && !decoder_->key_frame_stalled() &&
                                                        !minimised_ && show_flag());
  if (current) d.frame = decoder_->shown_frame();
  d.tools = list_ && list_->tools;
  d.console = list_ && list_->console;
  return d;
}

std::optional<PicturePoint> ViewerRun::map_point(std::int32_t x, std::int32_t y) const {
  const RgbPicture& pic = decoder_->picture();
  return window_.picture_point(pic.width, pic.height, x, y);
}

void ViewerRun::send_input(nlohmann::json msg, const Drain& ctx) {
  msg["epoch"] = ctx.epoch ? nlohmann::json(*ctx.epoch) : nlohmann::json(nullptr);
  if (msg["type"] != "up") msg["frame"] = ctx.frame ? nlohmann::json(*ctx.frame) : nlohmann::json(nullptr);
  // A closed queue drops the event; the next iteration ends the run.
  (void)events_.blocking_send(CallEvent{ev::ViewerInput{std::move(msg)}});
}

void ViewerRun::send_request(nlohmann::json msg) { (void)events_.try_send(CallEvent{ev::ViewerRequest{std::move(msg)}}); }

void ViewerRun::pointer_move(PicturePoint p, const Drain& ctx) {
  pointer_.pending.reset();
  if (pointer_.last_sent && *pointer_.last_sent == p) return;
  const bool held = pointer_.held != Pointer::Held::None;
  send_input({{"type", held ? "drag" : "move"}, {"x", p.x}, {"y", p.y}}, ctx);
  pointer_.last_sent = p;
  pointer_.last_move = clock_.now();
}

void ViewerRun::release_pointer(const Drain& ctx) {
  if (pointer_.held != Pointer::Held::None) send_input({{"type", "up"}}, ctx);
  pointer_ = Pointer{};
}

void ViewerRun::release_and_clear() {
  Drain ctx;
  ctx.epoch = epoch();
  release_pointer(ctx);
  window_.input().clear();
}

bool ViewerRun::set_status_title() {
  if (!list_ || !monitor_menu_) return false;
  auto it = std::find_if(list_->items.begin(), list_->items.end(), [&](const auto& m) { return m.id == list_->selected; });
  if (it == list_->items.end()) return false;
  window_.set_title(base_title_ + " · " + screen_monitor_label(as_monitor(*it)) + "   |   " + viewer_status_text(*list_));
  return true;
}

// A new customer name from the session view: the title is rebuilt on the new base at once.
void ViewerRun::follow_base_title() {
  auto base = support_->base_title.take_newer(title_seen_);
  if (!base) return;
  base_title_ = std::move(*base);
  if (pointer_armed_) {
    window_.set_title(base_title_ + std::string(kViewerPointerSuffix));
  } else if (pending_switch_) {
    window_.set_title(base_title_ + std::string(kViewerSwitchingSuffix));
  } else if (!set_status_title()) {
    window_.set_title(base_title_ + std::string(kViewerConnectingSuffix));
  }
}

// Follows the monitor list and the session's view of the viewer. False when the session dropped
// the peer.
bool ViewerRun::follow_list() {
  if (io_.status.is_closed()) return false;
  if (!status_ || io_.status.has_changed()) {
    const auto before = epoch();
    status_ = io_.status.get_and_update();
    if (before != epoch()) release_and_clear();
  }
  if (!io_.displays) return true;
  auto& displays = *io_.displays;
  if (displays.is_closed()) return false;
  if (list_seen_ && !displays.has_changed()) return true;
  list_seen_ = true;
  std::optional<DisplayList> next = displays.get_and_update();
  const std::optional<DisplayList> before = std::move(list_);
  list_ = std::move(next);

  const bool control_changed =
      before.has_value() != list_.has_value() ||
      (before && list_ &&
       (before->selected != list_->selected || before->since != list_->since ||
        before->control_epoch != list_->control_epoch || before->paused != list_->paused));
  if (control_changed) release_and_clear();
  if (list_ && (!monitor_menu_ || !before || before->items != list_->items)) {
    monitor_menu_ = viewer_monitor_menu(*list_);
    if (!tool_menu_) tool_menu_ = viewer_tool_menu(*list_, support_ != nullptr);
    window_.set_menus({*monitor_menu_, *tool_menu_});
  } else if (list_ && monitor_menu_) {
    ViewerMenu checked = viewer_monitor_menu(*list_);
    if (checked != *monitor_menu_) {
      monitor_menu_ = std::move(checked);
      window_.set_menus({*monitor_menu_, *tool_menu_});
    }
  }
  if (pending_switch_) {
    const bool gone = !list_ || std::none_of(list_->items.begin(), list_->items.end(),
                                             [&](const auto& m) { return m.id == *pending_switch_; });
    if (gone || list_->selected == *pending_switch_) pending_switch_.reset();
  }
  if (!pointer_armed_) set_status_title();
  return true;
}

Status ViewerRun::take_frames(bool minimised) {
  bool batch = false;
  for (;;) {
    const std::size_t waiting = io_.frames.len() + (io_.first ? 1 : 0);
    std::optional<ReceivedFrame> frame;
    if (io_.first) {
      frame = std::move(io_.first);
      io_.first.reset();
    } else if (auto next = io_.frames.try_recv()) {
      frame = std::move(*next);
    } else {
      break;
    }
    if (minimised) {
      decoder_->follow(*frame);
      continue;
    }
    if (!batch) {
      decoder_->begin_batch(waiting);
      batch = true;
    }
    if (auto ok = decoder_->take(*frame); !ok) return ok;
  }
  if (batch && decoder_->end_batch()) {
    converted_ = true;
    present();
  }
  return {};
}

void ViewerRun::present() {
  const bool show = show_flag();
  shown_flag_ = show;
  presented_ = true;
  if (show) {
    const RgbPicture& pic = decoder_->picture();
    window_.show_shared_picture(pic.width, pic.height, pic.shared());
    if (support_ && !first_picture_told_) {
      first_picture_told_ = true;
      if (support_->first_picture) support_->first_picture();
    }
  } else {
    const std::uint32_t navy = kViewerEmptyColour;
    window_.show_picture(1, 1, std::span<const std::uint32_t>(&navy, 1));
  }
}

void ViewerRun::handle_command(int id) {
  using namespace viewer_cmd;
  if (support_ && id == viewer_ctl::kSharp) {
    // The sharp button toggles between sharp and automatic; without a list it asks for sharp.
    const bool sharp = list_ && list_->quality == QualityMode::Sharp;
    send_request({{"type", "quality"}, {"mode", quality_mode_name(sharp ? QualityMode::Auto : QualityMode::Sharp)}});
    return;
  }
  if (!list_) return;
  if (support_) {
    switch (id) {
      case viewer_ctl::kMonitor:
        // With two monitors the button switches to the other one; otherwise the window shows
        // the monitor popup and queues its choice.
        if (list_->items.size() == 2) handle_command(list_->items[0].id == list_->selected ? 2 : 1);
        return;
      case viewer_ctl::kMonitor1:
      case viewer_ctl::kMonitor2:
      case viewer_ctl::kMonitor3:
        if (list_->items.size() == 3) handle_command(id - viewer_ctl::kMonitor1 + 1);
        return;
      case viewer_ctl::kCustomerWindow:
        if (!list_->console && !list_->paused && epoch() && list_->support_minimized) {
          support_window_ = SupportWindowRequest{!*list_->support_minimized, epoch(), clock_.now(), 3};
        }
        return;
      default:
        break;
    }
  }
  if (id >= 1 && static_cast<std::size_t>(id) <= list_->items.size()) {
    const std::string& monitor = list_->items[id - 1].id;
    if (monitor == list_->selected) return;
    (void)events_.try_send(CallEvent{ev::SelectMonitor{monitor}});
    release_and_clear();
    pending_switch_ = monitor;
    pointer_armed_ = false;
    window_.set_title(base_title_ + std::string(kViewerSwitchingSuffix));
    return;
  }
  switch (id) {
    case kPointer:
      if (tool_menu_ && std::any_of(tool_menu_->items.begin(), tool_menu_->items.end(),
                                    [](const auto& i) { return i.id == kPointer; })) {
        pointer_armed_ = true;
        window_.set_title(base_title_ + std::string(kViewerPointerSuffix));
      }
      return;
    case kAuto:
    case kSharp:
    case kEco:
    case kOriginal:
      for (const auto& q : quality_items(*list_)) {
        if (q.id == id) send_request({{"type", "quality"}, {"mode", quality_mode_name(q.mode)}});
      }
      return;
    case kSecureAttention:
      if (list_->console && picture_live()) {
        send_input({{"type", "secure-attention"}}, drain_context());
      }
      return;
    case kRefresh:
      if (auto ssrc = decoder_->key_frame_request_now()) (void)events_.try_send(CallEvent{ev::KeyFrameRequest{*ssrc}});
      return;
    default: return;
  }
}

void ViewerRun::attach_support(std::shared_ptr<ViewerSupportLink> link) {
  support_ = std::move(link);
  hidden_reported_ = false;
  // A base title the window set is taken again at the first step (the thread may have started
  // this run on an older one).
  title_seen_ = 0;
  publish_toolbar();
}

void ViewerRun::publish_toolbar() {
  if (!support_) return;
  ListToolbar t = list_toolbar(list_, epoch().has_value());
  if (published_ && *published_ == t) return;
  published_ = t;
  support_->toolbar.publish(std::move(t));
  if (support_->toolbar_changed) support_->toolbar_changed();
}

void ViewerRun::handle_support_command(const ViewerCommand& command) {
  if (command.id == kViewerSessionCommand) {
    if (!command.line.empty()) (void)events_.try_send(CallEvent{ev::Command{command.line}});
    return;
  }
  handle_command(command.id);
}

// The pending request to minimise or restore the customer's support window: sent while the
// picture is live, at most three times 550 ms apart, until the customer reports the state.
void ViewerRun::support_step() {
  if (!support_window_) return;
  SupportWindowRequest& r = *support_window_;
  if (!list_ || list_->console || list_->paused || epoch() != r.epoch ||
      list_->support_minimized == std::optional<bool>(r.minimize)) {
    support_window_.reset();
    return;
  }
  if (clock_.now() < r.due || !picture_live()) return;
  send_input({{"type", "support-window"}, {"minimize", r.minimize}}, drain_context());
  if (--r.sends_left > 0) {
    r.due = clock_.now() + std::chrono::milliseconds(550);
  } else {
    support_window_.reset();
  }
}

void ViewerRun::drain_input(bool command_handled) {
  const ViewerWindowFacts facts = window_.facts();
  if (!facts.active || command_handled) {
    release_and_clear();
    return;
  }
  const Drain ctx = drain_context();
  std::vector<ViewerInputRecord> records = window_.input().take_all();
  if (!ctx.epoch || !ctx.frame) release_pointer(ctx);
  for (const ViewerInputRecord& r : records) {
    const bool plain = !r.ctrl && !r.alt && !r.shift;
    if (r.kind == Kind::Down && pointer_armed_) {
      if (!ctx.frame) continue;
      auto p = map_point(r.x, r.y);
      if (!p) continue;
      send_request({{"type", "pointer"}, {"frame", *ctx.frame}, {"x", p->x}, {"y", p->y}});
      pointer_armed_ = false;
      window_.set_title(base_title_);
      continue;
    }
    if (r.kind == Kind::Key && plain && r.vk == 114 && (!ctx.epoch || ctx.console)) {
      if (!ctx.console) (void)events_.try_send(CallEvent{ev::Command{"send"}});
      continue;
    }
    if (r.kind == Kind::Key && plain && r.vk == 113 && (!ctx.epoch || ctx.console)) {
      (void)events_.try_send(CallEvent{ev::Command{"request"}});
      continue;
    }
    if (!ctx.frame) continue;
    switch (r.kind) {
      case Kind::Key: {
        std::optional<nlohmann::json> msg;
        if (ctx.epoch) {
          msg = viewer_key_message(r.vk, r.ctrl, r.alt, r.shift, ctx.tools);
        } else if (r.vk == 'C' && r.ctrl && !r.alt && !r.shift) {
          msg = viewer_key_message(r.vk, true, false, false, ctx.tools);
        }
        if (msg) send_input(std::move(*msg), ctx);
        break;
      }
      case Kind::Char:
        if (ctx.epoch && typeable(r.ch)) send_input({{"type", "text"}, {"text", utf8_encode(r.ch)}}, ctx);
        break;
      default: {
        if (!ctx.epoch || pointer_armed_) break;
        if (r.kind == Kind::Wheel) {
          if (!ctx.tools) break;
          auto p = map_point(r.x, r.y);
          if (!p) break;
          pointer_.last_sent = p;
          pointer_.pending.reset();
          std::int64_t rest = r.delta;
          while (rest != 0) {
            const std::int64_t part = std::clamp<std::int64_t>(rest, -kWheelRecordLimit, kWheelRecordLimit);
            send_input({{"type", "wheel"}, {"x", p->x}, {"y", p->y}, {"delta", part}}, ctx);
            rest -= part;
          }
        } else if (r.kind == Kind::Move) {
          if (!ctx.tools || (ctx.console && pointer_.held == Pointer::Held::None)) break;
          pointer_.pending = map_point(r.x, r.y);
        } else if (r.kind == Kind::Down) {
          auto p = map_point(r.x, r.y);
          if (!p) break;
          release_pointer(ctx);
          const char* button = r.right ? "right" : "left";
          send_input({{"type", ctx.tools ? "down" : "click"}, {"button", button}, {"x", p->x}, {"y", p->y}}, ctx);
          if (ctx.tools) pointer_.held = r.right ? Pointer::Held::Right : Pointer::Held::Left;
          pointer_.last_sent = p;
        } else if (r.kind == Kind::Up) {
          const auto want = r.right ? Pointer::Held::Right : Pointer::Held::Left;
          if (pointer_.held != want) break;
          if (auto p = map_point(r.x, r.y)) {
            pointer_move(*p, ctx);
          } else if (pointer_.pending) {
            pointer_move(*pointer_.pending, ctx);
          }
          release_pointer(ctx);
        } else if (r.kind == Kind::Cancel) {
          release_pointer(ctx);
        }
      }
    }
  }
  if (pointer_.pending && (!pointer_.last_move || clock_.now() - *pointer_.last_move >= kPointerMoveGap)) {
    pointer_move(*pointer_.pending, ctx);
  }
}

Result<bool> ViewerRun::step() {
  presented_ = false;
  const ViewerWindowFacts facts = window_.facts();
  if (!facts.open || events_.is_closed()) return false;
  if (!follow_list()) return false;

  if (facts.minimised != minimised_) {
    minimised_ = facts.minimised;
    release_and_clear();
    decoder_->lose_picture();
    converted_ = false;
    if (!minimised_) present();
  }
  if (support_) {
    // The customer may stop sending pictures while nobody looks; only a host that reports a
    // quality mode understands the request.
    if (minimised_ != hidden_reported_ && list_ && list_->quality) {
      send_request({{"type", "viewer-visibility"}, {"hidden", minimised_}});
      hidden_reported_ = minimised_;
    }
    publish_toolbar();
    follow_base_title();
  }
  if (auto ok = take_frames(minimised_); !ok) return fail(ok.error());
  if (io_.frames.is_closed() && io_.frames.len() == 0 && !io_.first) return false;
  if (minimised_) {
    window_.input().clear();
    while (window_.take_command()) {
    }
    if (support_) support_->commands.clear();
    return true;
  }

  if (!presented_ && shown_flag_ && *shown_flag_ != show_flag()) present();

  if (auto ssrc = decoder_->key_frame_request_due()) (void)events_.try_send(CallEvent{ev::KeyFrameRequest{*ssrc}});

  bool command_handled = false;
  if (auto id = window_.take_command()) {
    handle_command(*id);
    command_handled = true;
  } else if (support_) {
    if (auto command = support_->commands.take()) {
      handle_support_command(*command);
      command_handled = true;
    }
  }
  if (support_) support_step();
  drain_input(command_handled);
  return true;
}

bool ViewerRun::may_wait() const {
  return !presented_ && pointer_.held == Pointer::Held::None && !pointer_.pending;
}

void ViewerRun::finish() {
  Drain ctx;
  ctx.epoch = epoch();
  release_pointer(ctx);
  window_.set_menus({});
  window_.input().clear();
  while (window_.take_command()) {
  }
}

Status viewer_run(ViewerWindow& window, std::string base_title, ViewerSessionIo io, Sender<CallEvent> events,
                  Clock& clock, LineSink lines, ViewerWakeup& wakeup, std::shared_ptr<ViewerSupportLink> support) {
  auto stats = io.stats ? io.stats : std::make_shared<VideoReceiveStats>();
  io.stats = stats;
  auto made = ViewerRun::create(window, std::move(base_title), std::move(io), std::move(events), clock, std::move(lines));
  if (!made) return fail(made.error());
  ViewerRun& run = **made;
  if (support) {
    support->commands.set_wake([&wakeup] { wakeup.notify(); });
    run.attach_support(support);
  }
  stats->set_waker([&wakeup](std::uint32_t) { wakeup.notify(); });
  struct Unhook {
    VideoReceiveStats& stats;
    ViewerRun& run;
    std::shared_ptr<ViewerSupportLink> support;
    ~Unhook() {
      if (support) {
        support->commands.set_wake(nullptr);
        support->commands.clear();
      }
      run.finish();
      stats.wake_token.store(0);
      stats.set_waker(nullptr);
    }
  } unhook{*stats, run, support};

  auto last_update = std::chrono::steady_clock::now();
  for (;;) {
    auto stepped = run.step();
    if (!stepped) return fail(stepped.error());
    if (!*stepped) return {};
    const bool minimised = window.facts().minimised;
    if (minimised || (run.may_wait() && !run.frames_waiting())) {
      // Publish the wake slot before looking at the queue: a frame queued after the look still
      // ends the wait.
      stats->wake_token.store(kWakeToken);
      if (!run.frames_waiting()) wakeup.wait_for(minimised ? std::chrono::nanoseconds(kMinimisedWait) : std::chrono::nanoseconds(kIdleWait));
      stats->wake_token.store(0);
    }
    // The update-rate limiter: at most one iteration per 16,666,668 ns.
    const auto due = last_update + kUpdateInterval;
    if (std::chrono::steady_clock::now() < due) std::this_thread::sleep_until(due);
    last_update = std::chrono::steady_clock::now();
  }
}

}  // namespace tir
