#include "tools/terminal_config/terminal_config_dialog.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace terminal_config {
namespace {

using dialog_support::DialogUnits;
using dialog_support::id_name;
using dialog_support::Mnemonics;
using dialog_support::named;
using dialog_support::set_checked;
using dialog_support::set_text;
using dialog_support::text_of;

constexpr const char* kCaption = "Configuration utility for VORN321 v5.x";
constexpr const char* kAboutItem = "&About Lunder...";
constexpr const char* kAboutCaption = "About Lunder";
constexpr const char* kAboutLine = "Lunder Version 2.0 for VORN321 scanner";

constexpr int kExit = 1;
constexpr int kRead = 1013;
constexpr int kWrite = 1014;
constexpr int kReboot = 1071;
constexpr int kVersion = 1020;
constexpr int kPassive = 1023;
constexpr int kActive = 1024;
constexpr int kDhcpYes = 1058;
constexpr int kDhcpNo = 1059;
constexpr int kImageWidth = 1049;
constexpr int kImageHeight = 1050;
constexpr int kFirmwareUpdate = 1080;
constexpr int kSetFlash = 1082;
constexpr int kFlashStatus = 1083;

// The edit fields that hold a Form text. None of the terminal's number fields is limited
// to digits: the program reads a sign and blanks around a number as the C library does.
struct TextControl {
  int id;
  std::string Form::*text;
  bool four_octets;
  int width;  // dialog units
  int height;
};
constexpr TextControl kTextControls[] = {
    {1026, &Form::host, true, 99, 15},
    {1027, &Form::port, false, 40, 14},
    {1002, &Form::mac, false, 85, 14},
    {1008, &Form::ip_address, true, 99, 15},
    {1004, &Form::device_port, false, 40, 14},
    {1009, &Form::gateway, true, 99, 15},
    {1017, &Form::net_mask, true, 99, 15},
    {1010, &Form::server_address, true, 99, 15},
    {1011, &Form::server_port, false, 40, 14},
    {kImageWidth, &Form::image_width, false, 40, 14},
    {kImageHeight, &Form::image_height, false, 40, 16},
    {1066, &Form::dcr, false, 40, 14},
    {1068, &Form::dtr, false, 40, 14},
    {1069, &Form::pgc, false, 40, 14},
    {1070, &Form::detection_level, false, 40, 14},
    {1079, &Form::dark_threshold, false, 40, 14},
    {1064, &Form::device_id, false, 52, 14},
    {1074, &Form::production_day, false, 18, 14},
    {1075, &Form::production_month, false, 21, 14},
    {1076, &Form::production_year, false, 40, 14},
    {1077, &Form::firmware_version, false, 29, 14},
    {1078, &Form::release, false, 29, 14},
    {1081, &Form::firmware_file, false, 60, 14},
};

struct CheckControl {
  int id;
  bool Form::*checked;
};
constexpr CheckControl kCheckControls[] = {
    {kPassive, &Form::passive_mode},
    {kActive, &Form::active_mode},
    {kDhcpYes, &Form::dhcp_yes},
    {kDhcpNo, &Form::dhcp_no},
};

}  // namespace

ConfigDialog::ConfigDialog(Library library, std::function<void(std::chrono::milliseconds)> sleep,
                           QWidget* parent)
    : QDialog(parent), model_(std::move(library), std::move(sleep)) {
  dialog_support::set_up_window(this, kCaption, kAboutItem, [this] {
    dialog_support::show_about(this, kAboutCaption, kAboutLine);
  });
  lay_out();
  connect_clicks();
  widgets_from_form();
  // Shown, never edited: the image size is the sensor's, the status the flash's answer.
  for (int id : {kImageWidth, kImageHeight, kFlashStatus}) {
    findChild<QLineEdit*>(id_name(id))->setEnabled(false);
  }
}

ConfigDialog::~ConfigDialog() = default;

void ConfigDialog::lay_out() {
  const DialogUnits units(this);
  Mnemonics mnemonics;
  auto* column = new QVBoxLayout(this);
  column->setSizeConstraint(QLayout::SetFixedSize);

  for (const TextControl& c : kTextControls) {
    auto* field = named(new QLineEdit(this), c.id);
    if (c.four_octets) dialog_support::accept_four_octets(field);
    dialog_support::size_in_units(field, units, c.width, c.height);
  }
  auto field = [this](int id) { return findChild<QLineEdit*>(id_name(id)); };
  auto label = [&](const char* text, int id) {
    return dialog_support::buddy_label(text, field(id), mnemonics);
  };
  auto add_field = [&](QGridLayout* grid, int row, int col, const char* text, int id) {
    grid->addWidget(label(text, id), row, col);
    grid->addWidget(field(id), row, col + 1);
  };
  auto button = [](const char* text, int id) { return named(new QPushButton(text), id); };
  auto radio = [](const char* text, int id) { return named(new QRadioButton(text), id); };

  // Connection and network settings on the left, the buttons on the right.
  auto* top = new QGridLayout;
  column->addLayout(top);
  add_field(top, 0, 0, "Connect to IP", 1026);
  add_field(top, 0, 2, "Port", 1027);
  top->addWidget(button("Read", kRead), 0, 5);
  add_field(top, 1, 0, "MAC", 1002);
  top->addWidget(button("Write", kWrite), 1, 5);
  add_field(top, 2, 0, "IP address", 1008);
  add_field(top, 2, 2, "Port", 1004);
  top->addWidget(button("Reboot", kReboot), 2, 5);
  add_field(top, 3, 0, "Gateway", 1009);
  top->addWidget(new QLabel(QStringLiteral("Version of firmware")), 3, 2, 1, 3);
  add_field(top, 4, 0, "Mask", 1017);
  auto* version = named(new QLabel, kVersion);
  version->setMinimumWidth(units.x(101));
  top->addWidget(version, 4, 2, 1, 3);
  add_field(top, 5, 0, "IP Server", 1010);
  add_field(top, 5, 2, "Port", 1011);
  auto* exit = button("Exit", kExit);
  exit->setDefault(true);
  top->addWidget(exit, 5, 5);

  // Two independent radio pairs.
  auto* passive = radio("Passive mode (Server)", kPassive);
  auto* active = radio("Active mode (Client)", kActive);
  mode_group_ = new QButtonGroup(this);
  mode_group_->addButton(passive, kPassive);
  mode_group_->addButton(active, kActive);
  top->addWidget(dialog_support::buddy_label("Device mode", passive, mnemonics), 6, 0);
  top->addWidget(passive, 6, 1, 1, 3);
  top->addWidget(active, 7, 1, 1, 3);
  auto* yes = radio("Yes", kDhcpYes);
  auto* no = radio("No", kDhcpNo);
  dhcp_group_ = new QButtonGroup(this);
  dhcp_group_->addButton(yes, kDhcpYes);
  dhcp_group_->addButton(no, kDhcpNo);
  top->addWidget(dialog_support::buddy_label("DHCP", yes, mnemonics), 8, 0);
  top->addWidget(yes, 8, 1);
  top->addWidget(no, 9, 1);
  top->setColumnStretch(4, 1);

  // The image and the sensor.
  auto* image = new QGroupBox(QStringLiteral("Properties of image"));
  column->addWidget(image);
  auto* image_grid = new QGridLayout(image);
  add_field(image_grid, 0, 0, "Image width", kImageWidth);
  add_field(image_grid, 1, 0, "Image height", kImageHeight);
  auto* registers = new QGroupBox(QStringLiteral("Registers of sensor"));
  auto* register_grid = new QGridLayout(registers);
  add_field(register_grid, 0, 0, "DCR", 1066);
  add_field(register_grid, 1, 0, "DTR", 1068);
  add_field(register_grid, 2, 0, "PGC", 1069);
  image_grid->addWidget(registers, 0, 2, 3, 2);
  add_field(image_grid, 3, 2, "Fingerprint detection level", 1070);
  add_field(image_grid, 4, 2, "Threshold of dark", 1079);
  image_grid->setColumnStretch(1, 1);

  // The device's identity.
  auto* device = new QGroupBox(QStringLiteral("Properties of device"));
  column->addWidget(device);
  auto* device_grid = new QGridLayout(device);
  add_field(device_grid, 0, 0, "Device ID", 1064);
  auto* date = new QHBoxLayout;
  date->addWidget(field(1074));
  date->addWidget(field(1075));
  date->addWidget(field(1076));
  device_grid->addWidget(label("Production date", 1074), 0, 2);
  device_grid->addLayout(date, 0, 3);
  auto* version_row = new QHBoxLayout;
  version_row->addWidget(label("Version", 1077));
  version_row->addWidget(field(1077));
  version_row->addSpacing(units.x(10));
  version_row->addWidget(label("Release", 1078));
  version_row->addWidget(field(1078));
  device_grid->addLayout(version_row, 1, 2, 1, 2, Qt::AlignLeft);
  device_grid->setColumnStretch(1, 1);

  // Firmware and data flash.
  auto* firmware = new QHBoxLayout;
  column->addLayout(firmware);
  firmware->addWidget(label("Firmware", 1081));
  firmware->addWidget(field(1081));
  firmware->addWidget(button("Firmware Update", kFirmwareUpdate));
  firmware->addWidget(button("Set flash", kSetFlash));
  auto* status = named(new QLineEdit, kFlashStatus);
  dialog_support::size_in_units(status, units, 40, 14);
  firmware->addWidget(status);
  firmware->addStretch(1);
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
  connect(push(kExit), &QPushButton::clicked, this, &QDialog::accept);
  // The radios only set the model's choice; nothing is sent.
  connect(mode_group_, &QButtonGroup::idClicked, this, [this](int id) {
    if (busy()) return;
    form_from_widgets();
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
  findChild<QPushButton*>(id_name(kWrite))->setEnabled(form.write_enabled);
}

void ConfigDialog::run_flow(std::function<Outcome()> flow,
                            std::function<void(const Outcome&)> then) {
  if (busy()) return;
  form_from_widgets();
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
             if (outcome.message || !model_.firmware_question_pending()) return;
             dialog_support::ask(
                 this, kFirmwareQuestionCaption, kFirmwareQuestion, [this](bool yes) {
                   run_flow([this, yes] { return model_.finish_firmware_update(yes); });
                 });
           });
}

void ConfigDialog::show_outcome(const Outcome& outcome) {
  if (!outcome.message) return;
  dialog_support::show_message(this, text_of(outcome.message->caption),
                               text_of(outcome.message->text), dialog_support::Icon::none);
}

void ConfigDialog::reject() {
  if (busy()) return;
  QDialog::reject();
}

}  // namespace terminal_config
