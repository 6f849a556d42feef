/*
 * Builds a dialog from a table of control rows. Each row becomes a widget chosen by its kind,
 * parented to the window, named by its id, sized in dialog units and added to the grid its cell
 * names, with an optional buddy label in a second cell. Rows are taken in table order, so that
 * order decides which labels get which mnemonic letters.
 */
#include "tools/common/dialog_layout.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace dialog_layout {
namespace {

QWidget* make(const Control& row, QWidget* window) {
  const QString caption = row.caption != nullptr ? QString::fromLatin1(row.caption) : QString();
  switch (row.kind) {
    case Kind::edit: {
      auto* field = new QLineEdit(window);
      if (row.keys == Keys::digits) dialog_support::accept_digits_only(field);
      if (row.keys == Keys::four_octets) dialog_support::accept_four_octets(field);
      return field;
    }
    case Kind::push_button:
      return new QPushButton(caption, window);
    case Kind::default_button: {
      auto* button = new QPushButton(caption, window);
      button->setDefault(true);
      return button;
    }
    case Kind::radio:
      return new QRadioButton(caption, window);
    case Kind::check_box:
      return new QCheckBox(caption, window);
    case Kind::text:
      return new QLabel(caption, window);
  }
  return nullptr;
}

void place(QWidget* widget, const Cell& cell, std::span<QGridLayout* const> areas) {
  // cell.area must index an element of areas, because std::span's operator[] checks no bounds.
  areas[static_cast<std::size_t>(cell.area)]->addWidget(
      widget, cell.row, cell.column, cell.row_span, cell.column_span, cell.align);
}

}  // namespace

void lay_out(QWidget* window, std::span<const Control> rows, std::span<QGridLayout* const> areas,
             const dialog_support::DialogUnits& units, dialog_support::Mnemonics& mnemonics) {
  for (const Control& row : rows) {
    QWidget* widget = make(row, window);
    if (row.id != 0) dialog_support::named(widget, row.id);
    // A height fixes both sides, while a width alone sets only a minimum; for example, 40 units
    // with an 8-pixel average character give 80 pixels.
    if (row.size.height > 0) {
      dialog_support::size_in_units(widget, units, row.size.width, row.size.height);
    } else if (row.size.width > 0) {
      widget->setMinimumWidth(units.x(row.size.width));
    }
    place(widget, row.at, areas);
    if (row.buddy != nullptr) {
      place(dialog_support::buddy_label(QString::fromLatin1(row.buddy), widget, mnemonics),
            row.label_at, areas);
    }
  }
}

}  // namespace dialog_layout
