// The installed host's icon in the notification area: its tooltip tells the state of waiting
// and of the session, its balloon announces agents, its menu opens the window, stops the
// connection or ends the host. Without a notification area the window is shown instead.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tir {

class MainWindow;

inline constexpr std::string_view kTrayTooltipPrefix = "Tirnavelo 호스트 · ";
inline constexpr std::string_view kTrayBalloonTitle = "Tirnavelo 원격 지원";
inline constexpr std::size_t kTrayTooltipUnits = 127;
inline constexpr std::size_t kTrayTitleUnits = 63;
inline constexpr std::size_t kTrayBalloonUnits = 255;

inline constexpr int kTrayItemOpen = 1;
inline constexpr int kTrayItemStop = 2;
inline constexpr int kTrayItemQuit = 3;

// The longest prefix of a UTF-8 text that takes at most `units` UTF-16 units, cut at a code
// point boundary (never inside a surrogate pair). Invalid bytes count as U+FFFD.
std::string cut_utf16_units(std::string_view utf8, std::size_t units);

// The notification area as the tray icon uses it (Qt's system tray; tests give a fake).
class TrayBackend {
 public:
  virtual ~TrayBackend() = default;
  // A notification area exists (on X11: a tray manager owns the system-tray selection).
  virtual bool available() = 0;
  virtual void show_icon(const std::string& tooltip) = 0;
  virtual void set_tooltip(const std::string& tooltip) = 0;
  virtual void show_balloon(const std::string& title, const std::string& text) = 0;
  virtual void remove() = 0;
};

class Tray {
 public:
  struct MenuItem {
    int id = 0;  // 0: a separator
    std::string text;
    friend bool operator==(const MenuItem&, const MenuItem&) = default;
  };

  Tray(MainWindow& window, std::unique_ptr<TrayBackend> backend, std::string tip);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Adds the icon with the current tip; `added` tells whether a notification area took it.
  void add();
  bool added() const { return added_; }
  const std::string& tip() const { return tip_; }
  // A new tip; the same tip again changes nothing (no balloon either).
  void update(const std::string& tip, bool balloon);

  // Whether a session runs (waiting or connected), and how to stop it: the session logic's.
  std::function<bool()> session_running;
  std::function<void()> stop_session;

  // The menu as it is built at each opening.
  std::vector<MenuItem> menu_items() const;
  // A menu choice (0: none).
  void choose(int id);
  // A double click on the icon.
  void double_clicked();
  // The notification area went away (show the window) or a new one appeared (add the icon again
  // with the current tip; show the window when that fails).
  void area_changed(bool present);

  static std::string tooltip_for(std::string_view tip);

 private:
  MainWindow& window_;
  std::unique_ptr<TrayBackend> backend_;
  std::string tip_;
  bool added_ = false;
};

// Qt's system tray for the window: the icon, the menu built at each opening, and a watch of the
// notification area that reports its loss or return to the tray.
std::unique_ptr<TrayBackend> qt_tray_backend(MainWindow& window, std::function<Tray*()> tray);

}  // namespace tir
