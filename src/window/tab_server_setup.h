// The window's "Server Setup" tab: the port, the message count, the
// template directory, the server's address, the time adjustment and the
// idle limit, the logging choice and the chat box's form.
#pragma once

#include <QWidget>

#include "chat/state.h"

class QButtonGroup;
class QEvent;
class QLineEdit;

namespace pvx {

class ServerSetupTab : public QWidget {
 public:
  // `st` must outlive the tab.
  explicit ServerSetupTab(State& st);

  // The logging buttons show st.live's choice.
  void ShowLogOption();
  // Connects the logging buttons and the message count's notice, once the
  // window shows the settings.
  void Bind();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  State& st_;
  QLineEdit* xMaxMessages_ = nullptr;
  QButtonGroup* logOption_ = nullptr;
};

}  // namespace pvx
