// A main window's session logic with the real pages over fakes: the view, the driver, the job
// queue run by hand, the manual clock, and the pages' own ports.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/ui_logic_fakes.h"
#include "support/ui_pages_fakes.h"
#include "ui/logic/window_logic.h"
#include "ui/pages/pages.h"

namespace tir::test {

inline const std::string kPagesServer = "ws://127.0.0.1:8080";

inline Login pages_login(std::uint64_t expires) {
  Login l;
  l.token = SecretString::take(*std::make_unique<std::string>(std::string(64, 'a')));
  l.name = "상담원";
  l.email = "a@b.c";
  l.expires = expires;
  return l;
}

struct PagesWindow {
  ManualClock clock{1'000'000};
  FakeWindowView view;
  FakeWindowDriver driver;
  ManualWindowJobs jobs;
  FakePageWidgets widgets;
  FakePageDialogs dialogs;
  FakePageTimers timers;
  std::unique_ptr<PageProfile> profile;
  std::unique_ptr<Pages> pages;
  std::unique_ptr<WindowLogic> w;

  // `profile` null: the real profile steps (a test sets TIR_PROFILE_DIR).
  explicit PagesWindow(std::unique_ptr<PageProfile> given = nullptr, bool signed_in = true, bool tray = false) {
    profile = given ? std::move(given) : std::make_unique<RealPageProfile>();
    if (signed_in) driver.login = pages_login(2'000'000'000'000);
    driver.login_expires = 2'000'000'000'000;
    pages = std::make_unique<Pages>(PagesPorts{view, widgets, dialogs, timers, jobs, *profile});
    w = std::make_unique<WindowLogic>(WindowSetup{tray, kPagesServer, &clock}, view, driver, jobs, *pages);
    pages->attach(*w);
    w->open(page::kWaiting, false);
    jobs.run_all();
  }
  ~PagesWindow() {
    w.reset();
    pages.reset();
  }
  SessionStart& wait_as_customer() {
    (void)w->start_session(true);
    jobs.run_all();
    return driver.sessions.back();
  }
  SessionStart& connect_as_agent(std::string target = "12345678") {
    view.set_text(wid::kConnectTarget, target);
    (void)w->start_session(false);
    jobs.run_all();
    return driver.sessions.back();
  }
  void publish(SessionView v) {
    driver.sessions.back().view.send(std::move(v));
    w->poll();
  }
  void click(int id) { w->command(id); }
  // The user picks line `line` of the participants drop-down.
  void choose_participant(int line) {
    view.selected = line;
    w->command(wid::kParticipants, UiNotify::SelectionChanged);
  }
  // Everything on the session's queue: text commands, and file requests as the events themselves.
  struct Sent {
    std::vector<std::string> commands;
    std::vector<ev::FileRequest> files;
  };
  Sent drain() {
    Sent out;
    auto& s = driver.sessions.back();
    for (;;) {
      auto e = s.command_rx.try_recv();
      if (!e) break;
      if (auto* c = std::get_if<ev::Command>(&*e)) out.commands.push_back(c->line);
      if (auto* f = std::get_if<ev::FileRequest>(&*e)) out.files.push_back(std::move(*f));
    }
    return out;
  }
};

}  // namespace tir::test
