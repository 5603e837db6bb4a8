#include "ui/dialogs_picker.h"
#include "ui/dialogs.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <future>
#include <memory>

#include <QAbstractButton>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QWidget>

#include "platform/clipboard.h"
#include "platform/gui_app.h"
#include "platform/linux/message_box_qt.h"
#include "ui/main_window.h"

namespace tir {
namespace {

bool on_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

// Runs `fn` where the GUI is: on the GUI thread directly; from another thread through the GUI's
// queue, waiting for it; on the main thread of a process without a GUI, in a GUI made for the
// call (the command line's notices save, the error box after the window failed). None when no
// GUI can run.
template <class T, class F>
std::optional<T> on_gui(F fn) {
  if (gui_on_gui_thread()) return fn();
  auto done = std::make_shared<std::promise<T>>();
  auto result = done->get_future();
  if (gui_post([fn, done]() mutable { done->set_value(fn()); })) {
    try {
      return result.get();
    } catch (const std::future_error&) {
      return std::nullopt;  // the GUI ended first
    }
  }
  if (!on_main_thread() || !gui_display_available()) return std::nullopt;
  GuiApplication gui;
  return fn();
}

QWidget* find_control(QWidget& parent, int id) {
  for (QWidget* w : parent.findChildren<QWidget*>())
    if (control_id_of(w) == id) return w;
  return nullptr;
}

QString current_text(QWidget* w) {
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (const QVariant caption = w->property("tirCaption"); caption.isValid()) return caption.toString();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  return w->windowTitle();
}

void put_text(QWidget* w, const QString& text) {
  if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(text);
  else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(text);
  else if (w->property("tirCaption").isValid()) w->setProperty("tirCaption", text);
  else if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(text);
  else w->setWindowTitle(text);
}

DialogResult run_file_dialog(QWidget* owner, bool save, bool multi_select, const QString& title, const QString& name) {
  QFileDialog dialog(owner, title);
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  // The notices archive is the only file a save dialog may overwrite; no prompt, as chosen.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  if (save) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(multi_select ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  }
  if (!name.isEmpty()) dialog.selectFile(name);
  if (dialog.exec() != QDialog::Accepted) return std::optional<std::vector<std::string>>();
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty() || files.front().isEmpty()) return fail(std::string(kNoChosenPathText));
  std::vector<std::string> paths;
  for (const QString& f : files) {
    if (f.isEmpty()) continue;
    paths.push_back(f.toStdString());
    if (!multi_select) break;
  }
  return std::optional(std::move(paths));
}

}  // namespace

bool ui_text_mentions_password(std::string_view text) { return text.find("비밀번호") != std::string_view::npos; }

bool ui_set_item_text(QWidget& parent, int id, std::string_view text) {
  QWidget* w = find_control(parent, id);
  if (!w) return false;
  const QString next = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  if (current_text(w).toUtf8() == next.toUtf8()) return true;
  put_text(w, next);
  w->update();
  return true;
}

bool ui_enable_item(QWidget& parent, int id, bool enabled) {
  QWidget* w = find_control(parent, id);
  if (!w) return false;
  if (w->isEnabled() != enabled) {
    w->setEnabled(enabled);
    w->update();
  }
  return true;
}

void show_error_box(std::string_view text) {
  const QString body = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  (void)on_gui<bool>([body] {
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kBoxCaption.data(), kBoxCaption.size()), body,
                    QMessageBox::Ok);
    set_korean_buttons(box);
    box.exec();
    return true;
  });
}

DialogResult ui_file_dialog(QWidget* owner, bool save, bool multi_select, std::string_view title,
                            std::string_view initial_name) {
  const QString t = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
  const QString n = QString::fromUtf8(initial_name.data(), static_cast<qsizetype>(initial_name.size()));
  auto r = on_gui<DialogResult>([=] { return run_file_dialog(owner, save, multi_select, t, n); });
  if (!r) return fail(std::string(kNoFileDialogText));
  return std::move(*r);
}

Result<std::optional<std::string>> ui_pick_file(QWidget* owner, bool save, std::string_view title,
                                                std::string_view initial_name) {
  auto r = ui_file_dialog(owner, save, false, title, initial_name);
  if (!r) return fail(std::move(r.error()));
  if (!*r || (*r)->empty()) return std::optional<std::string>();
  return std::optional((*r)->front());
}

Result<std::optional<std::string>> ui_pick_send_or_save_file(bool save) {
  return ui_pick_file(nullptr, save, save ? kSaveReceivedTitle : kChooseSendTitle, "");
}

Result<std::optional<std::string>> ui_pick_folder(QWidget* owner, std::string_view title) {
  const QString t = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
  using R = Result<std::optional<std::string>>;
  auto r = on_gui<R>([=]() -> R {
    QFileDialog dialog(owner, t);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setFileMode(QFileDialog::Directory);
    if (dialog.exec() != QDialog::Accepted) return std::optional<std::string>();
    const QStringList dirs = dialog.selectedFiles();
    if (dirs.isEmpty() || dirs.front().isEmpty()) return fail(std::string(kNotAFolderText));
    return std::optional(dirs.front().toStdString());
  });
  if (!r) return fail(std::string(kNoFolderDialogText));
  return std::move(*r);
}

FilePicker ui_file_picker() {
  return [](FilePick pick) -> Result<std::optional<std::string>> {
    switch (pick) {
      case FilePick::SaveFolder: return ui_pick_folder(nullptr, "묶음을 저장할 폴더 선택");
      case FilePick::SaveFile: return ui_pick_send_or_save_file(true);
      case FilePick::OpenFile: return ui_pick_send_or_save_file(false);
    }
    return std::optional<std::string>();
  };
}

Status ui_copy_text_to_clipboard(std::string_view text) {
  // The clipboard thread takes CLIPBOARD as an owner window of the main window's class, so the
  // text sync can tell the window's own copies (an access code, say) from the user's.
  if (!clipboard_write_text(std::string(text), kMainWindowClass)) return fail("클립보드를 열 수 없습니다.");
  return {};
}

}  // namespace tir
