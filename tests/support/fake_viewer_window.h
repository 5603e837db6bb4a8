// A framebuffer window for viewer tests: records titles, pictures and menus; tests set its facts
// and push input records and menu choices as the GUI thread would.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/viewer_window.h"

namespace tir::testing {

class FakeViewerWindow : public ViewerWindow {
 public:
  struct Shown {
    std::uint32_t width = 0, height = 0;
    std::uint32_t centre = 0;  // the pixel in the middle
  };

  void open(std::string title, std::uint32_t w, std::uint32_t h) override {
    std::lock_guard lock(mu);
    ++opens;
    titles.push_back(std::move(title));
    window_facts.client_width = w;
    window_facts.client_height = h;
  }
  void close() override {
    std::lock_guard lock(mu);
    closed = true;
  }
  // The agent closes the window.
  void user_close() {
    {
      std::lock_guard lock(mu);
      window_facts.open = false;
    }
    queue.push(ViewerInputRecord::cancel());
  }
  ViewerWindowFacts facts() const override {
    std::lock_guard lock(mu);
    return window_facts;
  }
  void set_title(std::string title) override {
    std::lock_guard lock(mu);
    titles.push_back(std::move(title));
  }
  void show_picture(std::uint32_t w, std::uint32_t h, std::span<const std::uint32_t> pixels) override {
    std::lock_guard lock(mu);
    shown.push_back({w, h, pixels[std::size_t{h / 2} * w + w / 2]});
  }
  void set_menus(std::vector<ViewerMenu> m) override {
    std::lock_guard lock(mu);
    menus = std::move(m);
  }
  std::optional<int> take_command() override {
    std::lock_guard lock(mu);
    if (commands.empty()) return std::nullopt;
    int id = commands.front();
    commands.pop_front();
    return id;
  }
  ViewerInputQueue& input() override { return queue; }
  void set_wake(std::function<void()> wake) override { queue.set_wake(std::move(wake)); }

  void choose(int id) {
    std::lock_guard lock(mu);
    if (commands.size() < kViewerCommandLimit) commands.push_back(id);
  }
  std::string title() const {
    std::lock_guard lock(mu);
    return titles.empty() ? std::string() : titles.back();
  }

  mutable std::mutex mu;
  ViewerWindowFacts window_facts{.open = true, .minimised = false, .active = true, .client_width = 320,
                                 .client_height = 180};
  std::vector<std::string> titles;
  std::vector<Shown> shown;
  std::vector<ViewerMenu> menus;
  std::deque<int> commands;
  ViewerInputQueue queue;
  int opens = 0;
  bool closed = false;
};

}  // namespace tir::testing
