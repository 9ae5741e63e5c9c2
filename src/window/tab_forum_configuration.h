// The window's "Forum Configuration" tab: the forum list with its add,
// rename and delete buttons, and the selected forum's files, participant
// limit and password, stored by "&Change".
#pragma once

#include <QWidget>
#include <string>

#include "chat/state.h"

class QLabel;
class QLineEdit;
class QListWidget;

namespace pvx {

class ForumConfigurationTab : public QWidget {
 public:
  // `st` must outlive the tab.
  explicit ForumConfigurationTab(State& st);

  // The forum list shows st.live's.
  void ShowForumList();
  // The selected forum's boxes show what a command stored for it; what the
  // operator typed into them stays while the stored values stay.
  void ShowStoredForum();
  // Connects the list's selection, once the window shows the settings.
  void Bind();

 private:
  void AddForum();           // Command2
  void DeleteForum();        // Command1
  void RenameForum();        // RenameForum: the selected forum takes the name in NewForum
  void ShowForumSettings();  // ForumsList click
  void ChangeForum();        // Command3

  State& st_;
  QListWidget* forumsList_ = nullptr;
  QLineEdit* newForum_ = nullptr;
  QLabel* headerLabel_ = nullptr;
  QLabel* footerLabel_ = nullptr;
  QLineEdit* maxParticipants_ = nullptr;
  QLineEdit* forumPassword_ = nullptr;
  // What the two boxes above last showed from the tables, for which forum.
  int shownForum_ = -1;
  int shownMax_ = 0;
  std::string shownPassword_;
  bool ownForumChange_ = false;  // "&Change" is storing the boxes
};

}  // namespace pvx
