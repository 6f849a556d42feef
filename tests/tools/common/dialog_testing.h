// Helpers of the dialog tests: controls by id, the checks of a window's controls, texts,
// labels and mnemonics both windows share, the message box a dialog has open, a latch a
// stand-in library call can wait on while the test looks at the window.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QValidator>
#include <QWidget>
#include <QtTest>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <span>

#include "tools/common/dialog_layout.h"
#include "tools/common/dialog_support.h"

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

// A button, radio or check box with id `id` showing `text`.
inline void verify_caption(const QWidget* dialog, int id, const QString& text) {
  const QAbstractButton* button = control<QAbstractButton>(dialog, id);
  QVERIFY(button != nullptr);
  QCOMPARE(button->text(), text);
}

// The control `id` with a label beside it showing `label`.
inline void verify_label(const QWidget* dialog, int id, const QString& label) {
  const QLabel* buddy_label = label_of(dialog, control(dialog, id));
  QVERIFY(buddy_label != nullptr);
  QCOMPARE(shown(buddy_label->text()), label);
}

// Every mnemonic leads to a field and no two share a letter; the letters taken.
inline std::set<QChar> verify_mnemonics(const QWidget* dialog) {
  std::set<QChar> letters;
  for (const QLabel* label : dialog->findChildren<QLabel*>()) {
    const qsizetype mark = label->text().indexOf(QLatin1Char('&'));
    if (mark < 0) continue;
    if (label->buddy() == nullptr) QTest::qFail(qPrintable(label->text()), __FILE__, __LINE__);
    if (!letters.insert(label->text()[mark + 1].toLower()).second) {
      QTest::qFail(qPrintable("a second " + label->text()), __FILE__, __LINE__);
    }
  }
  return letters;
}

// Where a widget sits: its grid and cell.
struct GridCell {
  const QGridLayout* grid = nullptr;
  int row = -1;
  int column = -1;
  int row_span = 0;
  int column_span = 0;
};
inline GridCell cell_of(const QWidget* dialog, QWidget* widget) {
  for (const QGridLayout* grid : dialog->findChildren<QGridLayout*>()) {
    const int index = grid->indexOf(widget);
    if (index < 0) continue;
    GridCell cell{grid};
    grid->getItemPosition(index, &cell.row, &cell.column, &cell.row_span, &cell.column_span);
    return cell;
  }
  return {};
}

// The keys a field's filter lets through.
inline dialog_layout::Keys keys_of(const QLineEdit* field) {
  const QValidator* validator = field->validator();
  if (validator == nullptr) return dialog_layout::Keys::any;
  auto accepts = [validator](QString text) {
    int position = 0;
    return validator->validate(text, position) != QValidator::Invalid;
  };
  if (!accepts(QStringLiteral("1a"))) {
    return accepts(QStringLiteral("1.2")) ? dialog_layout::Keys::four_octets
                                          : dialog_layout::Keys::digits;
  }
  return dialog_layout::Keys::any;
}

// Each row of a window's layout table as the window shows it: the control of its kind with
// its caption, its label, the keys it takes, its size and its cell, rows of one area in
// one grid. Caption rows without an id are found by their text at their cell.
inline void verify_layout(const QWidget* dialog, std::span<const dialog_layout::Control> rows) {
  using dialog_layout::Kind;
  const dialog_support::DialogUnits units(dialog);
  std::map<int, const QGridLayout*> areas;
  auto verify_cell = [&](QWidget* widget, const dialog_layout::Cell& at) {
    const GridCell cell = cell_of(dialog, widget);
    QVERIFY(cell.grid != nullptr);
    QCOMPARE(cell.row, at.row);
    QCOMPARE(cell.column, at.column);
    QCOMPARE(cell.row_span, at.row_span);
    QCOMPARE(cell.column_span, at.column_span);
    const auto [area, added] = areas.emplace(at.area, cell.grid);
    QVERIFY2(area->second == cell.grid, "one area, one grid");
  };
  for (const dialog_layout::Control& row : rows) {
    const QString caption = QString::fromLatin1(row.caption != nullptr ? row.caption : "");
    const QByteArray trace = row.id != 0 ? QByteArray::number(row.id) : caption.toLatin1();
    if (row.id == 0) {
      QLabel* found = nullptr;
      for (QLabel* label : dialog->findChildren<QLabel*>()) {
        const GridCell cell = cell_of(dialog, label);
        if (label->text() == caption && cell.row == row.at.row && cell.column == row.at.column) {
          found = label;
        }
      }
      QVERIFY2(found != nullptr, trace.constData());
      verify_cell(found, row.at);
      continue;
    }
    QWidget* widget = control(dialog, row.id);
    QVERIFY2(widget != nullptr, trace.constData());
    switch (row.kind) {
      case Kind::edit:
        QVERIFY2(qobject_cast<QLineEdit*>(widget) != nullptr, trace.constData());
        QVERIFY2(keys_of(qobject_cast<QLineEdit*>(widget)) == row.keys, trace.constData());
        break;
      case Kind::push_button:
      case Kind::default_button: {
        auto* button = qobject_cast<QPushButton*>(widget);
        QVERIFY2(button != nullptr, trace.constData());
        QCOMPARE(button->isDefault(), row.kind == Kind::default_button);
        QCOMPARE(button->text(), caption);
        break;
      }
      case Kind::radio:
        QVERIFY2(qobject_cast<QRadioButton*>(widget) != nullptr, trace.constData());
        QCOMPARE(qobject_cast<QRadioButton*>(widget)->text(), caption);
        break;
      case Kind::check_box:
        QVERIFY2(qobject_cast<QCheckBox*>(widget) != nullptr, trace.constData());
        QCOMPARE(qobject_cast<QCheckBox*>(widget)->text(), caption);
        break;
      case Kind::text:
        QVERIFY2(qobject_cast<QLabel*>(widget) != nullptr, trace.constData());
        break;
    }
    if (row.size.height > 0) {
      QCOMPARE(widget->minimumSize(), QSize(units.x(row.size.width), units.y(row.size.height)));
      QCOMPARE(widget->maximumSize(), widget->minimumSize());
    } else if (row.size.width > 0) {
      QCOMPARE(widget->minimumWidth(), units.x(row.size.width));
    }
    verify_cell(widget, row.at);
    QLabel* label = label_of(dialog, widget);
    if (row.buddy == nullptr) {
      QVERIFY2(label == nullptr, trace.constData());
      continue;
    }
    QVERIFY2(label != nullptr, trace.constData());
    QCOMPARE(shown(label->text()), QString::fromLatin1(row.buddy));
    verify_cell(label, row.label_at);
  }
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
