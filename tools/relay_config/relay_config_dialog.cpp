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

// Controls without a row of their own in the tables below.
constexpr int kExit = 1;
constexpr int kRead = 1013;
constexpr int kWrite = 1014;
constexpr int kReboot = 1071;
constexpr int kVersion = 1020;
constexpr int kDhcpYes = 1058;
constexpr int kDhcpNo = 1059;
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

// The edit fields that hold a Form text, with what they let an installer type.
enum class Keys { any, digits, four_octets };
struct TextControl {
  int id;
  std::string Form::*text;
  Keys keys;
  int width;  // dialog units
  int height;
};
constexpr TextControl kTextControls[] = {
    {1026, &Form::host, Keys::four_octets, 100, 15},
    {1027, &Form::port, Keys::digits, 40, 14},
    {1002, &Form::mac, Keys::any, 85, 14},
    {1008, &Form::ip_address, Keys::four_octets, 100, 15},
    {1004, &Form::device_port, Keys::digits, 40, 14},
    {1009, &Form::gateway, Keys::four_octets, 100, 15},
    {1017, &Form::net_mask, Keys::four_octets, 100, 15},
    {1010, &Form::server_address, Keys::four_octets, 100, 15},
    {1011, &Form::server_port, Keys::digits, 40, 14},
    {1064, &Form::device_id, Keys::digits, 50, 14},
    {1167, &Form::type_of_device, Keys::digits, 26, 14},
};

// Check boxes and radios that mirror a Form flag.
struct CheckControl {
  int id;
  bool Form::*checked;
};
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
constexpr ListColumn kListColumns[] = {
    {"N", 30},   {"Type", 30}, {"N Rel", 40}, {"Hour", 35}, {"Min", 30},
    {"Sec", 35}, {"Hour", 35}, {"Min", 30},   {"Sec", 35},  {"Day", 0},
    {"Mon", 0},  {"Year", 0},  {"Day", 0},    {"Mon", 0},   {"Year", 0},
};
constexpr int kFixedColumnsWidth = 300;
constexpr int kDateColumns = 6;
static_assert(std::size(kListColumns) == kCalendarColumns + 1);

// The edit row under the list: each field's label, and the group label over some of them.
struct CalendarField {
  const char* label;
  const char* group;
};
constexpr CalendarField kCalendarFields[] = {
    {"Type", nullptr},     {"Relay", nullptr},   {"Hour ", nullptr},    {"Min", "Switch ON"},
    {"Sec", nullptr},      {"Hour", nullptr},    {"Min", "Switch OFF"}, {"Sec", nullptr},
    {"Day", nullptr},      {"Mon", "Switch ON"}, {"Year", nullptr},     {"Day", nullptr},
    {"Mon", "Switch OFF"}, {"Year", nullptr},
};
static_assert(std::size(kCalendarFields) == kCalendarColumns);
constexpr int kCalendarFieldWidth = 18;
constexpr int kCalendarFieldHeight = 14;

constexpr const char kDayTypeHelp[] =
    "Type: 1-Sunday, 2-Monday, 3-Tuesday, 4-Wednesday, 5-Thursday, 6-Friday, 7-Saturday, 8 - "
    "All days ";
constexpr const char* kHelpLines[] = {
    kDayTypeHelp,
    "9-Saturday+Sunday (7,1), 10- (2,3,4,5,6), 11-(2,4,6,1), 12-(3,5,7)",
    "Relay: Number of relay 1, 2 or 3 (for TAMR123) and 1,2,3 or 4 for TAMR114",
};
constexpr int kSecondHelpLineIndent = 18;  // dialog units: it continues the first

int mode_radio_id(int relay, int mode) {
  return kFirstModeRadio + relay * kModesPerRelay + (mode - 1);
}

}  // namespace

RelayConfigDialog::RelayConfigDialog(Library library,
                                     std::function<void(std::chrono::milliseconds)> sleep,
                                     QWidget* parent)
    : QDialog(parent), model_(std::move(library), std::move(sleep)) {
  dialog_support::set_up_window(this, kCaption, kAboutItem, [this] {
    dialog_support::show_about(this, kAboutCaption, kAboutLine);
  });
  lay_out();
  connect_clicks();
  widgets_from_form();
  // "Event to Server" stays disabled for the life of the window.
  findChild<QCheckBox*>(id_name(kEventToServer))->setEnabled(false);
}

RelayConfigDialog::~RelayConfigDialog() = default;

void RelayConfigDialog::lay_out() {
  const DialogUnits units(this);
  Mnemonics mnemonics;
  auto* frame = new QGroupBox;  // the frame without text around every control
  auto* outer = new QVBoxLayout(this);
  outer->setSizeConstraint(QLayout::SetFixedSize);
  outer->addWidget(frame);
  auto* column = new QVBoxLayout(frame);

  // Connection, network settings and services: labels and fields on the left, buttons and
  // service boxes on the right, row by row as the controller tools always laid them out.
  auto* top = new QGridLayout;
  column->addLayout(top);
  for (const TextControl& c : kTextControls) {
    auto* field = named(new QLineEdit(this), c.id);
    if (c.keys == Keys::digits) dialog_support::accept_digits_only(field);
    if (c.keys == Keys::four_octets) dialog_support::accept_four_octets(field);
    dialog_support::size_in_units(field, units, c.width, c.height);
  }
  auto field = [this](int id) { return findChild<QLineEdit*>(id_name(id)); };
  auto add_field = [&](int row, int col, const char* label, int id) {
    top->addWidget(dialog_support::buddy_label(label, field(id), mnemonics), row, col);
    top->addWidget(field(id), row, col + 1);
  };
  auto button = [](const char* text, int id) { return named(new QPushButton(text), id); };
  auto check = [](const char* text, int id) { return named(new QCheckBox(text), id); };

  add_field(0, 0, "Connect to IP", 1026);
  add_field(0, 2, "Port", 1027);
  top->addWidget(button("Read", kRead), 0, 5);
  top->addWidget(button("Write", kWrite), 1, 5);
  add_field(2, 0, "MAC", 1002);
  add_field(3, 0, "IP address", 1008);
  add_field(3, 2, "Port", 1004);
  top->addWidget(button("Reboot", kReboot), 3, 5);
  add_field(4, 0, "Gateway", 1009);
  auto* exit = button("Exit", kExit);
  exit->setDefault(true);
  top->addWidget(exit, 4, 5);
  add_field(5, 0, "Mask", 1017);
  top->addWidget(new QLabel(QStringLiteral("Version of firmware")), 6, 2, 1, 2, Qt::AlignRight);
  auto* version = named(new QLabel, kVersion);
  version->setMinimumWidth(units.x(81));
  top->addWidget(version, 6, 4, 1, 2);
  add_field(7, 0, "IP Server", 1010);
  add_field(7, 2, "Port", 1011);
  top->addWidget(check("Event to Server", kEventToServer), 7, 5);

  auto* yes = named(new QRadioButton(QStringLiteral("Yes")), kDhcpYes);
  auto* no = named(new QRadioButton(QStringLiteral("No")), kDhcpNo);
  dhcp_group_ = new QButtonGroup(this);
  dhcp_group_->addButton(yes, kDhcpYes);
  dhcp_group_->addButton(no, kDhcpNo);
  top->addWidget(dialog_support::buddy_label("DHCP", yes, mnemonics), 8, 0);
  top->addWidget(yes, 8, 1);
  top->addWidget(check("Calendar", kCalendarBox), 8, 5);
  top->addWidget(no, 9, 1);
  top->addWidget(check("Toggles", kTogglesBox), 9, 5);
  add_field(10, 0, "Device ID", 1064);
  add_field(10, 2, "Type of device", 1167);
  top->addWidget(check("Inputs as Toggle", kInputsAsToggleBox), 11, 5);
  top->setColumnStretch(4, 1);

  // The four relays side by side: the box, the five modes, the time in seconds.
  auto* relays = new QGridLayout;
  column->addLayout(relays);
  for (int relay = 0; relay < kRelays; ++relay) {
    auto* box = check(("Relay " + std::to_string(relay + 1)).c_str(), kFirstRelayBox + relay);
    relays->addWidget(box, 0, relay * 2, 1, 2);
    mode_groups_[relay] = new QButtonGroup(this);
    int row = 1;
    for (const RelayMode& mode : kRelayModes) {
      auto* radio = named(new QRadioButton(mode.text), mode_radio_id(relay, mode.value));
      mode_groups_[relay]->addButton(radio, mode.value);
      relays->addWidget(radio, row++, relay * 2, 1, 2);
    }
    auto* time = named(new QLineEdit, kFirstRelayTime + relay);
    dialog_support::accept_digits_only(time);
    dialog_support::size_in_units(time, units, 40, 14);
    relays->addWidget(time, row, relay * 2);
    relays->addWidget(dialog_support::buddy_label("Sec", time, mnemonics), row, relay * 2 + 1);
  }

  // The calendar: the list of ten records, the edit row under it, Update and Clear, help.
  calendar_list_ = named(new QTreeWidget, kCalendarList);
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
  calendar_list_->header()->setStretchLastSection(false);
  for (int c = 0; c < static_cast<int>(std::size(kListColumns)); ++c) {
    if (kListColumns[c].width > 0) calendar_list_->setColumnWidth(c, kListColumns[c].width);
  }
  dialog_support::size_in_units(calendar_list_, units, 375, 76);
  size_date_columns();
  column->addWidget(calendar_list_);

  auto* edit_row = new QGridLayout;
  column->addLayout(edit_row);
  for (int c = 0; c < kCalendarColumns; ++c) {
    auto* edit = named(new QLineEdit, kFirstCalendarField + c);
    dialog_support::accept_digits_only(edit);
    dialog_support::size_in_units(edit, units, kCalendarFieldWidth + 4, kCalendarFieldHeight);
    // A group label stands over the middle field of its three.
    if (kCalendarFields[c].group != nullptr) {
      edit_row->addWidget(new QLabel(QString::fromLatin1(kCalendarFields[c].group)), 0, c - 1, 1, 3,
                          Qt::AlignCenter);
    }
    edit_row->addWidget(dialog_support::buddy_label(kCalendarFields[c].label, edit, mnemonics), 1,
                        c);
    edit_row->addWidget(edit, 2, c);
  }
  auto* buttons = new QHBoxLayout;
  buttons->addSpacing(units.x(108));
  buttons->addWidget(button("Update", kUpdate));
  buttons->addSpacing(units.x(33));
  buttons->addWidget(button("Clear", kClear));
  buttons->addStretch(1);
  column->addLayout(buttons);
  for (std::size_t i = 0; i < std::size(kHelpLines); ++i) {
    auto* help = new QLabel(QString::fromLatin1(kHelpLines[i]));
    if (i == 1) help->setIndent(units.x(kSecondHelpLineIndent));
    column->addWidget(help);
  }
}

void RelayConfigDialog::connect_clicks() {
  auto push = [this](int id) { return findChild<QPushButton*>(id_name(id)); };
  auto box = [this](int id) { return findChild<QCheckBox*>(id_name(id)); };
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
    form.*c.text = findChild<QLineEdit*>(id_name(c.id))->text().toStdString();
  }
  for (const CheckControl& c : kCheckControls) {
    form.*c.checked = findChild<QAbstractButton*>(id_name(c.id))->isChecked();
  }
  for (int relay = 0; relay < kRelays; ++relay) {
    form.relay_enabled[relay] = findChild<QCheckBox*>(id_name(kFirstRelayBox + relay))->isChecked();
    form.relay_time[relay] =
        findChild<QLineEdit*>(id_name(kFirstRelayTime + relay))->text().toStdString();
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
    box->setEnabled(form.relay_controls_enabled);
    time->setEnabled(form.relay_controls_enabled);
    for (const RelayMode& mode : kRelayModes) {
      auto* radio = mode_groups_[relay]->button(mode.value);
      set_checked(radio, form.relay_mode_checked[relay] == mode.value);
      radio->setEnabled(form.relay_controls_enabled);
    }
  }
  for (int c = 0; c < kCalendarColumns; ++c) {
    set_text(findChild<QLineEdit*>(id_name(kFirstCalendarField + c)), form.calendar_edit[c]);
  }

  const int rows = static_cast<int>(form.calendar_rows.size());
  if (calendar_list_->topLevelItemCount() != rows) {
    calendar_list_->clear();
    for (int row = 0; row < rows; ++row) new QTreeWidgetItem(calendar_list_);
  }
  for (int row = 0; row < rows; ++row) {
    QTreeWidgetItem* item = calendar_list_->topLevelItem(row);
    item->setText(0, QString::number(row + 1));
    for (int c = 0; c < kCalendarColumns; ++c) {
      item->setText(c + 1, text_of(form.calendar_rows[row][c]));
    }
  }
}

void RelayConfigDialog::run_flow(Outcome (RelayConfig::*flow)()) {
  if (busy()) return;
  form_from_widgets();
  runner_.run<Outcome>([this, flow] { return (model_.*flow)(); },
                       [this](Outcome outcome) {
                         widgets_from_form();
                         show_outcome(outcome);
                       });
}

void RelayConfigDialog::step(const std::function<Outcome()>& work) {
  if (busy()) return;
  form_from_widgets();
  const Outcome outcome = work();
  widgets_from_form();
  show_outcome(outcome);
}

void RelayConfigDialog::show_outcome(const Outcome& outcome) {
  if (!outcome.message) return;
  const Message& message = *outcome.message;
  const auto icon = message.caption == kCalendarCaption ? dialog_support::Icon::information
                                                        : dialog_support::Icon::none;
  dialog_support::show_message(this, text_of(message.caption), text_of(message.text), icon,
                               [this, focus = outcome.focus_control] {
                                 if (!focus) return;
                                 auto* field = findChild<QLineEdit*>(id_name(*focus));
                                 field->setFocus(Qt::OtherFocusReason);
                                 field->selectAll();
                               });
}

void RelayConfigDialog::size_date_columns() {
  const int date_width = (calendar_list_->width() - kFixedColumnsWidth) / kDateColumns;
  for (int c = 0; c < static_cast<int>(std::size(kListColumns)); ++c) {
    if (kListColumns[c].width == 0) calendar_list_->setColumnWidth(c, date_width);
  }
}

void RelayConfigDialog::reject() {
  if (busy()) return;
  QDialog::reject();
}

}  // namespace relay_config
