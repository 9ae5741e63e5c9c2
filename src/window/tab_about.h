// The window's "About" tab: the program's name, and the diagnostic log,
// kept there and never shown.
#pragma once

#include <QWidget>
#include <string>

class QPlainTextEdit;

namespace pvx {

class AboutTab : public QWidget {
 public:
  AboutTab();

  // The diagnostic log holds `log`.
  void ShowLog(const std::string& log);

 private:
  QPlainTextEdit* debugStatus_ = nullptr;
};

}  // namespace pvx
