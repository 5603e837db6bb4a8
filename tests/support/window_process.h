// The main window as a process of its own on a private Xvfb, for the window tests: its
// environment (profile, runtime folder, server, loopback ICE, the test build's state record), the
// records it writes (TIR_TEST_UI_STATE and the viewer's ".viewer" beside it) and XTest clicks and
// typing on the controls where those records place them.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "integration/processes.h"
#include "support/x11_client.h"
#include "support/xvfb.h"

namespace tir::testing {

class WindowProcess {
 public:
  using json = nlohmann::json;
  using Env = std::map<std::string, std::string>;

  // `dir`: the window's own folder (its record, and by default its home); `env` adds to or
  // replaces the environment made here (profile folders, say).
  WindowProcess(const std::filesystem::path& dir, const std::string& server, std::vector<std::string> args,
                const Env& env = {})
      : dir_(dir), xvfb_(std::make_unique<Xvfb>("1600x1000x24")), x_(xvfb_->display()) {
    namespace fs = std::filesystem;
    fs::create_directories(dir_ / "runtime");
    ::chmod((dir_ / "runtime").c_str(), 0700);
    state_file_ = dir_ / "state.json";
    Env all{{"DISPLAY", xvfb_->display()},
            {"QT_QPA_PLATFORM", "xcb"},
            {"TIR_SERVER", server},
            {"TIR_ICE_LOOPBACK_ONLY", "1"},
            {"TIR_PROFILE_DIR", (dir_ / "profile").string()},
            {"XDG_CONFIG_HOME", (dir_ / "config").string()},
            {"XDG_DATA_HOME", (dir_ / "data").string()},
            {"HOME", dir_.string()},
            {"XDG_RUNTIME_DIR", (dir_ / "runtime").string()},
            {"TIR_TEST_UI_STATE", state_file_.string()}};
    for (const auto& [k, v] : env) all[k] = v;
    child_ = std::make_unique<test::Child>(test::bin("apps/desktop/tirnavelo"), std::move(args), all);
  }

  json state() const { return read(state_file_); }
  json viewer_state() const { return read(state_file_.string() + ".viewer"); }

  // Waits until `pred` holds for the window's record.
  bool wait(const std::function<bool(const json&)>& pred, std::chrono::seconds limit = std::chrono::seconds(90)) const {
    return wait_on([this] { return state(); }, pred, limit);
  }
  // Waits until `pred` holds for the viewer's record.
  bool wait_viewer(const std::function<bool(const json&)>& pred,
                   std::chrono::seconds limit = std::chrono::seconds(90)) const {
    return wait_on([this] { return viewer_state(); }, pred, limit);
  }

  static json control(const json& s, int id) {
    if (s.is_object() && s.contains("controls"))
      for (const json& c : s["controls"])
        if (c.value("id", 0) == id) return c;
    return json::object();
  }
  // A control of the viewer's record: text, shown, enabled and its rectangle on the canvas.
  static json viewer_control(const json& v, int id) {
    if (v.is_object() && v.contains("controls")) return v["controls"].value(std::to_string(id), json::object());
    return json::object();
  }
  static json session(const json& s) { return s.is_object() ? s.value("session", json::object()) : json::object(); }
  static json parties(const json& s) { return session(s).value("participants", json::array()); }

  // The program's main window (viewable).
  std::optional<Window> main_window() const {
    for (Window w : x_.top_level_windows())
      if (x_.wm_class(w) == "Tirnavelo.Main") return w;
    return std::nullopt;
  }

  // A left click in the middle of the main window's control `id` once it is shown and enabled.
  ::testing::AssertionResult click(int id) const {
    json c;
    if (!wait([&](const json& s) {
          c = control(s, id);
          return c.value("visible", false) && c.value("enabled", false);
        }, std::chrono::seconds(60)))
      return ::testing::AssertionFailure() << "control " << id << " is not shown and enabled: " << state().dump();
    std::optional<Window> w;
    for (int i = 0; i < 400 && !(w = main_window()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!w) return ::testing::AssertionFailure() << "no main window on " << xvfb_->display();
    x_.focus(*w);
    const auto r = x_.rect(*w);
    x_.click(r.x + c.value("x", 0) + c.value("w", 0) / 2, r.y + c.value("y", 0) + c.value("h", 0) / 2);
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult type_into(int id, const std::u32string& text) const {
    auto clicked = click(id);
    if (!clicked) return clicked;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    x_.type(text);
    return ::testing::AssertionSuccess();
  }

  // A left click in the middle of the viewer's control `id` once it is shown, enabled and has
  // stayed in place for a while (the panel and toolbar slide); the viewer window gets the focus
  // first.
  ::testing::AssertionResult click_viewer(int id) const {
    json v, c, last;
    auto since = std::chrono::steady_clock::now();
    if (!wait_viewer([&](const json& s) {
          v = s;
          c = viewer_control(s, id);
          const json place = {s.value("canvas", json()), c.value("rect", json())};
          const auto now = std::chrono::steady_clock::now();
          if (place != last) {
            last = place;
            since = now;
          }
          return s.value("open", false) && c.value("shown", false) && c.value("enabled", false) &&
                 now - since >= std::chrono::milliseconds(300);
        }, std::chrono::seconds(60)))
      return ::testing::AssertionFailure() << "viewer control " << id << " is not shown and enabled: "
                                           << viewer_state().dump();
    if (auto w = x_.find_window([&](const std::string& t) { return t == v.value("title", std::string()); }))
      x_.focus(*w);
    const int x = v["canvas"][0], y = v["canvas"][1];
    x_.click(x + c["rect"][0].get<int>() + c["rect"][2].get<int>() / 2,
             y + c["rect"][1].get<int>() + c["rect"][3].get<int>() / 2);
    return ::testing::AssertionSuccess();
  }

  // Waits for a top-level window titled `title` and gives it the focus.
  std::optional<Window> focus_window(const std::string& title,
                                     std::chrono::seconds limit = std::chrono::seconds(60)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (auto w = x_.find_window([&](const std::string& t) { return t == title; })) {
        x_.focus(*w);
        return w;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

  const X11Client& x() const { return x_; }
  test::Child& child() { return *child_; }
  // The records without their control lists, and what the program printed.
  std::string diagnostics() const {
    json s = state();
    s.erase("controls");
    json v = viewer_state();
    v.erase("controls");
    std::string titles;
    for (Window w : x_.top_level_windows()) titles += " \"" + x_.title(w) + "\"";
    return "record: " + s.dump() + "\nviewer: " + v.dump() + "\nwindows:" + titles + "\nstderr: " + child_->err.text() +
           "\nstdout: " + child_->out.text();
  }

 private:
  static json read(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    auto j = json::parse(text.str(), nullptr, false);
    return j.is_object() ? j : json::object();
  }
  static bool wait_on(const std::function<json()>& get, const std::function<bool(const json&)>& pred,
                      std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (pred(get())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pred(get());
  }

  std::filesystem::path dir_;
  std::unique_ptr<Xvfb> xvfb_;
  X11Client x_;
  std::filesystem::path state_file_;
  std::unique_ptr<test::Child> child_;
};

}  // namespace tir::testing
