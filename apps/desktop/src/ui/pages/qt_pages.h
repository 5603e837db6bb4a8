// The pages' ports on Qt: placement, marks, the drop-down, scroll bar and history list over the
// window's controls; dialogs and boxes opened with open() and answered through callbacks; single-
// shot timers. The history list is a QTableView over a model, so only the rows Qt paints are
// formatted.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QAbstractTableModel>
#include <QPointer>
#include <QTableView>
#include <QTimer>

#include "ui/pages/page_ports.h"

namespace tir {

class UiControls;
class UiWindowLook;

// The history rows as a table model; texts are made into QStrings only when Qt asks for them.
class HistoryTableModel final : public QAbstractTableModel {
 public:
  explicit HistoryTableModel(QObject* parent = nullptr);
  void set_rows(std::vector<HistoryRow> rows);
  const std::vector<HistoryRow>& rows() const { return rows_; }
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  // How many cells were formatted (for the benchmark).
  std::uint64_t formatted() const { return formatted_; }

 private:
  std::vector<HistoryRow> rows_;
  mutable std::uint64_t formatted_ = 0;
};

// The history list of page 5: one selected row, whole-row selection, plain text.
class HistoryTable final : public QTableView {
 public:
  explicit HistoryTable(QWidget* parent);
  HistoryTableModel& rows() { return *model_; }
  // Called when the user changes the selected row.
  std::function<void()> on_selection_changed;

 private:
  HistoryTableModel* model_;
};

class QtPageWidgets final : public PageWidgets {
 public:
  // `history` replaces the table's list control 186 at its rectangle.
  QtPageWidgets(UiControls& controls, const UiWindowLook& look);
  void place(int id, std::optional<UiRect> rect, int font) override;
  void set_mark(int id, bool selected) override;
  void invalidate() override;
  void set_lines(int id, const std::vector<std::string>& lines, int chosen) override;
  void set_scroll(int id, int maximum, int page, int position) override;
  void set_history_rows(std::vector<HistoryRow> rows, int selected) override;
  int history_selected() const override;
  bool is_shown(int id) const override;
  HistoryTable* history_table() const { return history_; }
  UiControls& controls() const { return controls_; }

 private:
  UiControls& controls_;
  const UiWindowLook& look_;
  QPointer<HistoryTable> history_;
};

class QtPageDialogs final : public PageDialogs {
 public:
  // `viewer` gives the viewer window while one is open (null otherwise).
  QtPageDialogs(QWidget* main_window, std::function<QWidget*()> viewer);
  void pick(File kind, bool on_viewer, std::string title, std::string proposed_name,
            std::function<void(PickResult)> done) override;
  void ask(bool on_viewer, std::string caption, std::string text, std::function<void(bool yes)> done) override;
  void error_box(std::string text) override;

 private:
  QWidget* owner(bool on_viewer) const;
  QPointer<QWidget> main_;
  std::function<QWidget*()> viewer_;
  QPointer<QWidget> file_dialog_;
};

class QtPageTimers final : public PageTimers {
 public:
  void start(int timer, std::uint64_t ms, std::function<void()> fire) override;
  void stop(int timer) override;

 private:
  std::map<int, std::unique_ptr<QTimer>> timers_;
};

}  // namespace tir
