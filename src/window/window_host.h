// The host of the running program with its window: the Qt event loop of
// QtHost, with the operator's notices as message boxes and the light, the
// settings and the statistics shown in the window.
#pragma once

#include <QPointer>
#include <string>

#include "window/main_form.h"
#include "qt/qt_host.h"

namespace pvx {

class WindowHost : public QtHost {
 public:
  // The window that shows what the engine changes; may be null (then only
  // notices are shown). The window may be destroyed before the host.
  void Attach(MainForm* form) { form_ = form; }

  // A message box that is modal for the operator while the event loop, and
  // so the server, goes on. Without a display (the "offscreen" platform)
  // the text goes to standard error instead.
  void Notice(const std::string& text, const std::string& title, bool exclamation) override;
  void Beep() override;
  void SetLight(Light light) override;
  void SettingsChanged() override;
  void StatisticsChanged() override;

  // A failure that ends the program: standard error and, with a display, a
  // box that waits for the operator before the caller ends the program.
  void FatalNotice(const std::string& text);

  // True when there is no screen to show a window on.
  static bool Headless();

 private:
  QPointer<MainForm> form_;
};

}  // namespace pvx
