#include "app/desktop_worker.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <variant>

#include "base/select.h"
#include "base/utf8.h"
#include "console/desktop_pipe.h"
#include "platform/monitor_list.h"
#include "platform/pointer_release.h"

namespace tir {

namespace {

constexpr std::string_view kPictureGuardCondition =
    "width and height at most 3840, product at most 3840 × 2160, buffer length equal to the product";

// The input types the worker applies; "up" is handled apart, everything else is ignored.
bool applied_type(std::string_view type) {
  static constexpr std::array<std::string_view, 7> kTypes = {"key", "text", "down", "drag", "chord", "click", "wheel"};
  return std::ranges::find(kTypes, type) != kTypes.end();
}

// A "text" action types exactly one character that is not a control character.
bool single_printable_character(const nlohmann::json& action) {
  auto it = action.find("text");
  if (it == action.end() || !it->is_string()) return false;
  const auto& text = it->get_ref<const std::string&>();
  const Utf8Char c = utf8_decode(text);
  if (c.size == 0 || c.size != text.size()) return false;
  return !(c.code_point < 32 || (c.code_point >= 127 && c.code_point <= 159));
}

class Worker {
 public:
  Worker(LocalPipe& pipe, WorkerPlatform platform) : pipe_(pipe), p_(std::move(platform)) {}

  Task<Status> serve() {
    for (;;) {
      auto request = co_await with_timeout(*p_.clock, kWorkerRequestLimit, desktop_read_request(pipe_));
      if (!request) co_return fail(std::string(kPipeTimeoutText));
      if (!*request) co_return fail(std::move(request->error()));
      if (auto ok = co_await answer(**request); !ok) co_return ok;
    }
  }

  ~Worker() {
    if (p_.input) p_.input->release_held_button();
  }

 private:
  Task<Status> answer(const desktop::Request& request) {
    const bool moved = attach_input_desktop(desktop_);
    auto listed = p_.monitors();
    if (!listed) co_return fail(std::move(listed.error()));
    auto primary = std::ranges::find_if(*listed, [](const Monitor& m) { return m.primary; });
    if (primary == listed->end()) co_return fail(std::string(kNoPrimaryMonitorText));
    if (moved || !monitor_ || !(*monitor_ == *primary)) {
      if (generation_ == std::numeric_limits<std::uint64_t>::max()) co_return fail(std::string(kGenerationExhaustedText));
      ++generation_;
      p_.input->release_held_button();
      monitor_ = *primary;
    }
    const auto [width, height] = worker_picture_size(monitor_->width, monitor_->height);
    desktop::Reply reply{width, height, generation_, 0};

    if (const auto* input = std::get_if<desktop::Input>(&request)) {
      apply(*input);
      co_return co_await desktop_write_reply(pipe_, reply);
    }
    auto pixels = capture(width, height);
    if (!pixels) co_return fail(std::move(pixels.error()));
    reply.pixels = width * height;
    if (auto ok = co_await desktop_write_reply(pipe_, reply); !ok) co_return ok;
    const auto bytes = std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(pixels->data()),
                                                      pixels->size() * 4);
    auto written = co_await with_timeout(*p_.clock, kWorkerPixelWriteLimit, pipe_.write_all(bytes));
    if (!written) co_return fail(std::string(kPipeTimeoutText));
    co_return *written;
  }

  void apply(const desktop::Input& input) {
    const nlohmann::json& action = input.action;
    if (!action.is_object()) return;
    auto type_it = action.find("type");
    if (type_it == action.end() || !type_it->is_string()) return;
    const auto& type = type_it->get_ref<const std::string&>();
    if (type == "up") {
      p_.input->release_held_button();
      return;
    }
    if (input.generation != generation_ || !applied_type(type)) return;
    if (type == "text" && !single_printable_character(action)) return;
    if (auto event = parse_input_event(action)) (void)p_.input->apply(*event, *monitor_);
  }

  Result<std::span<const std::uint32_t>> capture(std::uint32_t width, std::uint32_t height) {
    if (width > 3840 || height > 3840 || std::uint64_t{width} * height > 3840u * 2160u)
      return fail(Error::condition_failed(kPictureGuardCondition));
    if (!p_.capture->monitor_unchanged(*monitor_)) return fail(std::string(kMonitorChangedText));
    if (!surface_ || surface_->width() != width || surface_->height() != height) {
      surface_.reset();
      auto made = p_.capture->create_surface(width, height);
      if (!made) return fail(std::move(made.error()));
      surface_ = std::move(*made);
    }
    if (auto ok = surface_->grab(*monitor_); !ok) return fail(std::move(ok.error()));
    const auto pixels = surface_->pixels();
    if (pixels.size() != std::size_t{width} * height) return fail(Error::condition_failed(kPictureGuardCondition));
    if (attach_input_desktop(desktop_)) return fail(std::string(kDesktopSwitchedText));
    return pixels;
  }

  LocalPipe& pipe_;
  WorkerPlatform p_;
  WorkerDesktop desktop_;
  std::uint64_t generation_ = 0;
  std::optional<Monitor> monitor_;
  std::unique_ptr<CaptureSurface> surface_;
};

}  // namespace

std::pair<std::uint32_t, std::uint32_t> worker_picture_size(std::int32_t w, std::int32_t h) {
  const double dw = std::max(w, 1);
  const double dh = std::max(h, 1);
  double scale = std::min(1080.0 / dh, 1920.0 / dw);
  if (scale >= 1.0) scale = 1.0;
  const auto side = [scale](double v) {
    auto n = static_cast<std::uint32_t>(std::floor(v * scale));
    n -= n % 2;
    return std::max<std::uint32_t>(n, 2);
  };
  return {side(dw), side(dh)};
}

bool attach_input_desktop(WorkerDesktop& desktop) {
  const bool moved = !desktop.attached;
  desktop.attached = true;
  return moved;
}

Task<Status> serve_desktop_worker(LocalPipe& pipe, WorkerPlatform platform) {
  Status result;
  {
    Worker worker(pipe, std::move(platform));
    result = co_await worker.serve();
  }
  pipe.close();
  co_return result;
}

Status run_desktop_worker(Runtime& runtime, const std::string& pipe_name) {
  auto body = [&pipe_name]() -> Task<Status> {
    auto ex = co_await asio::this_coro::executor;
    auto pipe = open_local_pipe(ex, pipe_name);
    if (!pipe) co_return fail(std::move(pipe.error().error));
    if (auto ok = verify_pipe_peer_is_service(*pipe, kDesktopServiceUnitName); !ok) co_return ok;
    // A worker killed during a drag leaves its button pressed on the display.
    if (auto ok = release_pressed_pointer_buttons(); !ok) co_return ok;
    WorkerPlatform platform;
    platform.clock = &SystemClock::instance();
    platform.monitors = x11_monitor_lister();
    platform.capture = x11_screen_capture();
    platform.input = x11_input_injector();
    auto served = co_await serve_desktop_worker(*pipe, std::move(platform));
    pipe->close();
    co_return served;
  };
  return runtime.block_on(body());
}

}  // namespace tir
