/*
 * Builds the relay controller's configuration window from constexpr tables of Control rows and
 * keeps it in step with the Form inside RelayConfig. lay_out hands the tables to
 * dialog_layout::lay_out one grid at a time, then adds the calendar list, the help lines and the
 * button groups. connect_clicks sends Read, Write and Reboot to run_flow, which runs the model
 * call through the FlowRunner. It sends every other click to step, which runs the call at once.
 * Both copy the widgets into the form first and the form back afterwards, then show any message in
 * the Outcome. Controls are looked up by id_name of their id, so the id constants, the layout
 * tables and the copy tables must agree.
 */
#include "tools/relay_config/relay_config_dialog.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <span>

namespace relay_config {
namespace {

using dialog_support::DialogUnits;
using dialog_support::id_name;
using dialog_support::Mnemonics;
using dialog_support::named;
using dialog_support::set_checked;
using dialog_support::set_text;
using dialog_support::text_of;

constexpr const char* kCaption = "Configuration utility for TAMR112/114";
constexpr const char* kAboutItem = "&About Tarvex...";
// The About box carries the caption the controller tools have always shown.
constexpr const char* kAboutCaption = "About Lunder";
constexpr const char* kAboutLine = "Tarvex Version 1.2 for TAMR ";

// The controls' ids.
constexpr int kExit = 1;
constexpr int kHost = 1026;
constexpr int kPort = 1027;
constexpr int kRead = 1013;
constexpr int kWrite = 1014;
constexpr int kReboot = 1071;
constexpr int kMac = 1002;
constexpr int kIpAddress = 1008;
constexpr int kDevicePort = 1004;
constexpr int kGateway = 1009;
constexpr int kNetMask = 1017;
constexpr int kVersion = 1020;
constexpr int kServerAddress = 1010;
constexpr int kServerPort = 1011;
constexpr int kDhcpYes = 1058;
constexpr int kDhcpNo = 1059;
constexpr int kDeviceId = 1064;
constexpr int kTypeOfDevice = kTypeOfDeviceField;
constexpr int kEventToServer = 1165;
constexpr int kCalendarBox = 1164;
constexpr int kTogglesBox = 1166;
constexpr int kInputsAsToggleBox = 1168;
constexpr int kFirstRelayBox = 1190;
constexpr int kFirstModeRadio = 1170;
constexpr int kModesPerRelay = 5;
constexpr int kFirstRelayTime = 1194;
constexpr int kCalendarList = 1198;
constexpr int kUpdate = 1203;
constexpr int kClear = 1204;

// The window's grids: the connection, network settings and services with the buttons; the
// four relays side by side; the calendar's edit row; Update and Clear.
enum Area { kTop, kRelayArea, kCalendarEdit, kCalendarButtons, kAreas };

using dialog_layout::Control;
using dialog_layout::Keys;
using dialog_layout::Kind;

// Gives each relay a block of kModesPerRelay ids and places a mode, counted from 1, inside it;
// relay 2, mode 3 gives 1170 + 10 + 2 = 1182. With four relays the radios take 1170..1189, just
// below the first relay box at 1190, so mode values outside 1..5 would collide with another
// relay's ids.
constexpr int mode_radio_id(int relay, int mode) {
  return kFirstModeRadio + relay * kModesPerRelay + (mode - 1);
}

// Row by row as the controller tools have always laid the window out: labels and fields
// on the left, buttons and service boxes on the right. The labels' mnemonics are handed
// out in the order of the rows.
constexpr Control kSettingsLayout[] = {
    {.id = kHost,
     .buddy = "Connect to IP",
     .keys = Keys::four_octets,
     .size = {100, 15},
     .at = {kTop, 0, 1},
     .label_at = {kTop, 0, 0}},
    {.id = kPort,
     .buddy = "Port",
     .keys = Keys::digits,
     .size = {40, 14},
     .at = {kTop, 0, 3},
     .label_at = {kTop, 0, 2}},
    {.id = kRead, .kind = Kind::push_button, .caption = "Read", .at = {kTop, 0, 5}},
    {.id = kWrite, .kind = Kind::push_button, .caption = "Write", .at = {kTop, 1, 5}},
    {.id = kMac, .buddy = "MAC", .size = {85, 14}, .at = {kTop, 2, 1}, .label_at = {kTop, 2, 0}},
    {.id = kIpAddress,
     .buddy = "IP address",
     .keys = Keys::four_octets,
     .size = {100, 15},
     .at = {kTop, 3, 1},
     .label_at = {kTop, 3, 0}},
    {.id = kDevicePort,
     .buddy = "Port",
     .keys = Keys::digits,
     .size = {40, 14},
     .at = {kTop, 3, 3},
     .label_at = {kTop, 3, 2}},
    {.id = kReboot, .kind = Kind::push_button, .caption = "Reboot", .at = {kTop, 3, 5}},
    {.id = kGateway,
     .buddy = "Gateway",
     .keys = Keys::four_octets,
     .size = {100, 15},
     .at = {kTop, 4, 1},
     .label_at = {kTop, 4, 0}},
    {.id = kExit, .kind = Kind::default_button, .caption = "Exit", .at = {kTop, 4, 5}},
    {.id = kNetMask,
     .buddy = "Mask",
     .keys = Keys::four_octets,
     .size = {100, 15},
     .at = {kTop, 5, 1},
     .label_at = {kTop, 5, 0}},
    {.kind = Kind::text,
     .caption = "Version of firmware",
     .at = {kTop, 6, 2, 1, 2, Qt::AlignRight}},
    {.id = kVersion, .kind = Kind::text, .size = {81, 0}, .at = {kTop, 6, 4, 1, 2}},
    {.id = kServerAddress,
     .buddy = "IP Server",
     .keys = Keys::four_octets,
     .size = {100, 15},
     .at = {kTop, 7, 1},
     .label_at = {kTop, 7, 0}},
    {.id = kServerPort,
     .buddy = "Port",
     .keys = Keys::digits,
     .size = {40, 14},
     .at = {kTop, 7, 3},
     .label_at = {kTop, 7, 2}},
    {.id = kEventToServer,
     .kind = Kind::check_box,
     .caption = "Event to Server",
     .at = {kTop, 7, 5}},
    {.id = kDhcpYes,
     .kind = Kind::radio,
     .caption = "Yes",
     .buddy = "DHCP",
     .at = {kTop, 8, 1},
     .label_at = {kTop, 8, 0}},
    {.id = kCalendarBox, .kind = Kind::check_box, .caption = "Calendar", .at = {kTop, 8, 5}},
    {.id = kDhcpNo, .kind = Kind::radio, .caption = "No", .at = {kTop, 9, 1}},
    {.id = kTogglesBox, .kind = Kind::check_box, .caption = "Toggles", .at = {kTop, 9, 5}},
    {.id = kDeviceId,
     .buddy = "Device ID",
     .keys = Keys::digits,
     .size = {50, 14},
     .at = {kTop, 10, 1},
     .label_at = {kTop, 10, 0}},
    {.id = kTypeOfDevice,
     .buddy = "Type of device",
     .keys = Keys::digits,
     .size = {26, 14},
     .at = {kTop, 10, 3},
     .label_at = {kTop, 10, 2}},
    {.id = kInputsAsToggleBox,
     .kind = Kind::check_box,
     .caption = "Inputs as Toggle",
     .at = {kTop, 11, 5}},
};

// The four relays side by side, two grid columns each: the box, the five modes, and the
// time in seconds with "Sec" to its right.
constexpr const char* kRelayBoxCaptions[kRelays] = {"Relay 1", "Relay 2", "Relay 3", "Relay 4"};
// Per relay: its check box, one radio per mode and its time field; the "Sec" text is the time
// field's label_at, not a row of its own.
constexpr std::size_t kRelayLayoutRows = kRelays * (1 + std::size(kRelayModes) + 1);
constexpr std::array<Control, kRelayLayoutRows> relay_layout() {
  // Value-initialised, so any slot the loop does not reach keeps id 0 and a null caption, which
  // the static_assert below rejects.
  std::array<Control, kRelayLayoutRows> rows{};
  std::size_t next = 0;
  for (int relay = 0; relay < kRelays; ++relay) {
    // Each relay takes two grid columns, so relay index 3 uses columns 6 and 7; the box and the
    // radios span both.
    const int column = relay * 2;
    rows[next++] = {.id = kFirstRelayBox + relay,
                    .kind = Kind::check_box,
                    .caption = kRelayBoxCaptions[relay],
                    .at = {kRelayArea, 0, column, 1, 2}};
    // Row 0 holds the box, the radios fill rows 1..n, and the time field lands on the row after
    // the last radio.
    int row = 1;
    for (const RelayMode& mode : kRelayModes) {
      rows[next++] = {.id = mode_radio_id(relay, mode.value),
                      .kind = Kind::radio,
                      .caption = mode.text,
                      .at = {kRelayArea, row++, column, 1, 2}};
    }
    rows[next++] = {.id = kFirstRelayTime + relay,
                    .buddy = "Sec",
                    .keys = Keys::digits,
                    .size = {40, 14},
                    .at = {kRelayArea, row, column},
                    .label_at = {kRelayArea, row, column + 1}};
  }
  return rows;
}
constexpr auto kRelayLayout = relay_layout();
// A row the generator left empty would put a nameless field in the window's corner.
constexpr bool every_row_filled(std::span<const Control> rows) {
  // A generated row counts as filled if it has an id or a caption; text-only rows such as the
  // calendar's group labels have no id but pass on their caption.
  return std::all_of(rows.begin(), rows.end(),
                     [](const Control& row) { return row.id != 0 || row.caption != nullptr; });
}
static_assert(every_row_filled(kRelayLayout));

// The edit row under the calendar list: each field's label, and the group label over some
// of them, which stands over the middle field of its three.
struct CalendarField {
  const char* label;
  const char* group;
};
// Order gives the column in the edit row, the control id offset from kFirstCalendarField and the
// list column after "N". The four non-null groups must match kCalendarGroups.
constexpr CalendarField kCalendarFields[] = {
    {"Type", nullptr},     {"Relay", nullptr},   {"Hour ", nullptr},    {"Min", "Switch ON"},
    {"Sec", nullptr},      {"Hour", nullptr},    {"Min", "Switch OFF"}, {"Sec", nullptr},
    {"Day", nullptr},      {"Mon", "Switch ON"}, {"Year", nullptr},     {"Day", nullptr},
    {"Mon", "Switch OFF"}, {"Year", nullptr},
};
static_assert(std::size(kCalendarFields) == kCalendarColumns);
constexpr int kCalendarFieldWidth = 18;
constexpr int kCalendarFieldHeight = 14;
constexpr int kCalendarGroups = 4;
// One row per field plus one per group label. Fewer labels than kCalendarGroups leave empty rows
// that the static_assert catches; more would write past the array and fail constant evaluation.
constexpr std::array<Control, kCalendarColumns + kCalendarGroups> calendar_edit_layout() {
  std::array<Control, kCalendarColumns + kCalendarGroups> rows{};
  std::size_t next = 0;
  for (int c = 0; c < kCalendarColumns; ++c) {
    const CalendarField& field = kCalendarFields[c];
    if (field.group != nullptr) {
      // Placed one column left of its field and three columns wide, so "Switch ON" over "Min" in
      // column 3 covers columns 2..4 (Hour, Min, Sec). A group on column 0 would get column -1.
      rows[next++] = {.kind = Kind::text,
                      .caption = field.group,
                      .at = {kCalendarEdit, 0, c - 1, 1, 3, Qt::AlignCenter}};
    }
    // Grid rows in the edit area: group labels on row 0, field labels on row 1, fields on row 2.
    rows[next++] = {.id = kFirstCalendarField + c,
                    .buddy = field.label,
                    .keys = Keys::digits,
                    .size = {kCalendarFieldWidth + 4, kCalendarFieldHeight},
                    .at = {kCalendarEdit, 2, c},
                    .label_at = {kCalendarEdit, 1, c}};
  }
  return rows;
}
constexpr auto kCalendarEditLayout = calendar_edit_layout();
static_assert(every_row_filled(kCalendarEditLayout));

// Update and Clear under the edit row, at the gaps the controller tools always left.
constexpr Control kCalendarButtonsLayout[] = {
    {.id = kUpdate, .kind = Kind::push_button, .caption = "Update", .at = {kCalendarButtons, 0, 1}},
    {.id = kClear, .kind = Kind::push_button, .caption = "Clear", .at = {kCalendarButtons, 0, 3}},
};
constexpr int kGapBeforeUpdate = 108;  // dialog units
constexpr int kGapBeforeClear = 33;

// The parts in the order the window builds them, which is the order of the mnemonics.
constexpr std::span<const Control> kLayoutParts[] = {kSettingsLayout, kRelayLayout,
                                                     kCalendarEditLayout, kCalendarButtonsLayout};

// The edit fields that hold a Form text.
struct TextControl {
  int id;
  std::string Form::*text;
};
// form_from_widgets and widgets_from_form both walk this table, so a line edit added here is
// copied in both directions.
constexpr TextControl kTextControls[] = {
    {kHost, &Form::host},
    {kPort, &Form::port},
    {kMac, &Form::mac},
    {kIpAddress, &Form::ip_address},
    {kDevicePort, &Form::device_port},
    {kGateway, &Form::gateway},
    {kNetMask, &Form::net_mask},
    {kServerAddress, &Form::server_address},
    {kServerPort, &Form::server_port},
    {kDeviceId, &Form::device_id},
    {kTypeOfDevice, &Form::type_of_device},
};

// Check boxes and radios that mirror a Form flag.
struct CheckControl {
  int id;
  bool Form::*checked;
};
// Both DHCP radios are mirrored separately, so the form holds dhcp_yes and dhcp_no as two flags.
constexpr CheckControl kCheckControls[] = {
    {kDhcpYes, &Form::dhcp_yes},
    {kDhcpNo, &Form::dhcp_no},
    {kEventToServer, &Form::event_to_server},
    {kCalendarBox, &Form::calendar},
    {kTogglesBox, &Form::toggles},
    {kInputsAsToggleBox, &Form::inputs_as_toggle},
};

// Controls enabled and disabled by a Form flag ("Event to Server" is never enabled).
struct EnableRule {
  int id;
  bool Form::*enabled;
};
// Applied on every widgets_from_form. Because "Event to Server" is not in this table, the disable
// set in the constructor is never undone.
constexpr EnableRule kEnableRules[] = {
    {kWrite, &Form::write_enabled},
    {kUpdate, &Form::calendar_buttons_enabled},
    {kClear, &Form::calendar_buttons_enabled},
    {kTogglesBox, &Form::toggle_boxes_enabled},
    {kInputsAsToggleBox, &Form::toggle_boxes_enabled},
};

// The calendar list: header and width in pixels of each column; 0 marks the date
// columns, which share what the list has beyond 300 pixels in sixths.
struct ListColumn {
  const char* header;
  int width;
};
// The fixed widths add up to 300, which is kFixedColumnsWidth. The six zero-width columns are the
// kDateColumns date columns. The first column, "N", shows the row number, hence one more column
// than kCalendarColumns.
constexpr ListColumn kListColumns[] = {
    {"N", 30},   {"Type", 30}, {"N Rel", 40}, {"Hour", 35}, {"Min", 30},
    {"Sec", 35}, {"Hour", 35}, {"Min", 30},   {"Sec", 35},  {"Day", 0},
    {"Mon", 0},  {"Year", 0},  {"Day", 0},    {"Mon", 0},   {"Year", 0},
};
constexpr int kFixedColumnsWidth = 300;
constexpr int kDateColumns = 6;
static_assert(std::size(kListColumns) == kCalendarColumns + 1);

constexpr const char kDayTypeHelp[] =
    "Type: 1-Sunday, 2-Monday, 3-Tuesday, 4-Wednesday, 5-Thursday, 6-Friday, 7-Saturday, 8 - "
    "All days ";
constexpr const char* kHelpLines[] = {
    kDayTypeHelp,
    "9-Saturday+Sunday (7,1), 10- (2,3,4,5,6), 11-(2,4,6,1), 12-(3,5,7)",
    "Relay: Number of relay 1, 2 or 3 (for TAMR123) and 1,2,3 or 4 for TAMR114",
};
constexpr int kSecondHelpLineIndent = 18;  // dialog units: it continues the first

}  // namespace

RelayConfigDialog::RelayConfigDialog(Library library,
                                     std::function<void(std::chrono::milliseconds)> sleep,
                                     QWidget* parent)
    : QDialog(parent), model_(std::move(library), std::move(sleep)) {
  // The About action gets a lambda so the box opens with this window as its parent.
  dialog_support::set_up_window(this, kCaption, kAboutItem, [this] {
    dialog_support::show_about(this, kAboutCaption, kAboutLine);
  });
  // lay_out must run first: connect_clicks and widgets_from_form find the widgets by name and use
  // the button groups that lay_out creates.
  lay_out();
  connect_clicks();
  // Fills every control from the model's starting form before the window is shown.
  widgets_from_form();
  // "Event to Server" stays disabled for the life of the window.
  findChild<QCheckBox*>(id_name(kEventToServer))->setEnabled(false);
}

RelayConfigDialog::~RelayConfigDialog() = default;

std::span<const std::span<const dialog_layout::Control>> RelayConfigDialog::layout() {
  return kLayoutParts;
}

void RelayConfigDialog::lay_out() {
  // DialogUnits converts the tables' dialog-unit sizes and gaps into pixels for this window's
  // font.
  const DialogUnits units(this);
  Mnemonics mnemonics;
  auto* frame = new QGroupBox;  // the frame without text around every control
  auto* outer = new QVBoxLayout(this);
  // SetFixedSize gives the window its layout's size and stops the user from resizing it.
  outer->setSizeConstraint(QLayout::SetFixedSize);
  outer->addWidget(frame);
  auto* column = new QVBoxLayout(frame);
  std::array<QGridLayout*, kAreas> areas{};
  for (QGridLayout*& area : areas) area = new QGridLayout;

  column->addLayout(areas[kTop]);
  // Column 4 of the top grid takes the spare width; that is where the firmware version text sits.
  areas[kTop]->setColumnStretch(4, 1);
  column->addLayout(areas[kRelayArea]);
  dialog_layout::lay_out(this, kSettingsLayout, areas, units, mnemonics);
  dialog_layout::lay_out(this, kRelayLayout, areas, units, mnemonics);

  // The calendar: the list of ten records, the edit row under it, Update and Clear, help.
  calendar_list_ = named(new QTreeWidget, kCalendarList);
  // The tree widget serves as a flat list: no root decoration or expansion, and a click selects a
  // whole row.
  calendar_list_->setRootIsDecorated(false);
  calendar_list_->setItemsExpandable(false);
  calendar_list_->setUniformRowHeights(true);
  calendar_list_->setSelectionMode(QAbstractItemView::SingleSelection);
  calendar_list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  calendar_list_->setColumnCount(static_cast<int>(std::size(kListColumns)));
  QStringList headers;
  for (const ListColumn& c : kListColumns) headers << QString::fromLatin1(c.header);
  calendar_list_->setHeaderLabels(headers);
  calendar_list_->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Without this the last "Year" column would stretch and override the width size_date_columns
  // gives it.
  calendar_list_->header()->setStretchLastSection(false);
  for (int c = 0; c < static_cast<int>(std::size(kListColumns)); ++c) {
    if (kListColumns[c].width > 0) calendar_list_->setColumnWidth(c, kListColumns[c].width);
  }
  dialog_support::size_in_units(calendar_list_, units, 375, 76);
  // size_date_columns splits the list's current width, so it must run after the list is sized.
  size_date_columns();
  column->addWidget(calendar_list_);

  column->addLayout(areas[kCalendarEdit]);
  column->addLayout(areas[kCalendarButtons]);
  areas[kCalendarButtons]->setColumnMinimumWidth(0, units.x(kGapBeforeUpdate));
  areas[kCalendarButtons]->setColumnMinimumWidth(2, units.x(kGapBeforeClear));
  areas[kCalendarButtons]->setColumnStretch(4, 1);
  dialog_layout::lay_out(this, kCalendarEditLayout, areas, units, mnemonics);
  dialog_layout::lay_out(this, kCalendarButtonsLayout, areas, units, mnemonics);
  // Only the second line is indented, because it continues the day-type list of the first.
  for (std::size_t i = 0; i < std::size(kHelpLines); ++i) {
    auto* help = new QLabel(QString::fromLatin1(kHelpLines[i]));
    if (i == 1) help->setIndent(units.x(kSecondHelpLineIndent));
    column->addWidget(help);
  }
  // The DHCP radios get their control ids as button ids, so idClicked reports kDhcpYes or kDhcpNo
  // directly.
  dhcp_group_ = new QButtonGroup(this);
  for (int id : {kDhcpYes, kDhcpNo}) {
    dhcp_group_->addButton(findChild<QRadioButton*>(id_name(id)), id);
  }
  // Each relay's radios form a group of their own, numbered by the mode they choose.
  for (int relay = 0; relay < kRelays; ++relay) {
    // All the radios share one parent frame, where Qt would make them exclusive together. A
    // separate exclusive group per relay lets each relay keep its own choice, and using the mode
    // value as button id lets checkedId and button() work in modes.
    mode_groups_[relay] = new QButtonGroup(this);
    for (const RelayMode& mode : kRelayModes) {
      mode_groups_[relay]->addButton(
          findChild<QRadioButton*>(id_name(mode_radio_id(relay, mode.value))), mode.value);
    }
  }
}

void RelayConfigDialog::connect_clicks() {
  auto push = [this](int id) { return findChild<QPushButton*>(id_name(id)); };
  auto box = [this](int id) { return findChild<QCheckBox*>(id_name(id)); };
  // Only Read, Write and Reboot go through run_flow and the FlowRunner; every other click below
  // runs synchronously through step.
  connect(push(kRead), &QPushButton::clicked, this, [this] { run_flow(&RelayConfig::read); });
  connect(push(kWrite), &QPushButton::clicked, this, [this] { run_flow(&RelayConfig::write); });
  connect(push(kReboot), &QPushButton::clicked, this, [this] { run_flow(&RelayConfig::reboot); });
  connect(push(kExit), &QPushButton::clicked, this, &QDialog::accept);
  connect(push(kUpdate), &QPushButton::clicked, this,
          [this] { step([this] { return model_.update_row(); }); });
  connect(push(kClear), &QPushButton::clicked, this,
          [this] { step([this] { return model_.clear_row(); }); });

  connect(dhcp_group_, &QButtonGroup::idClicked, this, [this](int id) {
    step([this, id] {
      model_.click_dhcp(id == kDhcpYes);
      return Outcome{};
    });
  });
  connect(box(kEventToServer), &QCheckBox::clicked, this, [this] {
    step([this] {
      model_.click_event_to_server();
      return Outcome{};
    });
  });
  connect(box(kCalendarBox), &QCheckBox::clicked, this, [this](bool checked) {
    step([this, checked] {
      model_.click_calendar(checked);
      return Outcome{};
    });
  });
  // Either box sends the state of both, read at click time, so the model always sees the pair
  // together.
  for (int id : {kTogglesBox, kInputsAsToggleBox}) {
    connect(box(id), &QCheckBox::clicked, this, [this, box] {
      const bool toggles = box(kTogglesBox)->isChecked();
      const bool inputs = box(kInputsAsToggleBox)->isChecked();
      step([this, toggles, inputs] {
        model_.click_toggles(toggles, inputs);
        return Outcome{};
      });
    });
  }
  for (int relay = 0; relay < kRelays; ++relay) {
    connect(box(kFirstRelayBox + relay), &QCheckBox::clicked, this, [this, relay](bool checked) {
      step([this, relay, checked] {
        model_.click_relay_enabled(relay, checked);
        return Outcome{};
      });
    });
    connect(mode_groups_[relay], &QButtonGroup::idClicked, this, [this, relay](int mode) {
      step([this, relay, mode] {
        model_.click_relay_mode(relay, mode);
        return Outcome{};
      });
    });
  }
  connect(calendar_list_, &QTreeWidget::clicked, this, [this] {
    // currentIndex gives the focused row; with no current item the model is told row -1.
    const QModelIndex focused = calendar_list_->currentIndex();
    const int row = focused.isValid() ? focused.row() : -1;
    step([this, row] {
      model_.pick_row(row);
      return Outcome{};
    });
  });
}

void RelayConfigDialog::form_from_widgets() {
  Form& form = model_.form();
  for (const TextControl& c : kTextControls) {
    // Every listed line edit is copied, whether or not it is enabled.
    form.*c.text = findChild<QLineEdit*>(id_name(c.id))->text().toStdString();
  }
  for (const CheckControl& c : kCheckControls) {
    form.*c.checked = findChild<QAbstractButton*>(id_name(c.id))->isChecked();
  }
  for (int relay = 0; relay < kRelays; ++relay) {
    form.relay_enabled[relay] = findChild<QCheckBox*>(id_name(kFirstRelayBox + relay))->isChecked();
    form.relay_time[relay] =
        findChild<QLineEdit*>(id_name(kFirstRelayTime + relay))->text().toStdString();
    // checkedId is -1 when no radio of the relay is checked; the form then keeps its previous mode
    // instead of taking -1.
    if (const int mode = mode_groups_[relay]->checkedId(); mode > 0) {
      form.relay_mode_checked[relay] = mode;
    }
  }
  for (int c = 0; c < kCalendarColumns; ++c) {
    form.calendar_edit[c] =
        findChild<QLineEdit*>(id_name(kFirstCalendarField + c))->text().toStdString();
  }
  // The version text and the list are only shown: the model keeps them.
}

void RelayConfigDialog::widgets_from_form() {
  const Form& form = model_.form();
  for (const TextControl& c : kTextControls) {
    set_text(findChild<QLineEdit*>(id_name(c.id)), form.*c.text);
  }
  // The version is a QLabel, so it is only ever written from the form, never read back.
  findChild<QLabel*>(id_name(kVersion))->setText(text_of(form.version));
  for (const CheckControl& c : kCheckControls) {
    set_checked(findChild<QAbstractButton*>(id_name(c.id)), form.*c.checked);
  }
  for (const EnableRule& rule : kEnableRules) {
    findChild<QWidget*>(id_name(rule.id))->setEnabled(form.*rule.enabled);
  }
  for (int relay = 0; relay < kRelays; ++relay) {
    auto* box = findChild<QCheckBox*>(id_name(kFirstRelayBox + relay));
    auto* time = findChild<QLineEdit*>(id_name(kFirstRelayTime + relay));
    set_checked(box, form.relay_enabled[relay]);
    set_text(time, form.relay_time[relay]);
    // One flag enables or disables every relay's box, time field and radios together.
    box->setEnabled(form.relay_controls_enabled);
    time->setEnabled(form.relay_controls_enabled);
    for (const RelayMode& mode : kRelayModes) {
      auto* radio = mode_groups_[relay]->button(mode.value);
      // A mode value no radio carries leaves all of that relay's radios unchecked.
      set_checked(radio, form.relay_mode_checked[relay] == mode.value);
      radio->setEnabled(form.relay_controls_enabled);
    }
  }
  for (int c = 0; c < kCalendarColumns; ++c) {
    set_text(findChild<QLineEdit*>(id_name(kFirstCalendarField + c)), form.calendar_edit[c]);
  }

  const int rows = static_cast<int>(form.calendar_rows.size());
  // Items are rebuilt only when the row count changes; otherwise their texts are overwritten in
  // place, so the list's current item is kept.
  if (calendar_list_->topLevelItemCount() != rows) {
    calendar_list_->clear();
    for (int row = 0; row < rows; ++row) new QTreeWidgetItem(calendar_list_);
  }
  for (int row = 0; row < rows; ++row) {
    QTreeWidgetItem* item = calendar_list_->topLevelItem(row);
    // Column 0 numbers rows from 1, and the form's calendar columns follow from column 1 on.
    item->setText(0, QString::number(row + 1));
    for (int c = 0; c < kCalendarColumns; ++c) {
      item->setText(c + 1, text_of(form.calendar_rows[row][c]));
    }
  }
}

void RelayConfigDialog::run_flow(Outcome (RelayConfig::*flow)()) {
  // A click during a running flow is dropped, so the model is never touched by two flows at once.
  if (busy()) return;
  // The form is filled on the window's thread before the flow starts; the flow reads only model_.
  form_from_widgets();
  runner_.run<Outcome>([this, flow] { return (model_.*flow)(); },
                       [this](Outcome outcome) {
                         // This completion lambda copies the flow's results back into the widgets
                         // before any message appears.
                         widgets_from_form();
                         show_outcome(outcome);
                       });
}

void RelayConfigDialog::step(const std::function<Outcome()>& work) {
  // The same busy guard as run_flow: while a flow runs, a click must not change the form the flow
  // is using.
  if (busy()) return;
  form_from_widgets();
  const Outcome outcome = work();
  widgets_from_form();
  show_outcome(outcome);
}

void RelayConfigDialog::show_outcome(const Outcome& outcome) {
  // An Outcome without a message shows nothing and moves no focus.
  if (!outcome.message) return;
  const Message& message = *outcome.message;
  // Only messages with the calendar caption get the information icon; all others are shown without
  // one.
  const auto icon = message.caption == kCalendarCaption ? dialog_support::Icon::information
                                                        : dialog_support::Icon::none;
  dialog_support::show_message(this, text_of(message.caption), text_of(message.text), icon,
                               [this, focus = outcome.focus_control] {
                                 // With no focus_control the callback does nothing; otherwise it
                                 // puts the caret in that line edit and selects its text.
                                 if (!focus) return;
                                 auto* field = findChild<QLineEdit*>(id_name(*focus));
                                 field->setFocus(Qt::OtherFocusReason);
                                 field->selectAll();
                               });
}

void RelayConfigDialog::size_date_columns() {
  // Integer division drops the remainder: a 480-pixel list gives (480 - 300) / 6 = 30 pixels per
  // date column.
  const int date_width = (calendar_list_->width() - kFixedColumnsWidth) / kDateColumns;
  for (int c = 0; c < static_cast<int>(std::size(kListColumns)); ++c) {
    if (kListColumns[c].width == 0) calendar_list_->setColumnWidth(c, date_width);
  }
}

void RelayConfigDialog::reject() {
  // QDialog routes Escape and the close button through reject, so both are ignored while a flow
  // runs.
  if (busy()) return;
  QDialog::reject();
}

}  // namespace relay_config
