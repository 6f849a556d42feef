/*
 * Builds the terminal window from one table of controls and runs the model's flows behind its
 * buttons. Each control's id becomes its widget's object name, and every later lookup finds the
 * widget by that name. A click copies the widgets into the model's form, runs the flow through the
 * runner, then copies the form back and shows any message. The firmware update chains two flows
 * around a question, and `busy()` turns away clicks, radio choices and closing while a flow runs.
 */
#include "tools/terminal_config/terminal_config_dialog.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <array>
#include <initializer_list>

namespace terminal_config {
namespace {

using dialog_support::DialogUnits;
using dialog_support::id_name;
using dialog_support::Mnemonics;
using dialog_support::set_checked;
using dialog_support::set_text;
using dialog_support::text_of;

constexpr const char* kCaption = "Configuration utility for VORN321 v5.x";
// The ampersand marks the menu item's keyboard mnemonic in Qt's text.
constexpr const char* kAboutItem = "&About Lunder...";
constexpr const char* kAboutCaption = "About Lunder";
constexpr const char* kAboutLine = "Lunder Version 2.0 for VORN321 scanner";

// The controls' ids.
constexpr int kExit = 1;
// These numbers are the same ones noted on Form's fields, and id_name turns each into the object
// name that findChild looks for.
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
constexpr int kPassive = 1023;
constexpr int kActive = 1024;
constexpr int kDhcpYes = 1058;
constexpr int kDhcpNo = 1059;
constexpr int kImageWidth = 1049;
constexpr int kImageHeight = 1050;
constexpr int kDcr = 1066;
constexpr int kDtr = 1068;
constexpr int kPgc = 1069;
constexpr int kDetectionLevel = 1070;
constexpr int kDarkThreshold = 1079;
constexpr int kDeviceId = 1064;
constexpr int kProductionDay = 1074;
constexpr int kProductionMonth = 1075;
constexpr int kProductionYear = 1076;
constexpr int kFirmwareVersion = 1077;
constexpr int kRelease = 1078;
constexpr int kFirmwareFile = 1081;
constexpr int kFirmwareUpdate = 1080;
constexpr int kSetFlash = 1082;
constexpr int kFlashStatus = 1083;

// The window's grids: the connection and network settings with the buttons, the frames of
// the image, the sensor's registers and the device, the rows inside the device's frame,
// and the firmware row.
enum Area { kTop, kImage, kRegisters, kDevice, kDate, kVersionRow, kFirmware, kAreas };

using dialog_layout::Control;
using dialog_layout::Keys;
using dialog_layout::Kind;

// Row by row as the terminal tools have always laid the window out; the labels' mnemonics
// are handed out in this order. None of the terminal's number fields is limited to digits:
// the program reads a sign and blanks around a number as the C library does.
constexpr Control kLayout[] = {
    {.id = kHost,
     .buddy = "Connect to IP",
     .keys = Keys::four_octets,
     .size = {99, 15},
     .at = {kTop, 0, 1},
     .label_at = {kTop, 0, 0}},
    {.id = kPort, .buddy = "Port", .size = {40, 14}, .at = {kTop, 0, 3}, .label_at = {kTop, 0, 2}},
    {.id = kRead, .kind = Kind::push_button, .caption = "Read", .at = {kTop, 0, 5}},
    {.id = kMac, .buddy = "MAC", .size = {85, 14}, .at = {kTop, 1, 1}, .label_at = {kTop, 1, 0}},
    {.id = kWrite, .kind = Kind::push_button, .caption = "Write", .at = {kTop, 1, 5}},
    {.id = kIpAddress,
     .buddy = "IP address",
     .keys = Keys::four_octets,
     .size = {99, 15},
     .at = {kTop, 2, 1},
     .label_at = {kTop, 2, 0}},
    {.id = kDevicePort,
     .buddy = "Port",
     .size = {40, 14},
     .at = {kTop, 2, 3},
     .label_at = {kTop, 2, 2}},
    {.id = kReboot, .kind = Kind::push_button, .caption = "Reboot", .at = {kTop, 2, 5}},
    {.id = kGateway,
     .buddy = "Gateway",
     .keys = Keys::four_octets,
     .size = {99, 15},
     .at = {kTop, 3, 1},
     .label_at = {kTop, 3, 0}},
    {.kind = Kind::text, .caption = "Version of firmware", .at = {kTop, 3, 2, 1, 3}},
    {.id = kNetMask,
     .buddy = "Mask",
     .keys = Keys::four_octets,
     .size = {99, 15},
     .at = {kTop, 4, 1},
     .label_at = {kTop, 4, 0}},
    {.id = kVersion, .kind = Kind::text, .size = {101, 0}, .at = {kTop, 4, 2, 1, 3}},
    {.id = kServerAddress,
     .buddy = "IP Server",
     .keys = Keys::four_octets,
     .size = {99, 15},
     .at = {kTop, 5, 1},
     .label_at = {kTop, 5, 0}},
    {.id = kServerPort,
     .buddy = "Port",
     .size = {40, 14},
     .at = {kTop, 5, 3},
     .label_at = {kTop, 5, 2}},
    {.id = kExit, .kind = Kind::default_button, .caption = "Exit", .at = {kTop, 5, 5}},
    {.id = kPassive,
     .kind = Kind::radio,
     .caption = "Passive mode (Server)",
     .buddy = "Device mode",
     .at = {kTop, 6, 1, 1, 3},
     .label_at = {kTop, 6, 0}},
    {.id = kActive,
     .kind = Kind::radio,
     .caption = "Active mode (Client)",
     .at = {kTop, 7, 1, 1, 3}},
    {.id = kDhcpYes,
     .kind = Kind::radio,
     .caption = "Yes",
     .buddy = "DHCP",
     .at = {kTop, 8, 1},
     .label_at = {kTop, 8, 0}},
    {.id = kDhcpNo, .kind = Kind::radio, .caption = "No", .at = {kTop, 9, 1}},

    {.id = kImageWidth,
     .buddy = "Image width",
     .size = {40, 14},
     .at = {kImage, 0, 1},
     .label_at = {kImage, 0, 0}},
    {.id = kImageHeight,
     .buddy = "Image height",
     .size = {40, 16},
     .at = {kImage, 1, 1},
     .label_at = {kImage, 1, 0}},
    {.id = kDcr,
     .buddy = "DCR",
     .size = {40, 14},
     .at = {kRegisters, 0, 1},
     .label_at = {kRegisters, 0, 0}},
    {.id = kDtr,
     .buddy = "DTR",
     .size = {40, 14},
     .at = {kRegisters, 1, 1},
     .label_at = {kRegisters, 1, 0}},
    {.id = kPgc,
     .buddy = "PGC",
     .size = {40, 14},
     .at = {kRegisters, 2, 1},
     .label_at = {kRegisters, 2, 0}},
    {.id = kDetectionLevel,
     .buddy = "Fingerprint detection level",
     .size = {40, 14},
     .at = {kImage, 3, 3},
     .label_at = {kImage, 3, 2}},
    {.id = kDarkThreshold,
     .buddy = "Threshold of dark",
     .size = {40, 14},
     .at = {kImage, 4, 3},
     .label_at = {kImage, 4, 2}},

    {.id = kDeviceId,
     .buddy = "Device ID",
     .size = {52, 14},
     .at = {kDevice, 0, 1},
     .label_at = {kDevice, 0, 0}},
    {.id = kProductionDay,
     .buddy = "Production date",
     .size = {18, 14},
     .at = {kDate, 0, 0},
     .label_at = {kDevice, 0, 2}},
    {.id = kProductionMonth, .size = {21, 14}, .at = {kDate, 0, 1}},
    {.id = kProductionYear, .size = {40, 14}, .at = {kDate, 0, 2}},
    {.id = kFirmwareVersion,
     .buddy = "Version",
     .size = {29, 14},
     .at = {kVersionRow, 0, 1},
     .label_at = {kVersionRow, 0, 0}},
    {.id = kRelease,
     .buddy = "Release",
     .size = {29, 14},
     .at = {kVersionRow, 0, 4},
     .label_at = {kVersionRow, 0, 3}},

    {.id = kFirmwareFile,
     .buddy = "Firmware",
     .size = {60, 14},
     .at = {kFirmware, 0, 1},
     .label_at = {kFirmware, 0, 0}},
    {.id = kFirmwareUpdate,
     .kind = Kind::push_button,
     .caption = "Firmware Update",
     .at = {kFirmware, 0, 2}},
    {.id = kSetFlash, .kind = Kind::push_button, .caption = "Set flash", .at = {kFirmware, 0, 3}},
    {.id = kFlashStatus, .size = {40, 14}, .at = {kFirmware, 0, 4}},
};
// Converted with units.x into the minimum width of the empty column 2 of the version row. That
// column lies between Version's field in column 1 and Release's label in column 3.
constexpr int kVersionRowGap = 10;  // dialog units between Version and Release

// The edit fields that hold a Form text.
struct TextControl {
  int id;
  // A pointer to member, so `form.*text` reaches the field. Both copy directions walk this table,
  // so a control listed here is copied both ways.
  std::string Form::*text;
};
// kVersion and kFlashStatus are left out. The first is a label. The second is only written to its
// widget, so nothing typed there reaches the model.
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
    {kImageWidth, &Form::image_width},
    {kImageHeight, &Form::image_height},
    {kDcr, &Form::dcr},
    {kDtr, &Form::dtr},
    {kPgc, &Form::pgc},
    {kDetectionLevel, &Form::detection_level},
    {kDarkThreshold, &Form::dark_threshold},
    {kDeviceId, &Form::device_id},
    {kProductionDay, &Form::production_day},
    {kProductionMonth, &Form::production_month},
    {kProductionYear, &Form::production_year},
    {kFirmwareVersion, &Form::firmware_version},
    {kRelease, &Form::release},
    {kFirmwareFile, &Form::firmware_file},
};

struct CheckControl {
  int id;
  bool Form::*checked;
};
// Both radios of each pair are copied, so the form holds the checked state of each one as the
// widgets show it.
constexpr CheckControl kCheckControls[] = {
    {kPassive, &Form::passive_mode},
    {kActive, &Form::active_mode},
    {kDhcpYes, &Form::dhcp_yes},
    {kDhcpNo, &Form::dhcp_no},
};

// Each radio is added with its control id as the button id, so idClicked reports the control id
// itself. The group is owned by the dialog, and a QButtonGroup is exclusive by default, so each
// pair keeps its own single choice.
QButtonGroup* radio_group(QDialog* dialog, std::initializer_list<int> ids) {
  auto* group = new QButtonGroup(dialog);
  for (int id : ids) group->addButton(dialog->findChild<QRadioButton*>(id_name(id)), id);
  return group;
}

}  // namespace

ConfigDialog::ConfigDialog(Library library, std::function<void(std::chrono::milliseconds)> sleep,
                           QWidget* parent)
    : QDialog(parent), model_(std::move(library), std::move(sleep)) {
  dialog_support::set_up_window(this, kCaption, kAboutItem, [this] {
    dialog_support::show_about(this, kAboutCaption, kAboutLine);
  });
  // lay_out must come before connect_clicks, which looks the buttons up by name and connects to
  // the radio groups lay_out creates. widgets_from_form then shows the model's starting form, such
  // as the default host, port and firmware file.
  lay_out();
  connect_clicks();
  widgets_from_form();
  // Shown, never edited: the image size is the sensor's, the status the flash's answer.
  for (int id : {kImageWidth, kImageHeight, kFlashStatus}) {
    findChild<QLineEdit*>(id_name(id))->setEnabled(false);
  }
}

ConfigDialog::~ConfigDialog() = default;

std::span<const dialog_layout::Control> ConfigDialog::layout() { return kLayout; }

void ConfigDialog::lay_out() {
  // Sizes in the table are dialog units; `units` converts them to pixels for this window.
  const DialogUnits units(this);
  Mnemonics mnemonics;
  auto* column = new QVBoxLayout(this);
  // The window is fixed to its layout's size hint, so it cannot be resized.
  column->setSizeConstraint(QLayout::SetFixedSize);
  std::array<QGridLayout*, kAreas> areas{};
  // One grid per Area value, indexed by the Area stored in each control's position.
  for (QGridLayout*& area : areas) area = new QGridLayout;

  column->addLayout(areas[kTop]);
  // Column 4 of the top grid holds no control. Stretching it pushes the buttons in column 5 to the
  // right edge.
  areas[kTop]->setColumnStretch(4, 1);
  auto* image = new QGroupBox(QStringLiteral("Properties of image"));
  image->setLayout(areas[kImage]);
  column->addWidget(image);
  auto* registers = new QGroupBox(QStringLiteral("Registers of sensor"));
  registers->setLayout(areas[kRegisters]);
  // The registers frame covers rows 0 to 2 of the image grid, columns 2 and 3. The detection level
  // and dark threshold fill those same columns in rows 3 and 4 below it.
  areas[kImage]->addWidget(registers, 0, 2, 3, 2);
  areas[kImage]->setColumnStretch(1, 1);
  auto* device = new QGroupBox(QStringLiteral("Properties of device"));
  device->setLayout(areas[kDevice]);
  column->addWidget(device);
  // The three date fields share their own grid, placed just right of the "Production date" label
  // in column 2.
  areas[kDevice]->addLayout(areas[kDate], 0, 3);
  areas[kDevice]->addLayout(areas[kVersionRow], 1, 2, 1, 2, Qt::AlignLeft);
  areas[kDevice]->setColumnStretch(1, 1);
  areas[kVersionRow]->setColumnMinimumWidth(2, units.x(kVersionRowGap));
  column->addLayout(areas[kFirmware]);
  // Column 5 holds nothing after the flash status in column 4 and takes up the spare width.
  areas[kFirmware]->setColumnStretch(5, 1);

  // Places every control and its label into the grids, handing out mnemonics in table order.
  dialog_layout::lay_out(this, kLayout, areas, units, mnemonics);
  // Two independent radio pairs.
  mode_group_ = radio_group(this, {kPassive, kActive});
  dhcp_group_ = radio_group(this, {kDhcpYes, kDhcpNo});
}

void ConfigDialog::connect_clicks() {
  auto push = [this](int id) { return findChild<QPushButton*>(id_name(id)); };
  connect(push(kRead), &QPushButton::clicked, this,
          [this] { run_flow([this] { return model_.read(); }); });
  connect(push(kWrite), &QPushButton::clicked, this,
          [this] { run_flow([this] { return model_.write(); }); });
  connect(push(kReboot), &QPushButton::clicked, this,
          [this] { run_flow([this] { return model_.reboot(); }); });
  connect(push(kSetFlash), &QPushButton::clicked, this,
          [this] { run_flow([this] { return model_.set_flash(); }); });
  connect(push(kFirmwareUpdate), &QPushButton::clicked, this, [this] { firmware_update(); });
  // Exit goes through accept, not reject.
  connect(push(kExit), &QPushButton::clicked, this, &QDialog::accept);
  // The radios only set the model's choice; nothing is sent.
  connect(mode_group_, &QButtonGroup::idClicked, this, [this](int id) {
    // The form is refreshed from the widgets first, so the model's choice is made against the
    // current edits. The widgets are then redrawn with whatever the click changed in the form.
    if (busy()) return;
    form_from_widgets();
    // true means the Active (Client) radio was clicked, false the Passive one.
    model_.click_mode(id == kActive);
    widgets_from_form();
  });
  connect(dhcp_group_, &QButtonGroup::idClicked, this, [this](int id) {
    if (busy()) return;
    form_from_widgets();
    model_.click_dhcp(id == kDhcpYes);
    widgets_from_form();
  });
}

void ConfigDialog::form_from_widgets() {
  Form& form = model_.form();
  for (const TextControl& c : kTextControls) {
    // toStdString gives the field's text as UTF-8.
    form.*c.text = findChild<QLineEdit*>(id_name(c.id))->text().toStdString();
  }
  for (const CheckControl& c : kCheckControls) {
    form.*c.checked = findChild<QAbstractButton*>(id_name(c.id))->isChecked();
  }
  // The version text and the flash status are only shown: the model keeps them.
}

void ConfigDialog::widgets_from_form() {
  const Form& form = model_.form();
  for (const TextControl& c : kTextControls) {
    set_text(findChild<QLineEdit*>(id_name(c.id)), form.*c.text);
  }
  for (const CheckControl& c : kCheckControls) {
    set_checked(findChild<QAbstractButton*>(id_name(c.id)), form.*c.checked);
  }
  findChild<QLabel*>(id_name(kVersion))->setText(text_of(form.version));
  set_text(findChild<QLineEdit*>(id_name(kFlashStatus)), form.flash_status);
  // Write stays disabled until the model sets write_enabled, which starts false.
  findChild<QPushButton*>(id_name(kWrite))->setEnabled(form.write_enabled);
}

void ConfigDialog::run_flow(std::function<Outcome()> flow,
                            std::function<void(const Outcome&)> then) {
  // A second click while a flow runs is dropped, not queued.
  if (busy()) return;
  // The edits are copied before the flow starts. The flow then works only on the model's form,
  // never on the widgets, while it runs.
  form_from_widgets();
  // The widgets are redrawn before the message is shown and before `then` runs. Firmware's `then`
  // relies on this order when it reads the model's state.
  runner_.run<Outcome>(std::move(flow), [this, then = std::move(then)](Outcome outcome) {
    widgets_from_form();
    show_outcome(outcome);
    if (then) then(outcome);
  });
}

void ConfigDialog::firmware_update() {
  // The terminal stays connected while the file is read and the question is open.
  run_flow([this] { return model_.begin_firmware_update(); },
           [this](const Outcome& outcome) {
             // A message means the first half ended and closed the terminal. With no question
             // pending there is nothing to ask.
             if (outcome.message || !model_.firmware_question_pending()) return;
             dialog_support::ask(
                 this, kFirmwareQuestionCaption, kFirmwareQuestion, [this](bool yes) {
                   // The second half is a new flow of its own. It is turned away if another flow
                   // is running, and it copies the widgets into the form again before it starts.
                   run_flow([this, yes] { return model_.finish_firmware_update(yes); });
                 });
           });
}

void ConfigDialog::show_outcome(const Outcome& outcome) {
  if (!outcome.message) return;
  // Both texts come from the model's Outcome, shown with no icon.
  dialog_support::show_message(this, text_of(outcome.message->caption),
                               text_of(outcome.message->text), dialog_support::Icon::none);
}

// In QDialog both the Escape key and the window's close button end up in reject, so neither can
// close the window during a flow.
void ConfigDialog::reject() {
  if (busy()) return;
  QDialog::reject();
}

}  // namespace terminal_config
