#include "ui/pages/qt_pages.h"

#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>

#include "platform/linux/message_box_qt.h"
#include "ui/control_factory.h"
#include "ui/control_table.h"
#include "ui/dialogs.h"
#include "ui/logic/window_view.h"
#include "ui/look.h"
#include "ui/widgets/list_view.h"

namespace tir {

namespace {

QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

std::string u(const QString& s) {
  const QByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// Keeps a child covering its parent whenever the parent is resized.
class CoverParent final : public QObject {
 public:
  CoverParent(QWidget* parent, QWidget* child) : QObject(child), child_(child) { parent->installEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Resize) {
      auto* w = static_cast<QWidget*>(watched);
      if (child_) child_->setGeometry(0, 0, w->width(), w->height());
    }
    return false;
  }

 private:
  QPointer<QWidget> child_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// History table

HistoryTableModel::HistoryTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void HistoryTableModel::set_rows(std::vector<HistoryRow> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

int HistoryTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int HistoryTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(ui_history_columns().size());
}

QVariant HistoryTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= rows_.size()) return {};
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  const HistoryRow& r = rows_[static_cast<std::size_t>(index.row())];
  const std::string* cell = nullptr;
  switch (index.column()) {
    case 0: cell = &r.time; break;
    case 1: cell = &r.pc; break;
    case 2: cell = &r.agent; break;
    case 3: cell = &r.event; break;
    default: return {};
  }
  ++formatted_;
  const QString text = q(*cell);
  // Tips are never read as markup.
  return role == Qt::ToolTipRole ? QVariant(UiListView::plain_tip(text)) : QVariant(text);
}

QVariant HistoryTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  const auto columns = ui_history_columns();
  if (section < 0 || static_cast<std::size_t>(section) >= columns.size()) return {};
  return q(columns[static_cast<std::size_t>(section)]);
}

HistoryTable::HistoryTable(QWidget* parent) : QTableView(parent), model_(new HistoryTableModel(this)) {
  setModel(model_);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setTextElideMode(Qt::ElideRight);
  setWordWrap(false);
  setShowGrid(false);
  setFocusPolicy(Qt::StrongFocus);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setSectionsMovable(false);
  horizontalHeader()->setStretchLastSection(true);
  connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
    if (on_selection_changed) on_selection_changed();
  });
}

// ---------------------------------------------------------------------------------------------
// Widgets

QtPageWidgets::QtPageWidgets(UiControls& controls, const UiWindowLook& look) : controls_(controls), look_(look) {
  // The history list is a table over a model laid over the table's list control, which keeps the
  // id, the page and the place; focus passes on to the table.
  if (QWidget* list = controls_.widget(wid::kHistoryList)) {
    history_ = new HistoryTable(list);
    history_->setFont(list->font());
    history_->setGeometry(0, 0, list->width(), list->height());
    new CoverParent(list, history_);
    list->setFocusProxy(history_);
    history_->show();
  }
}

void QtPageWidgets::place(int id, std::optional<UiRect> rect, int font) {
  const auto* rec = ui_find_control(id);
  if (!rec) return;
  const int dpi = look_.dpi();
  if (!rect) {
    controls_.move(id, ui_record_rect(*rec, dpi));
    controls_.set_font(id, rec->font);
    return;
  }
  const UiRect r{ui_scale(rect->x + kSidebarWidth, dpi), ui_scale(rect->y, dpi), ui_scale(rect->w, dpi),
                 ui_scale(rect->h, dpi)};
  controls_.move(id, r);
  controls_.set_font(id, font);
}

void QtPageWidgets::set_mark(int id, bool selected) { controls_.set_user_data(id, selected ? 1 : 0); }

void QtPageWidgets::invalidate() {
  if (QWidget* w = look_.window()) w->update();
}

void QtPageWidgets::set_lines(int id, const std::vector<std::string>& lines, int chosen) {
  QComboBox* c = controls_.drop_down(id);
  if (!c) return;
  bool same = c->count() == static_cast<int>(lines.size());
  for (int i = 0; same && i < c->count(); ++i) same = u(c->itemText(i)) == lines[static_cast<std::size_t>(i)];
  const QSignalBlocker quiet(c);
  if (!same) {
    c->clear();
    for (const auto& line : lines) c->addItem(q(line));
  }
  if (c->currentIndex() != chosen) c->setCurrentIndex(chosen);
}

void QtPageWidgets::set_scroll(int id, int maximum, int page, int position) {
  QScrollBar* s = controls_.scroll_bar(id);
  if (!s) return;
  const QSignalBlocker quiet(s);
  // Qt's range excludes the page: the last position shows the last page.
  const int top = std::max(0, maximum - page + 1);
  if (s->minimum() != 0 || s->maximum() != top) s->setRange(0, top);
  if (s->pageStep() != page) s->setPageStep(page);
  if (s->value() != position) s->setValue(position);
}

void QtPageWidgets::set_history_rows(std::vector<HistoryRow> rows, int selected) {
  if (!history_) return;
  history_->setUpdatesEnabled(false);
  {
    const QSignalBlocker quiet(history_->selectionModel());
    history_->rows().set_rows(std::move(rows));
    if (selected >= 0 && selected < history_->rows().rowCount()) {
      const QModelIndex index = history_->rows().index(selected, 0);
      history_->selectionModel()->setCurrentIndex(
          index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      history_->scrollTo(index);
    }
  }
  history_->setUpdatesEnabled(true);
  history_->viewport()->update();
}

int QtPageWidgets::history_selected() const {
  if (!history_) return -1;
  const auto rows = history_->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.front().row();
}

bool QtPageWidgets::is_shown(int id) const { return controls_.is_shown(id); }

// ---------------------------------------------------------------------------------------------
// Dialogs

QtPageDialogs::QtPageDialogs(QWidget* main_window, std::function<QWidget*()> viewer)
    : main_(main_window), viewer_(std::move(viewer)) {}

QWidget* QtPageDialogs::owner(bool on_viewer) const {
  if (on_viewer && viewer_) {
    if (QWidget* v = viewer_()) return v;
  }
  return main_;
}

void QtPageDialogs::pick(File kind, bool on_viewer, std::string title, std::string proposed_name,
                         std::function<void(PickResult)> done) {
  if (file_dialog_) {
    // One file dialog at a time: the open one comes forward, the new request counts as cancelled.
    file_dialog_->raise();
    file_dialog_->activateWindow();
    done(std::optional<std::vector<std::string>>());
    return;
  }
  auto* d = new QFileDialog(owner(on_viewer), q(title));
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->setWindowModality(Qt::WindowModal);
  d->setOption(QFileDialog::DontUseNativeDialog, true);
  switch (kind) {
    case File::OpenMany:
      d->setFileMode(QFileDialog::ExistingFiles);
      d->setAcceptMode(QFileDialog::AcceptOpen);
      break;
    case File::Save:
      d->setFileMode(QFileDialog::AnyFile);
      d->setAcceptMode(QFileDialog::AcceptSave);
      // Received files never replace a file; the dialog asks nothing.
      d->setOption(QFileDialog::DontConfirmOverwrite, true);
      if (!proposed_name.empty()) d->selectFile(q(proposed_name));
      break;
    case File::Folder:
      d->setFileMode(QFileDialog::Directory);
      d->setOption(QFileDialog::ShowDirsOnly, true);
      d->setAcceptMode(QFileDialog::AcceptOpen);
      break;
  }
  file_dialog_ = d;
  QObject::connect(d, &QDialog::finished, d, [d, kind, done = std::move(done)](int result) {
    if (result != QDialog::Accepted) return done(std::optional<std::vector<std::string>>());
    std::vector<std::string> paths;
    for (const QString& f : d->selectedFiles()) paths.push_back(u(f));
    if (paths.empty()) return done(fail(std::string(kNoChosenPathText)));
    if (kind == File::Folder && !QFileInfo(q(paths.front())).isDir()) return done(fail(std::string(kNotAFolderText)));
    done(std::optional<std::vector<std::string>>(std::move(paths)));
  });
  d->open();
}

void QtPageDialogs::ask(bool on_viewer, std::string caption, std::string text, std::function<void(bool)> done) {
  auto* box = new QMessageBox(QMessageBox::Question, q(caption), q(text), QMessageBox::Yes | QMessageBox::No,
                              owner(on_viewer));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setDefaultButton(QMessageBox::No);
  set_korean_buttons(*box);
  QObject::connect(box, &QDialog::finished, box, [box, done = std::move(done)](int) {
    done(box->clickedButton() == box->button(QMessageBox::Yes));
  });
  box->open();
}

void QtPageDialogs::error_box(std::string text) {
  auto* box = new QMessageBox(QMessageBox::Critical, q(kBoxCaption), q(text), QMessageBox::Ok, owner(true));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  set_korean_buttons(*box);
  box->open();
}

// ---------------------------------------------------------------------------------------------
// Timers

void QtPageTimers::start(int timer, std::uint64_t ms, std::function<void()> fire) {
  auto& t = timers_[timer];
  if (!t) {
    t = std::make_unique<QTimer>();
    t->setSingleShot(true);
  }
  t->disconnect();
  QObject::connect(t.get(), &QTimer::timeout, t.get(), std::move(fire));
  t->start(static_cast<int>(std::min<std::uint64_t>(ms, 2147483647)));
}

void QtPageTimers::stop(int timer) {
  auto it = timers_.find(timer);
  if (it != timers_.end() && it->second) it->second->stop();
}

}  // namespace tir
