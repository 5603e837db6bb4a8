// The history list: a report list with columns, one selected row, whole-row selection, and the
// full text of a cut cell shown as a tip when the pointer rests on it.
#pragma once

#include <QTreeWidget>

namespace tir {

class UiListView final : public QTreeWidget {
 public:
  explicit UiListView(QWidget* parent);

  // The tip for viewport point `pos`: the cell's whole text when it is cut, else empty.
  QString label_tip_at(const QPoint& pos) const;

  // `text` as a tip shows it: as written, never read as markup.
  static QString plain_tip(const QString& text);

 protected:
  bool viewportEvent(QEvent* event) override;
};

}  // namespace tir
