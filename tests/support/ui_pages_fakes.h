// Fakes for the main window's pages: recorded placement, marks, drop-down lines, scroll bar and
// history rows; dialogs that wait for the test to answer; timers the test fires by hand.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/pages/page_ports.h"

namespace tir::test {

class FakePageWidgets final : public PageWidgets {
 public:
  void place(int id, std::optional<UiRect> rect, int font) override { placed[id] = {rect, font}; }
  void set_mark(int id, bool selected) override { marks[id] = selected; }
  void invalidate() override { ++invalidated; }
  void set_lines(int id, const std::vector<std::string>& l, int chosen) override {
    lines[id] = l;
    chosen_line[id] = chosen;
  }
  void set_scroll(int id, int maximum, int page, int position) override {
    scroll[id] = {maximum, page, position};
  }
  void set_history_rows(std::vector<HistoryRow> rows, int selected) override {
    history = std::move(rows);
    history_row = selected;
    ++history_fills;
  }
  int history_selected() const override { return history_row; }
  bool is_shown(int id) const override {
    auto it = shown.find(id);
    return it != shown.end() && it->second;
  }

  struct Scroll {
    int maximum, page, position;
  };
  std::map<int, std::pair<std::optional<UiRect>, int>> placed;
  std::map<int, bool> marks;
  std::map<int, bool> shown;
  int invalidated = 0;
  std::map<int, std::vector<std::string>> lines;
  std::map<int, int> chosen_line;
  std::map<int, Scroll> scroll;
  std::vector<HistoryRow> history;
  int history_row = -1;
  int history_fills = 0;
};

class FakePageDialogs final : public PageDialogs {
 public:
  struct Pick {
    File kind;
    bool on_viewer;
    std::string title;
    std::string proposed;
    std::function<void(PickResult)> done;
  };
  struct Ask {
    bool on_viewer;
    std::string caption;
    std::string text;
    std::function<void(bool)> done;
  };
  void pick(File kind, bool on_viewer, std::string title, std::string proposed,
            std::function<void(PickResult)> done) override {
    picks.push_back({kind, on_viewer, std::move(title), std::move(proposed), std::move(done)});
  }
  void ask(bool on_viewer, std::string caption, std::string text, std::function<void(bool)> done) override {
    asks.push_back({on_viewer, std::move(caption), std::move(text), std::move(done)});
  }
  void error_box(std::string text) override { boxes.push_back(std::move(text)); }

  // Answers the oldest open file dialog with `paths` (none: cancelled).
  void choose(std::optional<std::vector<std::string>> paths) {
    auto p = std::move(picks.front());
    picks.erase(picks.begin());
    p.done(std::move(paths));
  }
  void answer(bool yes) {
    auto a = std::move(asks.front());
    asks.erase(asks.begin());
    a.done(yes);
  }

  std::vector<Pick> picks;
  std::vector<Ask> asks;
  std::vector<std::string> boxes;
};

class FakePageTimers final : public PageTimers {
 public:
  void start(int timer, std::uint64_t ms, std::function<void()> fire) override {
    running[timer] = {ms, std::move(fire)};
    ++starts[timer];
  }
  void stop(int timer) override { running.erase(timer); }
  bool is_running(int timer) const { return running.count(timer) != 0; }
  std::uint64_t interval(int timer) const { return running.at(timer).first; }
  // Fires a running timer (single-shot: it stops first).
  void fire(int timer) {
    auto f = std::move(running.at(timer).second);
    running.erase(timer);
    f();
  }
  std::map<int, std::pair<std::uint64_t, std::function<void()>>> running;
  std::map<int, int> starts;
};

}  // namespace tir::test
