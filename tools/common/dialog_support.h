// What both configuration dialogs share: running a flow's library calls off the window's
// thread while the window shows that it is busy, message boxes that do not block the event
// loop, the validators of digit-only and four-octet address fields, labels with buddies and
// mnemonics, sizes given in dialog units, and the About box.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

class QAbstractButton;
class QLabel;
class QSocketNotifier;
class QLineEdit;
class QWidget;

namespace dialog_support {

// Runs one flow at a time on a worker thread. The view is disabled, with a busy cursor,
// from the start of the flow until its result is back on the window's thread; `done` then
// runs there. The worker touches no Qt object: it wakes the window's thread through an
// event counter that a socket notifier watches, and is joined before `done` runs, so
// everything the flow did is visible to the window's thread without further locking.
class FlowRunner {
 public:
  explicit FlowRunner(QWidget* view);
  ~FlowRunner();  // waits for a flow still running
  FlowRunner(const FlowRunner&) = delete;
  FlowRunner& operator=(const FlowRunner&) = delete;

  bool busy() const { return worker_.joinable(); }

  // Refused (returns false) while a flow runs.
  template <typename Result>
  bool run(std::function<Result()> work, std::function<void(Result)> done) {
    auto result = std::make_shared<std::optional<Result>>();
    return start([work = std::move(work), result] { result->emplace(work()); },
                 [done = std::move(done), result] { done(std::move(**result)); });
  }

 private:
  bool start(std::function<void()> work, std::function<void()> done);
  void finish();
  void set_busy(bool busy);

  QWidget* view_;
  int wake_;  // an event counter: the worker adds one when its flow has ended
  std::unique_ptr<QSocketNotifier> woken_;
  std::thread worker_;
  std::function<void()> done_;
};

// Every control carries its id as object name, so tests and views reach it by number.
QString id_name(int id);
template <typename Widget>
Widget* named(Widget* widget, int id) {
  widget->setObjectName(id_name(id));
  return widget;
}
inline QString text_of(const std::string& text) { return QString::fromStdString(text); }

// Checks or clears a button; a radio of an exclusive group can be cleared too, since the
// programs' radio pairs start with neither checked.
void set_checked(QAbstractButton* button, bool checked);
// Puts a model's text in a field; the caret and the selection stay when it did not change,
// and a narrow field shows the start of a new text.
void set_text(QLineEdit* field, const std::string& text);

// Message boxes, window-modal over `parent`; the callback runs when the box has closed.
enum class Icon { none, information };
void show_message(QWidget* parent, const QString& caption, const QString& text, Icon icon,
                  std::function<void()> closed = {});
// A Yes/No box; closing it any other way counts as No.
void ask(QWidget* parent, const QString& caption, const QString& text,
         std::function<void(bool yes)> answered);

// Keystroke filters. Neither refuses a text put in by the program itself.
void accept_digits_only(QLineEdit* field);
// Up to four groups of up to three digits, separated by dots, as an address field takes.
void accept_four_octets(QLineEdit* field);

// Gives each label a mnemonic on the first of its letters no earlier label took, so every
// Alt+letter of a dialog reaches one field; a label without a free letter gets none.
class Mnemonics {
 public:
  QString mark(const QString& text);

 private:
  std::set<QChar> taken_;
};

// A label for `buddy` with a mnemonic from `mnemonics`.
QLabel* buddy_label(const QString& text, QWidget* buddy, Mnemonics& mnemonics);

// Dialog units of the window's font: a quarter of the average character width across, an
// eighth of the line height down, so a layout keeps the proportions of the device's tools.
class DialogUnits {
 public:
  explicit DialogUnits(const QWidget* widget);
  int x(int units) const { return units * char_width_ / 4; }
  int y(int units) const { return units * line_height_ / 8; }

 private:
  int char_width_;
  int line_height_;
};

// Fixes a field's size in dialog units.
void size_in_units(QWidget* widget, const DialogUnits& units, int width, int height);

// The programs' icon, drawn rather than loaded: the programs carry no resource files.
QIcon program_icon();

// The About box: the icon, one line of text and "OK".
void show_about(QWidget* parent, const QString& caption, const QString& line);

// The programs' windows: one fixed-size dialog with a minimise button (so it has a task-bar
// entry to come back from) and an About item in its context menu, since a Linux window has
// no system menu to append it to. The About item's object name is its command number, 16.
void set_up_window(QDialog* dialog, const QString& caption, const QString& about_item,
                   std::function<void()> about);

}  // namespace dialog_support
