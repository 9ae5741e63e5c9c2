/*
 * Lays out the server settings as a grid of captioned boxes, three logging buttons and a check
 * box, and ties the logging choice to the live settings. The constructor only builds;
 * ShowLogOption copies the live choice to the buttons, and Bind makes the operator's choice go
 * back through SetLiveSetting. Signals are blocked while the buttons are set from the state, so
 * showing a choice does not store it again.
 */
#include "window/tab_server_setup.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <string>

#include "chat/operator_commands.h"
#include "window/form_parts.h"

namespace pvx {

namespace {

constexpr const char* kMaxMessagesNotice =
    "You'll need to save changes, exit Palaverix, and restart Palaverix.";

}  // namespace

using form::Caption;
using form::WidthForChars;

ServerSetupTab::ServerSetupTab(State& st) : st_(st) {
  auto* page = this;
  auto* column = new QVBoxLayout(page);
  auto* grid = new QGridLayout;
  // Adds one captioned row to the grid. A positive `digits` sizes the box for that many characters
  // and keeps it at the left; with 0 the box fills its column.
  auto box = [&](const char* name, int row, const char* caption, int digits) {
    auto* b = new QLineEdit(page);
    b->setObjectName(name);
    grid->addWidget(Caption(caption), row, 0);
    if (digits > 0) {
      WidthForChars(b, digits);
      grid->addWidget(b, row, 1, Qt::AlignLeft);
    } else {
      grid->addWidget(b, row, 1);
    }
    return b;
  };
  box("PortNumber", 0, "Server Port Number", 6);
  xMaxMessages_ = box("xMaxMessages", 1, "Maximum Messages per Forum", 4);
  xMaxMessages_->setMaxLength(4);
  QLineEdit* headerDir = box("HeaderDir", 2, "Directory containing Header and Footer HTML files", 0);
  headerDir->setMinimumWidth(220);
  box("LocalServer", 3, "Local Server Address", 0);
  box("GMTAdjust", 4, "GMT Time Adjustment", 6);
  grid->addWidget(Caption("User Time Out"), 5, 0);
  auto* idle = new QHBoxLayout;
  auto* xIdleLimit = new QLineEdit(page);
  xIdleLimit->setObjectName("xIdleLimit");
  xIdleLimit->setMaxLength(3);
  WidthForChars(xIdleLimit, 3);
  idle->addWidget(xIdleLimit);
  idle->addWidget(Caption("Seconds"));
  idle->addStretch(1);
  grid->addLayout(idle, 5, 1);
  column->addLayout(grid);

  auto* logging = new QGroupBox(page);
  auto* options = new QVBoxLayout(logging);
  logOption_ = new QButtonGroup(this);
  const char* captions[3] = {"Log All User Transactions", "Log Only User Counts", "No Logs"};
  for (int i = 0; i < 3; ++i) {
    auto* b = new QRadioButton(captions[i], logging);
    b->setObjectName(QString("LogOption%1").arg(i));
    // The button's id is the LogOption value it stands for: id 2 is "No Logs". Bind and
    // ShowLogOption both rely on this.
    logOption_->addButton(b, i);
    options->addWidget(b);
  }
  column->addWidget(logging);
  auto* useChatBox = new QCheckBox("U&se multi-line chat box", page);
  useChatBox->setObjectName("UseChatBox");
  column->addWidget(useChatBox);
  column->addStretch(1);
}

// Call it once: a second call would connect a second handler, and each choice would be stored
// twice.
void ServerSetupTab::Bind() {
  xMaxMessages_->installEventFilter(this);
  connect(logOption_, &QButtonGroup::idToggled, this, [this](int id, bool on) {
    form::Guard(st_, [&] {
      // A new choice toggles two buttons, the old one off and the new one on. Going from 0 to 2
      // stores "2" once, as the toggle to off is passed over.
      if (on) SetLiveSetting(st_, "LogSettings", std::to_string(id));
    });
  });
}

void ServerSetupTab::ShowLogOption() {
  // A value outside 0..2 selects no button.
  const QSignalBlocker quiet(logOption_);
  // An exclusive group does not let its checked button be unchecked, so with a value such as 5 the
  // earlier choice would stay lit.
  logOption_->setExclusive(false);
  for (int i = 0; i < 3; ++i) {
    QAbstractButton* b = logOption_->button(i);
    // The group's blocker silences idToggled; this one silences the button's own signals.
    const QSignalBlocker quietButton(b);
    b->setChecked(i == int(st_.live.LogOption));
  }
  logOption_->setExclusive(true);
}

bool ServerSetupTab::eventFilter(QObject* watched, QEvent* event) {
  if (watched == xMaxMessages_ && event->type() == QEvent::FocusOut) {
    // Only a move to another control of the window counts as leaving the
    // box: not a menu opening, nor another window (a notice) taking over.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
      st_.host->Notice(kMaxMessagesNotice, {}, false);
    }
  }
  // The event is passed on, so the box still handles its loss of focus.
  return QWidget::eventFilter(watched, event);
}

}  // namespace pvx
