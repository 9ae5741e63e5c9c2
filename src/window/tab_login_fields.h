// The window's "Login Fields" tab: the fields the login page asks for,
// with a field added or deleted.
#pragma once

#include <QWidget>

#include "chat/state.h"

class QLineEdit;
class QListWidget;

namespace pvx {

class LoginFieldsTab : public QWidget {
 public:
  // `st` must outlive the tab.
  explicit LoginFieldsTab(State& st);

  // The list shows st.live's fields.
  void ShowFields();

 private:
  void AddLoginField();     // Command5
  void DeleteLoginField();  // Command4

  State& st_;
  QListWidget* loginFieldsList_ = nullptr;
  QLineEdit* newField_ = nullptr;
};

}  // namespace pvx
