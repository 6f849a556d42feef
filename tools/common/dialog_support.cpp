/*
 * FlowRunner starts one worker thread per flow. The worker adds 1 to an eventfd when it ends, and
 * a socket notifier on the window's thread reads it, joins the worker, re-enables the view and
 * runs the stored callback. Message boxes open window-modal through open() and delete themselves
 * on close, reporting through finished. The remaining functions attach validators, hand out
 * mnemonics, convert dialog units, draw the icon and build the About box and the window's context
 * menu.
 */
#include "tools/common/dialog_support.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace dialog_support {

// The counter is non-blocking, so a read in finish with nothing counted fails at once instead of
// stalling the window. With view_ as context, the notifier's lambda runs on the view's thread.
FlowRunner::FlowRunner(QWidget* view) : view_(view), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wake_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  woken_ = std::make_unique<QSocketNotifier>(wake_, QSocketNotifier::Read);
  QObject::connect(woken_.get(), &QSocketNotifier::activated, view_, [this] { finish(); });
}

// Any worker still running is joined and the cursor restored here, since finish will not run for
// it and its done callback is dropped. The notifier goes before the descriptor is closed.
FlowRunner::~FlowRunner() {
  if (worker_.joinable()) {
    worker_.join();
    set_busy(false);
  }
  woken_.reset();
  close(wake_);
}

// busy() stays true from here until finish joins the worker, so a second start is refused for the
// whole flow.
bool FlowRunner::start(std::function<void()> work, std::function<void()> done) {
  if (busy()) return false;
  done_ = std::move(done);
  set_busy(true);
  worker_ = std::thread([this, work = std::move(work)] {
    work();
    const std::uint64_t one = 1;
    // Cannot fail short of a full counter, which one flow at a time never reaches.
    [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
  });
  return true;
}

void FlowRunner::finish() {
  std::uint64_t ended = 0;
  // A failed or short read, e.g. EAGAIN on an empty counter, returns without joining or calling
  // done.
  if (read(wake_, &ended, sizeof ended) != static_cast<ssize_t>(sizeof ended)) return;
  worker_.join();
  set_busy(false);
  // done_ is emptied before done runs, so a done that starts the next flow can store a new done_
  // without destroying the function being called.
  auto done = std::move(done_);
  done_ = nullptr;
  done();
}

void FlowRunner::set_busy(bool busy) {
  view_->setEnabled(!busy);
  // Every busy true is matched by one false, from finish or the destructor, keeping the
  // override-cursor stack balanced.
  if (busy) {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QGuiApplication::restoreOverrideCursor();
  }
}

namespace {

QMessageBox* message_box(QWidget* parent, const QString& caption, const QString& text,
                         QMessageBox::Icon icon, QMessageBox::StandardButtons buttons) {
  auto* box = new QMessageBox(icon, caption, text, buttons, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  return box;
}

}  // namespace

void show_message(QWidget* parent, const QString& caption, const QString& text, Icon icon,
                  std::function<void()> closed) {
  QMessageBox* box = message_box(
      parent, caption, text,
      icon == Icon::information ? QMessageBox::Information : QMessageBox::NoIcon, QMessageBox::Ok);
  QObject::connect(box, &QMessageBox::finished, parent, [closed = std::move(closed)](int) {
    if (closed) closed();
  });
  // open() returns at once: the box is window-modal and the event loop keeps running.
  box->open();
}

void ask(QWidget* parent, const QString& caption, const QString& text,
         std::function<void(bool yes)> answered) {
  QMessageBox* box =
      message_box(parent, caption, text, QMessageBox::NoIcon, QMessageBox::Yes | QMessageBox::No);
  QObject::connect(
      box, &QMessageBox::finished, parent,
      [answered = std::move(answered)](int button) { answered(button == QMessageBox::Yes); });
  box->open();
}

void accept_digits_only(QLineEdit* field) {
  static const QRegularExpression digits(QStringLiteral("[0-9]*"));
  field->setValidator(new QRegularExpressionValidator(digits, field));
}

void accept_four_octets(QLineEdit* field) {
  // The validator matches the whole text: "10.0." passes since a group may be empty, while "1234"
  // or a fifth group is refused.
  static const QRegularExpression octets(QStringLiteral("[0-9]{0,3}(\\.[0-9]{0,3}){0,3}"));
  field->setValidator(new QRegularExpressionValidator(octets, field));
}

QString Mnemonics::mark(const QString& text) {
  // Letters are compared lower-cased; with "m" and "a" taken, "Mask" becomes "Ma&sk".
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar letter = text[i].toLower();
    if (!letter.isLetter() || taken_.contains(letter)) continue;
    taken_.insert(letter);
    QString marked = text;
    marked.insert(i, QLatin1Char('&'));
    return marked;
  }
  return text;
}

QLabel* buddy_label(const QString& text, QWidget* buddy, Mnemonics& mnemonics) {
  auto* label = new QLabel(mnemonics.mark(text));
  label->setBuddy(buddy);
  return label;
}

DialogUnits::DialogUnits(const QWidget* widget) {
  const QFontMetrics metrics(widget->font());
  char_width_ = metrics.averageCharWidth();
  line_height_ = metrics.height();
}

void size_in_units(QWidget* widget, const DialogUnits& units, int width, int height) {
  widget->setFixedSize(units.x(width), units.y(height));
}

QIcon program_icon() {
  constexpr int kSide = 32;
  constexpr int kMargin = 3;
  constexpr int kLamp = 8;
  QPixmap pixmap(kSide, kSide);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // A small device front: a dark case with a green and a yellow lamp.
  painter.setBrush(QColor(0x3A, 0x4A, 0x5C));
  painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(kMargin, kMargin, kSide - 2 * kMargin, kSide - 2 * kMargin, 4, 4);
  painter.setBrush(QColor(0x40, 0xC0, 0x40));
  // The 8-pixel lamps sit at (6,6) and (17,6), inside the 26-pixel case drawn from (3,3).
  painter.drawEllipse(2 * kMargin, 2 * kMargin, kLamp, kLamp);
  painter.setBrush(QColor(0xF0, 0xC0, 0x20));
  painter.drawEllipse(3 * kMargin + kLamp, 2 * kMargin, kLamp, kLamp);
  painter.end();
  return QIcon(pixmap);
}

void show_about(QWidget* parent, const QString& caption, const QString& line) {
  auto* about = new QDialog(parent);
  about->setObjectName(QStringLiteral("about"));
  about->setAttribute(Qt::WA_DeleteOnClose);
  about->setWindowTitle(caption);
  auto* icon = new QLabel;
  icon->setPixmap(program_icon().pixmap(32, 32));
  auto* text = new QLabel(line);
  auto* ok = new QPushButton(QStringLiteral("OK"));
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, about, &QDialog::accept);
  auto* row = new QHBoxLayout(about);
  row->addWidget(icon, 0, Qt::AlignTop);
  row->addWidget(text, 1, Qt::AlignTop);
  row->addWidget(ok, 0, Qt::AlignTop);
  // SetFixedSize keeps the About box at the size its row needs.
  row->setSizeConstraint(QLayout::SetFixedSize);
  about->open();
}

void set_up_window(QDialog* dialog, const QString& caption, const QString& about_item,
                   std::function<void()> about) {
  dialog->setWindowTitle(caption);
  dialog->setWindowIcon(program_icon());
  dialog->setWindowFlag(Qt::WindowMinimizeButtonHint);
  dialog->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* separator = new QAction(dialog);
  separator->setSeparator(true);
  dialog->addAction(separator);
  auto* item = new QAction(about_item, dialog);
  item->setObjectName(QStringLiteral("16"));
  QObject::connect(item, &QAction::triggered, dialog, std::move(about));
  dialog->addAction(item);
}

QString id_name(int id) { return QString::number(id); }

// Returning early avoids toggling signals. An exclusive group refuses to clear its checked button,
// so exclusivity is lifted for that one change.
void set_checked(QAbstractButton* button, bool checked) {
  if (button->isChecked() == checked) return;
  QButtonGroup* group = button->group();
  if (!checked && group != nullptr && group->exclusive()) {
    group->setExclusive(false);
    button->setChecked(false);
    group->setExclusive(true);
    return;
  }
  button->setChecked(checked);
}

void set_text(QLineEdit* field, const std::string& text) {
  const QString value = text_of(text);
  if (field->text() == value) return;
  field->setText(value);
  field->setCursorPosition(0);
}

}  // namespace dialog_support
