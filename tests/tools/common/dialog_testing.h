// Helpers of the dialog tests: controls by id, the message box a dialog has open, a latch
// a stand-in library call can wait on while the test looks at the window.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QWidget>
#include <condition_variable>
#include <mutex>

namespace dialog_testing {

template <typename Widget = QWidget>
Widget* control(const QWidget* dialog, int id) {
  return dialog->findChild<Widget*>(QString::number(id));
}

// The label whose buddy is `buddy`, nullptr when none.
inline QLabel* label_of(const QWidget* dialog, const QWidget* buddy) {
  for (QLabel* label : dialog->findChildren<QLabel*>()) {
    if (label->buddy() == buddy) return label;
  }
  return nullptr;
}

// A label's text as shown, without its mnemonic mark.
inline QString shown(const QString& text) {
  QString plain = text;
  return plain.remove(QLatin1Char('&'));
}

// The message box open over `dialog`, if any.
inline QMessageBox* open_box(const QWidget* dialog) {
  for (QMessageBox* box : dialog->findChildren<QMessageBox*>()) {
    if (box->isVisible()) return box;
  }
  return nullptr;
}

// Windows still open besides `except`.
inline int open_windows(const QWidget* except = nullptr) {
  int open = 0;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window != except && window->isVisible()) ++open;
  }
  return open;
}

// Holds a stand-in library call until the test releases it.
class Latch {
 public:
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  // Called by the stand-in on the flow's thread.
  void pass() {
    std::unique_lock lock(mutex_);
    waiting_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    waiting_ = false;
  }
  bool waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool waiting_ = false;
};

}  // namespace dialog_testing
