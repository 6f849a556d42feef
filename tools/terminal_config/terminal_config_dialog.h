// lunder321's window: the settings of a type 321 terminal, its firmware and its data
// flash, as a thin view over TerminalConfig. Every control carries its id as object name.
// The flows run off the window's thread; the window is disabled until they return. The
// firmware flow asks its question between its two halves, with the terminal connected.
#pragma once

#include <QDialog>
#include <chrono>
#include <functional>
#include <span>

#include "tools/common/dialog_layout.h"
#include "tools/common/dialog_support.h"
#include "tools/terminal_config/terminal_config.h"

class QButtonGroup;

namespace terminal_config {

class ConfigDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ConfigDialog(Library library = Library::exports(),
                        std::function<void(std::chrono::milliseconds)> sleep = {},
                        QWidget* parent = nullptr);
  ~ConfigDialog() override;

  bool busy() const { return runner_.busy(); }

  // The window's controls, row by row.
  static std::span<const dialog_layout::Control> layout();

 public slots:
  // The window cannot be closed while a flow holds the terminal.
  void reject() override;

 private:
  void lay_out();
  void connect_clicks();
  // The one copy each way between the widgets and the model's form.
  void form_from_widgets();
  void widgets_from_form();
  // A flow run off the window's thread; `then` runs on it once the widgets show the result.
  void run_flow(std::function<Outcome()> flow, std::function<void(const Outcome&)> then = {});
  void firmware_update();
  void show_outcome(const Outcome& outcome);

  TerminalConfig model_;
  dialog_support::FlowRunner runner_{this};
  QButtonGroup* mode_group_ = nullptr;
  QButtonGroup* dhcp_group_ = nullptr;
};

}  // namespace terminal_config
