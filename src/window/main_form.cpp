/*
 * Builds the administration window and ties its controls to the live settings. The constructor
 * lays out menu, tabs and status bar, FindRowControls pairs settings rows with controls,
 * ShowSettings and ShowStatistics fill the window from State, and BindControls connects it last.
 * From there an edit goes through SetLiveSetting under Guard, and ShowProblem tells a refusal.
 * ShowSettings may run again later and holds back the change signals of the row controls and the
 * shutdown item. LightShape is the activity light, which puts its painting off until the running
 * handler is done.
 */
#include "window/main_form.h"

#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

#include "base/datetime.h"
#include "base/files.h"
#include "base/settings_keys.h"
#include "chat/operator_commands.h"
#include "core/settings_file.h"
#include "core/word_list_file.h"
#include "window/form_parts.h"
#include "window/tab_about.h"
#include "window/tab_forum_configuration.h"
#include "window/tab_forum_detail.h"
#include "window/tab_login_fields.h"
#include "window/tab_options.h"
#include "window/tab_server_setup.h"
#include "window/tab_statistics.h"

namespace pvx {

using form::FromQ;
using form::Guard;
using form::Guarded;
using form::kProgramTitle;
using form::ToQ;

namespace {

QColor LightColour(Light light) {
  switch (light) {
    case Light::LightRed: return QColor(255, 128, 128);
    case Light::Yellow: return QColor(255, 255, 0);
    case Light::Green: break;
  }
  return QColor(0, 192, 0);
}

}  // namespace

// The round shape `UpdateLight`. The engine sets its colour around every
// connection request, often red and back to green within one handler: the
// shape is painted again only when the colour differs from the painted one
// once the handler is done, so a blink nobody could see costs no painting.
class LightShape : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QColor fillColor READ FillColour)

 public:
  explicit LightShape(QWidget* parent = nullptr) : QWidget(parent) {
    setFixedSize(18, 18);
    colour_ = painted_ = LightColour(Light::Green);
    // A single-shot timer of interval 0 fires once control is back in the event loop, thus after
    // the handler that set the colour.
    check_.setSingleShot(true);
    check_.setInterval(0);
    connect(&check_, &QTimer::timeout, this, [this] {
      // Green to red and back within one handler leaves colour_ equal to painted_, and nothing is
      // painted.
      if (colour_ != painted_) update();
    });
  }
  QColor FillColour() const { return colour_; }
  void SetColour(const QColor& c) {
    if (c == colour_) return;
    colour_ = c;
    if (!check_.isActive()) check_.start();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Noted here and not in the timer, since Qt also repaints on its own account, for instance
    // when the window is shown.
    painted_ = colour_;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(colour_);
    p.drawEllipse(QRectF(2.5, 2.5, width() - 5.0, height() - 5.0));
  }

 private:
  QColor colour_;
  QColor painted_;
  QTimer check_;
};

// The order counts: FindRowControls looks for controls by name and needs the tabs built,
// ShowSettings needs the pairs it finds, and BindControls comes last, so the first filling meets
// no connected command. Without a `quit`, the application's own exit is used.
MainForm::MainForm(State& st, std::function<void()> restart, std::function<void(int)> quit,
                   QWidget* parent)
    : QMainWindow(parent), st_(st), restart_(std::move(restart)), quit_(std::move(quit)) {
  if (!quit_) quit_ = [](int code) { QCoreApplication::exit(code); };
  setObjectName("MainForm");
  setWindowTitle(kProgramTitle);
  // A fixed dialog frame: a title, a system menu and a close button.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

  BuildMenu();

  auto* centre = new QWidget(this);
  auto* centreLayout = new QVBoxLayout(centre);
  centreLayout->setContentsMargins(6, 6, 6, 6);
  tabs_ = new QTabWidget(centre);
  tabs_->setObjectName("SSTab1");
  tabs_->addTab(forumConfiguration_ = new ForumConfigurationTab(st_), "Forum Configuration");
  tabs_->addTab(serverSetup_ = new ServerSetupTab(st_), "Server Setup");
  tabs_->addTab(statistics_ = new StatisticsTab, "Statistics");
  tabs_->addTab(about_ = new AboutTab, "About");
  tabs_->addTab(forumDetail_ = new ForumDetailTab(st_), "Forum Detail");
  tabs_->addTab(options_ = new OptionsTab, "Options");
  tabs_->addTab(loginFields_ = new LoginFieldsTab(st_), "Login Fields");
  // Counted from 0, this is the Statistics tab, the third one added. SaveTabPictures uses the same
  // positions in its file names, so the order of the addTab calls matters to both.
  tabs_->setCurrentIndex(2);
  centreLayout->addWidget(tabs_);

  settingProblem_ = new QLabel(centre);
  settingProblem_->setObjectName("SettingProblem");
  settingProblem_->setStyleSheet("color: #b42318;");
  settingProblem_->setWordWrap(true);
  settingProblem_->setVisible(false);
  centreLayout->addWidget(settingProblem_);
  setCentralWidget(centre);

  BuildStatusBar();
  FindRowControls();
  ShowSettings();
  ShowStatistics();
  BindControls();
  // Holds the window at the size its layout asks for, so it grows when settingProblem_ appears and
  // shrinks when it goes.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

MainForm::~MainForm() = default;

void MainForm::BuildMenu() {
  QMenu* file = menuBar()->addMenu("&File");
  file->setObjectName("FILE");
  settingsItem_ = file->addAction("&Save Settings");
  settingsItem_->setObjectName("SETTINGS");
  shutdownItem_ = file->addAction("S&erver Shutdown");
  shutdownItem_->setObjectName("SHUTDOWN");
  shutdownItem_->setCheckable(true);
  restartItem_ = file->addAction("&Restart Server");
  restartItem_->setObjectName("RESTART");
  wordListItem_ = file->addAction("Reload &Word List");
  wordListItem_->setObjectName("RELOADWORDS");
  exitItem_ = file->addAction("E&xit");
  exitItem_->setObjectName("EXIT");

  // The activity light sits in the top right corner.
  auto* corner = new QWidget(this);
  auto* cornerLayout = new QHBoxLayout(corner);
  cornerLayout->setContentsMargins(4, 2, 6, 2);
  light_ = new LightShape(corner);
  light_->setObjectName("UpdateLight");
  cornerLayout->addWidget(light_);
  menuBar()->setCornerWidget(corner, Qt::TopRightCorner);
}

void MainForm::BuildStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName("StatusBar1");
  bar->setSizeGripEnabled(false);
  runningSince_ = new QLabel(bar);
  runningSince_->setObjectName("StatusPanel1");
  runningSince_->setMinimumWidth(
      QFontMetrics(runningSince_->font()).horizontalAdvance("Server running since September 30, 2026 00:00:00") + 8);
  bar->addWidget(runningSince_, 1);
  datePanel_ = new QLabel(bar);
  datePanel_->setObjectName("DatePanel");
  timePanel_ = new QLabel(bar);
  timePanel_->setObjectName("TimePanel");
  for (QLabel* panel : {datePanel_, timePanel_}) {
    panel->setAlignment(Qt::AlignCenter);
    bar->addPermanentWidget(panel);
  }
  datePanel_->setMinimumWidth(QFontMetrics(datePanel_->font()).horizontalAdvance("00 May 0000") + 12);
  timePanel_->setMinimumWidth(QFontMetrics(timePanel_->font()).horizontalAdvance("00:00") + 12);
  clock_ = new QTimer(this);
  clock_->setInterval(1000);
  connect(clock_, &QTimer::timeout, this, Guarded(st_, this, &MainForm::ShowClock));
  clock_->start();
  // Shown at once, or the panels would stay empty until the timer's first tick a second later.
  ShowClock();
}

void MainForm::ShowClock() {
  const DateTime now = st_.host->Now();
  datePanel_->setText(ToQ(FormatDateTime(now, "dd mmm yyyy")));
  timePanel_->setText(ToQ(FormatDateTime(now, "hh:nn")));
}

void MainForm::BindControls() {
  // Each control runs the command of its setting (chat/operator_commands.h),
  // which checks the value by its row, stores it and does what its change
  // does; a value the row refuses changes nothing and the window says why.
  for (const RowControl& rc : rowControls_) {
    const std::string key(FormName(*rc.row));
    if (auto* box = qobject_cast<QLineEdit*>(rc.control)) {
      const int limit = rc.row->boxLimit;
      // Runs at each change of the text, so half-typed values are tried too, and ShowProblem tells
      // or clears the refusal as the operator types. `key` and `limit` are copied, since the slot
      // outlives this loop.
      connect(box, &QLineEdit::textChanged, this, [this, box, key, limit](const QString& text) {
        Guard(st_, [&] {
          std::string why;
          SetLiveSetting(st_, key, FromQ(text), &why);
          ShowProblem(box, key, why);
          // Lets the limit follow a too long text down: with a limit of 10, a text of 14 cut to 12
          // may have no more than 12 from then on.
          form::KeepTypingLimit(box, limit);
        });
      });
    } else if (auto* check = qobject_cast<QCheckBox*>(rc.control)) {
      // A program's change of a box raises no signal (ShowBoxValue): each
      // of these is the operator's click.
      connect(check, &QCheckBox::stateChanged, this, Guarded(st_, [this, check, key] {
                std::string why;
                SetLiveSetting(st_, key, std::to_string(int(form::BoxValue(check))), &why);
                ShowProblem(check, key, why);
              }));
    }
  }
  forumConfiguration_->Bind();
  serverSetup_->Bind();

  connect(settingsItem_, &QAction::triggered, this, Guarded(st_, this, &MainForm::SaveSettingsCommand));
  connect(shutdownItem_, &QAction::toggled, this, [this](bool on) { Guard(st_, [&] { SetShutdown(st_, on); }); });
  connect(restartItem_, &QAction::triggered, this, Guarded(st_, this, &MainForm::RestartCommand));
  connect(wordListItem_, &QAction::triggered, this, Guarded(st_, this, &MainForm::ReloadWordListCommand));
  connect(exitItem_, &QAction::triggered, this, [this] { quit_(0); });

  forumDetail_->Bind();
  // Fires for a change to any tab, not just to Forum Detail. That tab is the context object, so
  // the connection ends with it.
  connect(tabs_, &QTabWidget::currentChanged, forumDetail_, Guarded(st_, forumDetail_, &ForumDetailTab::Refill));
}

// Fills rowControls_, the list that BindControls and ShowSettings walk. It appends without
// clearing, so a second run would pair the rows twice.
void MainForm::FindRowControls() {
  // The rows placed on a tab: the control the window lays out itself, or
  // one made for the row at the end of its tab.
  for (const SettingsKey& row : SettingsKeys()) {
    if (!row.onForm() || row.form == ValueForm::kLogChoice) continue;
    // findChild searches the whole window by object name, so a control laid out by a tab is found
    // if its name equals row.control. A row with an empty name goes straight to the making of one.
    QWidget* control = *row.control != 0 ? findChild<QWidget*>(QString::fromLatin1(row.control)) : nullptr;
    if (control == nullptr) {
      QWidget* page = row.place == Place::kServerSetup ? static_cast<QWidget*>(serverSetup_)
                      : row.place == Place::kOptions   ? static_cast<QWidget*>(options_)
                                                       : static_cast<QWidget*>(forumDetail_);
      auto* column = qobject_cast<QBoxLayout*>(page->layout());
      const bool check = row.form == ValueForm::kCheckBox || row.form == ValueForm::kThreeState;
      // `made` is what goes into the tab's column, `control` what holds the value. For a check box
      // they are the same; a text row puts caption and box side by side in one widget.
      QWidget* made = nullptr;
      if (check) {
        auto* b = row.form == ValueForm::kThreeState ? new form::ThreeStateBox(row.caption, page) : new QCheckBox(row.caption, page);
        b->setTristate(row.form == ValueForm::kThreeState);
        control = made = b;
      } else {
        made = new QWidget(page);
        auto* line = new QHBoxLayout(made);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(form::Caption(row.caption, made));
        control = new QLineEdit(made);
        line->addWidget(control, 1);
      }
      control->setObjectName(QString::fromLatin1(FormName(row).data(), qsizetype(FormName(row).size())));
      // Before the stretch that ends the tab's column, if it has one.
      const int last = column->count() - 1;
      // With 5 items and a stretch at index 4, the new widget goes in at 4 and the stretch moves
      // to 5; without a stretch it goes in at 5, the end.
      const bool stretch = last >= 0 && column->itemAt(last)->spacerItem() != nullptr;
      column->insertWidget(stretch ? last : column->count(), made);
    }
    // Keeps a pointer to the row, so the table behind SettingsKeys() must outlive the window.
    rowControls_.push_back({&row, control});
  }
}

// One message is shown at a time, and problemKey_ names its setting. An empty `why` means the
// value was taken, and clears the message only if it belongs to that setting: after a refusal in
// one box, a good value in another leaves it standing.
void MainForm::ShowProblem(QWidget* control, const std::string& key, const std::string& why) {
  if (why.empty()) {
    if (key != problemKey_) return;
    problemKey_.clear();
    control->setToolTip({});
    settingProblem_->clear();
    settingProblem_->setVisible(false);
    return;
  }
  problemKey_ = key;
  const QString text = ToQ(key + ": " + why);
  control->setToolTip(text);
  settingProblem_->setText(text);
  settingProblem_->setVisible(true);
}

// Copies the live state into the window and can be called again whenever that state changes. A
// row's box that already shows its value is not touched, which keeps the operator's cursor where
// it is.
void MainForm::ShowSettings() {
  const LiveSettings& l = st_.live;
  setWindowTitle(ToQ(st_.WindowCaption));
  forumConfiguration_->ShowForumList();
  loginFields_->ShowFields();
  for (const RowControl& rc : rowControls_) {
    const std::string key(FormName(*rc.row));
    const std::string value = LiveSettingText(st_, key);
    if (auto* box = qobject_cast<QLineEdit*>(rc.control)) {
      form::ShowText(box, value, rc.row->boxLimit);
      // ShowText raises no signal, so the slot that would clear the message does not run; once the
      // stored value is back in the box, it is cleared here.
      if (key == problemKey_ && box->text() == ToQ(value)) ShowProblem(box, key, {});
    } else if (auto* check = qobject_cast<QCheckBox*>(rc.control)) {
      form::ShowBoxValue(check, CheckState(std::atoi(value.c_str())));
    }
  }
  serverSetup_->ShowLogOption();
  forumConfiguration_->ShowStoredForum();
  if (shutdownItem_->isChecked() != l.SHUTDOWN) {
    // Otherwise the item's toggled signal would run SetShutdown for a state the server already
    // has.
    const QSignalBlocker quiet(shutdownItem_);
    shutdownItem_->setChecked(l.SHUTDOWN);
  }
  runningSince_->setText(
      ToQ("Server running since " + FormatDateTime(st_.ServerStartTime, "mmmm dd, yyyy hh:nn:ss")));
}

void MainForm::ShowStatistics() {
  statistics_->ShowFigures(st_.labels);
  about_->ShowLog(st_.DebugStatus);
}

void MainForm::ShowLight(Light light) { light_->SetColour(LightColour(light)); }

// Takes a picture of the whole window for each tab and returns the paths written, leaving out
// those that failed. Tab 0 gives 0-Forum-Configuration.png. The tab that was in front is put back
// at the end.
QStringList MainForm::SaveTabPictures(const QString& dir) {
  QStringList written;
  // A directory that cannot be made shows in the pictures not written.
  static_cast<void>(MakeDirectories(dir.toLocal8Bit().toStdString()));
  const int keep = tabs_->currentIndex();
  for (int i = 0; i < tabs_->count(); ++i) {
    tabs_->setCurrentIndex(i);
    // Lets the layout and painting of the new tab take place before grab(); other waiting events
    // run here too.
    QCoreApplication::processEvents();
    QString caption = tabs_->tabText(i);
    caption.replace(' ', '-');
    const QString path = QDir(dir).filePath(QString("%1-%2.png").arg(i).arg(caption));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (grab().save(&buffer, "PNG") &&
        WriteFile(path.toLocal8Bit().toStdString(), std::string_view(png.constData(), size_t(png.size()))).ok()) {
      written << path;
    }
  }
  tabs_->setCurrentIndex(keep);
  return written;
}

// Closing the window ends the program by the same call as the Exit item.
void MainForm::closeEvent(QCloseEvent* event) {
  event->accept();
  quit_(0);
}

void MainForm::Notice(const std::string& text, const std::string& title, bool exclamation) {
  st_.host->Notice(text, title, exclamation);
}

void MainForm::SaveSettingsCommand() { SaveLiveSettings(st_); }

// Reads Palaverix.WORDS again; the status bar says how many rules hold
// for a few seconds (a notice lists the lines that are no rule).
void MainForm::ReloadWordListCommand() {
  const size_t rules = LoadWordList(st_);
  statusBar()->showMessage(QString("%1: %2 rules").arg(kWordListFileName).arg(rules), 5000);
}

void MainForm::RestartCommand() {
  // The restart lets events run while the listener closes; a second
  // choice of the item meanwhile is not a second restart.
  if (restarting_) return;
  restarting_ = true;
  restartItem_->setEnabled(false);
  bool failed = false;
  std::string failure;
  // Caught here and not left to Guard, whose notice says that the server runs on: after a failed
  // restart the cause is told and the program ends with code 1.
  try {
    if (restart_) restart_();
  } catch (const std::exception& e) {
    failed = true;
    failure = e.what();
  }
  restarting_ = false;
  restartItem_->setEnabled(true);
  if (failed) {
    Notice(failure, kProgramTitle, true);
    quit_(1);
  }
}

}  // namespace pvx

#include "main_form.moc"
