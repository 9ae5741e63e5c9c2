// The window's "Options" tab: what the chat pages show, the beep, the
// private rooms and the message filters.
#pragma once

#include <QWidget>

namespace pvx {

class OptionsTab : public QWidget {
 public:
  OptionsTab();
};

}  // namespace pvx
