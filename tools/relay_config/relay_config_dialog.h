// tarvex112's window: the controller's settings, the relay modes and the calendar of a
// relay controller, as a thin view over RelayConfig. Every control carries its id as
// object name. The flows run off the window's thread; the window is disabled until they
// return, then shows their message and, for a calendar check, puts the caret in the field.
#pragma once

#include <QDialog>
#include <chrono>
#include <functional>
#include <span>

#include "tools/common/dialog_layout.h"
#include "tools/common/dialog_support.h"
#include "tools/relay_config/relay_config.h"

class QButtonGroup;
class QTreeWidget;

namespace relay_config {

class RelayConfigDialog : public QDialog {
  Q_OBJECT

 public:
  explicit RelayConfigDialog(Library library = Library::exports(),
                             std::function<void(std::chrono::milliseconds)> sleep = {},
                             QWidget* parent = nullptr);
  ~RelayConfigDialog() override;

  bool busy() const { return runner_.busy(); }

  // The window's controls, row by row, in the parts the window is made of.
  static std::span<const std::span<const dialog_layout::Control>> layout();

 public slots:
  // The window cannot be closed while a flow holds the controller.
  void reject() override;

 private:
  void lay_out();
  void connect_clicks();
  // The one copy each way between the widgets and the model's form.
  void form_from_widgets();
  void widgets_from_form();
  // A flow run off the window's thread, and a step that runs on it.
  void run_flow(Outcome (RelayConfig::*flow)());
  void step(const std::function<Outcome()>& work);
  void show_outcome(const Outcome& outcome);
  void size_date_columns();

  RelayConfig model_;
  dialog_support::FlowRunner runner_{this};
  QTreeWidget* calendar_list_ = nullptr;
  QButtonGroup* dhcp_group_ = nullptr;
  QButtonGroup* mode_groups_[kRelays] = {};
};

}  // namespace relay_config
