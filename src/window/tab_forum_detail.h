// The window's "Forum Detail" tab: a forum's messages, and the operator's
// message to a forum.
#pragma once

#include <QWidget>

#include "chat/state.h"

class QLineEdit;
class QListWidget;
class QPlainTextEdit;

namespace pvx {

class ForumDetailTab : public QWidget {
 public:
  // `st` must outlive the tab.
  explicit ForumDetailTab(State& st);

  // The forum list anew from st.live, and the selected forum's messages
  // (none: the list's selection goes with it); on any change of tab.
  void Refill();
  // Connects the list's selection, once the window shows the settings.
  void Bind();

 private:
  void ShowForumMessages();  // PostForumsList click
  void PostAsOperator();     // AdminPostButton

  State& st_;
  QListWidget* postForumsList_ = nullptr;
  QPlainTextEdit* forumActivityBox_ = nullptr;
  QLineEdit* adminMessage_ = nullptr;
};

}  // namespace pvx
