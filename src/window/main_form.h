// The administration window `MainForm`: the operator's view of the live
// settings (its controls mirror st.live both ways), the statistics labels,
// the activity light, and the commands behind its menu, buttons and lists.
// It runs on the one Qt thread and is one more reader and writer of State.
// This is the frame (the menu, the light, the status bar, the settings'
// rows bound to their controls); each tab is a class of its own
// (window/tab_*.h).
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
class QLabel;
class QTabWidget;
class QTimer;

namespace pvx {

class AboutTab;
class ForumConfigurationTab;
class ForumDetailTab;
class LightShape;
class LoginFieldsTab;
class OptionsTab;
class ServerSetupTab;
class StatisticsTab;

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

 private:
  void BuildMenu();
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

  void Notice(const std::string& text, const std::string& title = {},
              bool exclamation = false);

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

  ForumConfigurationTab* forumConfiguration_ = nullptr;
  ServerSetupTab* serverSetup_ = nullptr;
  StatisticsTab* statistics_ = nullptr;
  AboutTab* about_ = nullptr;
  ForumDetailTab* forumDetail_ = nullptr;
  OptionsTab* options_ = nullptr;
  LoginFieldsTab* loginFields_ = nullptr;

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
