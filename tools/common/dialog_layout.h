// A window laid out from a table: one row per control, giving its id, what kind of control
// it is, its caption, the label beside it, the keys it takes, its size and its cell. Each
// program's window keeps its table next to the controls' ids; the walk below is the only
// code that turns rows into widgets, so both windows build their controls the same way.
#pragma once

#include <Qt>
#include <span>

#include "tools/common/dialog_support.h"

class QGridLayout;
class QWidget;

namespace dialog_layout {

enum class Kind {
  edit,            // a single-line field
  push_button,     // a button
  default_button,  // the button Enter presses
  radio,           // a radio button; the window groups its radios
  check_box,
  text,  // static text; with an id, a text the window changes (the version), else a caption
};

// The keys a field takes. Neither filter refuses a text put in by the program itself.
enum class Keys { any, digits, four_octets };

// A cell of one of the window's grids; `area` indexes the grids the window passes in.
struct Cell {
  int area = 0;
  int row = 0;
  int column = 0;
  int row_span = 1;
  int column_span = 1;
  Qt::Alignment align = {};
};

// A size in dialog units; a height of 0 fixes only a least width, 0 by 0 keeps the
// control's own size.
struct Size {
  int width = 0;
  int height = 0;
};

struct Control {
  int id = 0;  // the control's object name; 0 for a caption nobody reaches
  Kind kind = Kind::edit;
  const char* caption = nullptr;  // the text on a button, radio, check box or static text
  const char* buddy = nullptr;    // the label beside the control, with a mnemonic
  Keys keys = Keys::any;
  Size size{};
  Cell at{};
  Cell label_at{};  // where the label goes, when there is one
};

// Builds every row's control (and its label) in table order, which is the order the
// mnemonics are handed out in, and puts each into its grid of `areas`, parented to
// `window`.
void lay_out(QWidget* window, std::span<const Control> rows, std::span<QGridLayout* const> areas,
             const dialog_support::DialogUnits& units, dialog_support::Mnemonics& mnemonics);

}  // namespace dialog_layout
