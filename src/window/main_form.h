// The administration window `MainForm`: the operator's view of the live
// settings (its controls mirror st.live both ways), the statistics labels,
// the activity light, and the commands behind its menu, buttons and lists.
// It runs on the one Qt thread and is one more reader and writer of State.
#pragma once

#include <QMainWindow>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "base/settings_keys.h"

#include "core/host.h"
#include "chat/state.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTimer;

namespace pvx {

class LightShape;

class MainForm : public QMainWindow {
  Q_OBJECT
 public:
  // `st` must outlive the window; its host gets the operator's notices.
  // `restart` carries out "&Restart Server"; it may let events run, and
  // must not throw (the program ends itself on a failed restart). `quit`
  // ends the program with an exit code ("E&xit", closing the window); by
  // default it leaves the Qt event loop.
  MainForm(State& st, std::function<void()> restart,
           std::function<void(int)> quit = {}, QWidget* parent = nullptr);
  ~MainForm() override;
  MainForm(const MainForm&) = delete;
  MainForm& operator=(const MainForm&) = delete;

  // The engine or a command (chat/operator_commands.h, from any view)
  // changed st.live, the forum tables, the caption or the start time: the
  // controls show them. Feeds nothing back into st.
  void ShowSettings();
  // The statistics labels and the diagnostic log show st anew.
  void ShowStatistics();
  void ShowLight(Light light);

  // True while "&Restart Server" is under way (a second one is refused).
  bool Restarting() const { return restarting_; }

  // Saves a picture of the window on each tab as <dir>/<n>-<caption>.png;
  // returns the files written.
  QStringList SaveTabPictures(const QString& dir);

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildMenu();
  QWidget* BuildForumConfigurationTab();
  QWidget* BuildServerSetupTab();
  QWidget* BuildStatisticsTab();
  QWidget* BuildAboutTab();
  QWidget* BuildForumDetailTab();
  QWidget* BuildOptionsTab();
  QWidget* BuildLoginFieldsTab();
  void BuildStatusBar();
  void FindRowControls();
  void BindControls();
  // Says why the operator's value for setting `key` was refused; an empty
  // `why` takes the saying back once that setting is right again.
  void ShowProblem(QWidget* control, const std::string& key, const std::string& why);
  void ShowClock();

  // Menu items.
  void SaveSettingsCommand();
  void RestartCommand();
  void ReloadWordListCommand();
  // Window commands.
  void AddForum();           // Command2
  void DeleteForum();        // Command1
  void RenameForum();        // RenameForum: the selected forum takes the name in NewForum
  void ShowForumSettings();  // ForumsList click
  void ChangeForum();        // Command3
  void RefillForumDetail();  // any change of tab
  void ShowForumMessages();  // PostForumsList click
  void PostAsOperator();     // AdminPostButton
  void AddLoginField();      // Command5
  void DeleteLoginField();   // Command4

  void Notice(const std::string& text, const std::string& title = {},
              bool exclamation = false);
  // Runs `body` as a slot of the window: an exception it lets out is told
  // in a notice and goes no further, so that none crosses Qt's code and
  // the server runs on.
  template <typename Body>
  void Guard(const Body& body) noexcept;
  // `slot` (a method of the window, or a callable taking nothing) as a
  // slot that runs under Guard.
  template <typename Slot>
  auto Guarded(Slot slot);
  void TellFailure(const char* what) noexcept;

  State& st_;
  std::function<void()> restart_;
  std::function<void(int)> quit_;
  bool restarting_ = false;

  QAction* settingsItem_ = nullptr;
  QAction* shutdownItem_ = nullptr;
  QAction* restartItem_ = nullptr;
  QAction* wordListItem_ = nullptr;
  QAction* exitItem_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  LightShape* light_ = nullptr;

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

  QLineEdit* portNumber_ = nullptr;
  QLineEdit* xMaxMessages_ = nullptr;
  QLineEdit* headerDir_ = nullptr;
  QLineEdit* localServer_ = nullptr;
  QLineEdit* gmtAdjust_ = nullptr;
  QLineEdit* xIdleLimit_ = nullptr;
  QButtonGroup* logOption_ = nullptr;
  QCheckBox* useChatBox_ = nullptr;

  QLabel* statistics_[13] = {};
  QPlainTextEdit* debugStatus_ = nullptr;

  QListWidget* postForumsList_ = nullptr;
  QPlainTextEdit* forumActivityBox_ = nullptr;
  QLineEdit* adminUserName_ = nullptr;
  QLineEdit* adminMessage_ = nullptr;

  QCheckBox* showAllMessages_ = nullptr;
  QCheckBox* showHostName_ = nullptr;
  QCheckBox* beeper_ = nullptr;
  QCheckBox* virtualPrivateRooms_ = nullptr;
  QCheckBox* filterAllHtml_ = nullptr;
  QCheckBox* noFilterImg_ = nullptr;
  QCheckBox* noFilterFont_ = nullptr;

  QListWidget* loginFieldsList_ = nullptr;
  QLineEdit* newField_ = nullptr;

  // Each setting the window shows (base/settings_keys.h) and its control
  // (LogOption's buttons apart).
  struct RowControl {
    const SettingsKey* row;
    QWidget* control;
  };
  std::vector<RowControl> rowControls_;
  QLabel* settingProblem_ = nullptr;  // why a value was refused
  std::string problemKey_;

  QLabel* runningSince_ = nullptr;
  QLabel* datePanel_ = nullptr;
  QLabel* timePanel_ = nullptr;
  QTimer* clock_ = nullptr;
};

}  // namespace pvx
