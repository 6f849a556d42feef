// Helpers of the dialog tests: controls by id, the message box a dialog has open, a latch
// a stand-in library call can wait on while the test looks at the window.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QWidget>
#include <QtTest>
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

// Works a dialog as an installer does: controls by id, keys typed into a field, clicks,
// and buttons whose flow is waited for. A test class names the dialog it drives.
class DialogDriver {
 public:
  virtual ~DialogDriver() = default;

 protected:
  virtual QWidget* window() const = 0;
  virtual bool busy() const = 0;
  // How long a flow may take: longer where a device answers through the network.
  virtual int flow_limit_ms() const { return kLocalFlowLimitMs; }

  template <typename Widget = QWidget>
  Widget* at(int id) const {
    return control<Widget>(window(), id);
  }
  QString text(int id) const { return at<QLineEdit>(id)->text(); }
  void type_into(int id, const QString& keys) const {
    QLineEdit* field = at<QLineEdit>(id);
    field->clear();
    QTest::keyClicks(field, keys);
  }
  // Near the left edge: a radio or check box takes clicks on its mark and text only.
  void click(int id) const {
    QAbstractButton* button = at<QAbstractButton>(id);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(4, button->height() / 2));
  }
  // Clicks a button and waits for its flow to end.
  void run(int id) const {
    click(id);
    QTRY_VERIFY_WITH_TIMEOUT(!busy(), flow_limit_ms());
  }

 private:
  static constexpr int kLocalFlowLimitMs = 5000;
};

}  // namespace dialog_testing
