#include "window/main_form.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFocusEvent>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdlib>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "chat/messages.h"
#include "chat/operator_commands.h"
#include "base/datetime.h"
#include "base/files.h"
#include "base/settings_keys.h"
#include "core/settings_file.h"
#include "base/text.h"
#include "core/word_list_file.h"
#include "stats/logs.h"
#include "stats/statistics.h"

namespace pvx {

namespace {

constexpr const char* kProgramTitle = "Palaverix";
constexpr const char* kMaxMessagesNotice =
    "You'll need to save changes, exit Palaverix, and restart Palaverix.";
constexpr const char* kLoginFieldNotice =
    "For changes to take effect, you MUST:\n1) Save Settings\n2) Close Palaverix\n3) Restart "
    "Palaverix";

// Text is one character per byte: Latin-1 both ways.
QString ToQ(const std::string& s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }
std::string FromQ(const QString& s) { return s.toLatin1().toStdString(); }

// The selected entry of a list box, -1 for none.
int SelectedRow(const QListWidget* list) {
  const QList<QListWidgetItem*> items = list->selectedItems();
  return items.isEmpty() ? -1 : list->row(items.front());
}

// A box's typing limit. Text put in by the program may be longer (a value
// from the settings file): it is shown whole, and the operator can shorten
// it but not lengthen it, as with the limit of a classic edit box.
void KeepTypingLimit(QLineEdit* box, int limit) {
  if (limit > 0) box->setMaxLength(std::max(limit, int(box->text().size())));
}

// Shows `text` in the box without raising its change signals.
void ShowText(QLineEdit* box, const std::string& text, int limit = 0) {
  const QString q = ToQ(text);
  if (box->text() == q) return;
  const QSignalBlocker quiet(box);
  if (limit > 0) box->setMaxLength(std::max(limit, int(q.size())));
  box->setText(q);
  KeepTypingLimit(box, limit);
}

CheckState BoxValue(const QCheckBox* box) {
  switch (box->checkState()) {
    case Qt::Checked: return CheckState::kChecked;
    case Qt::PartiallyChecked: return CheckState::kGreyed;
    default: return CheckState::kUnchecked;
  }
}

void ShowBoxValue(QCheckBox* box, CheckState value) {
  const Qt::CheckState state = value == CheckState::kChecked  ? Qt::Checked
                               : value == CheckState::kGreyed ? Qt::PartiallyChecked
                                                              : Qt::Unchecked;
  if (box->checkState() == state) return;
  const QSignalBlocker quiet(box);
  box->setCheckState(state);
}

void ShowList(QListWidget* list, const std::vector<std::string>& entries) {
  bool same = list->count() == int(entries.size());
  for (int i = 0; same && i < list->count(); ++i) same = list->item(i)->text() == ToQ(entries[size_t(i)]);
  if (same) return;
  const QSignalBlocker quiet(list);
  list->clear();
  for (const std::string& e : entries) list->addItem(ToQ(e));
}

// A box that a click moves through unchecked, checked and greyed, in the
// order of its values.
class ThreeStateBox : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;

 protected:
  void nextCheckState() override {
    switch (checkState()) {
      case Qt::Unchecked: setCheckState(Qt::Checked); break;
      case Qt::Checked: setCheckState(Qt::PartiallyChecked); break;
      default: setCheckState(Qt::Unchecked); break;
    }
  }
};

// The program's name in large type over a grey shadow.
class ShadowTitle : public QWidget {
 public:
  explicit ShadowTitle(QWidget* parent = nullptr) : QWidget(parent) {
    QFont font("Arial");
    font.setPointSize(26);
    setFont(font);
  }
  QSize sizeHint() const override {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(kProgramTitle) + 2 * kMargin + kOffset,
            fm.height() + 2 * kMargin + kOffset};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(font());
    const QFontMetrics fm(font());
    const int x = (width() - fm.horizontalAdvance(kProgramTitle) - kOffset) / 2;
    const int y = (height() - fm.height() - kOffset) / 2 + fm.ascent();
    p.setPen(QColor(128, 128, 128));
    p.drawText(x + kOffset, y + kOffset, kProgramTitle);
    p.setPen(Qt::black);
    p.drawText(x, y, kProgramTitle);
  }

 private:
  static constexpr int kMargin = 8;
  static constexpr int kOffset = 3;
};

QColor LightColour(Light light) {
  switch (light) {
    case Light::LightRed: return QColor(255, 128, 128);
    case Light::Yellow: return QColor(255, 255, 0);
    case Light::Green: break;
  }
  return QColor(0, 192, 0);
}

QLabel* Caption(const char* text, QWidget* parent = nullptr) {
  return new QLabel(QString::fromLatin1(text), parent);
}

// A box wide enough for `chars` digits.
void WidthForChars(QLineEdit* box, int chars) {
  const QFontMetrics fm(box->font());
  box->setFixedWidth(fm.horizontalAdvance(QString(chars + 2, QLatin1Char('0'))) + 16);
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
    check_.setSingleShot(true);
    check_.setInterval(0);
    connect(&check_, &QTimer::timeout, this, [this] {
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

namespace {

constexpr int kStandaloneStatistics = 13 - kInstantStatistics;

}  // namespace

template <typename Body>
void MainForm::Guard(const Body& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    TellFailure(e.what());
  } catch (...) {
    TellFailure("an unknown error");
  }
}

template <typename Slot>
auto MainForm::Guarded(Slot slot) {
  return [this, slot] {
    Guard([&] {
      if constexpr (std::is_member_function_pointer_v<Slot>) {
        (this->*slot)();
      } else {
        slot();
      }
    });
  };
}

void MainForm::TellFailure(const char* what) noexcept {
  try {
    Notice(std::string("The command failed (") + what + "); the server runs on.", "Palaverix", true);
  } catch (...) {
    // Nothing more can be told.
  }
}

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
  tabs_->addTab(BuildForumConfigurationTab(), "Forum Configuration");
  tabs_->addTab(BuildServerSetupTab(), "Server Setup");
  tabs_->addTab(BuildStatisticsTab(), "Statistics");
  tabs_->addTab(BuildAboutTab(), "About");
  tabs_->addTab(BuildForumDetailTab(), "Forum Detail");
  tabs_->addTab(BuildOptionsTab(), "Options");
  tabs_->addTab(BuildLoginFieldsTab(), "Login Fields");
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

QWidget* MainForm::BuildForumConfigurationTab() {
  auto* page = new QWidget;
  auto* row = new QHBoxLayout(page);

  auto* left = new QVBoxLayout;
  forumsList_ = new QListWidget(page);
  forumsList_->setObjectName("ForumsList");
  forumsList_->setSelectionMode(QAbstractItemView::SingleSelection);
  left->addWidget(forumsList_, 1);
  newForum_ = new QLineEdit(page);
  newForum_->setObjectName("NewForum");
  left->addWidget(newForum_);
  auto* buttons = new QHBoxLayout;
  auto* add = new QPushButton("&Add New Forum", page);
  add->setObjectName("Command2");
  auto* remove = new QPushButton("&Delete Forum", page);
  remove->setObjectName("Command1");
  auto* rename = new QPushButton("Re&name Forum", page);
  rename->setObjectName("RenameForum");
  buttons->addWidget(add);
  buttons->addWidget(rename);
  buttons->addWidget(remove);
  left->addLayout(buttons);
  row->addLayout(left, 1);

  auto* frame = new QGroupBox("Forum Settings", page);
  auto* grid = new QGridLayout(frame);
  grid->addWidget(Caption("Header File:"), 0, 0);
  headerLabel_ = new QLabel(" ----", frame);
  headerLabel_->setObjectName("HeaderLabel");
  headerLabel_->setMinimumWidth(QFontMetrics(headerLabel_->font()).horizontalAdvance("HEAD000.HTM") + 8);
  grid->addWidget(headerLabel_, 0, 1);
  grid->addWidget(Caption("Footer File:"), 1, 0);
  footerLabel_ = new QLabel(" ---", frame);
  footerLabel_->setObjectName("FooterLabel");
  footerLabel_->setMinimumWidth(headerLabel_->minimumWidth());
  grid->addWidget(footerLabel_, 1, 1);
  grid->addWidget(Caption("Maximum Participants in this Forum"), 2, 0);
  maxParticipants_ = new QLineEdit(frame);
  maxParticipants_->setObjectName("MaxParticipants");
  maxParticipants_->setMaxLength(2);
  WidthForChars(maxParticipants_, 3);
  grid->addWidget(maxParticipants_, 2, 1, Qt::AlignLeft);
  grid->addWidget(Caption("Forum Password"), 3, 0);
  forumPassword_ = new QLineEdit(frame);
  forumPassword_->setObjectName("ForumPassword");
  forumPassword_->setEchoMode(QLineEdit::Password);
  grid->addWidget(forumPassword_, 3, 1);
  auto* change = new QPushButton("&Change", frame);
  change->setObjectName("Command3");
  grid->addWidget(change, 4, 1, Qt::AlignRight);
  grid->setRowStretch(5, 1);
  row->addWidget(frame, 1);

  connect(add, &QPushButton::clicked, this, Guarded(&MainForm::AddForum));
  connect(remove, &QPushButton::clicked, this, Guarded(&MainForm::DeleteForum));
  connect(rename, &QPushButton::clicked, this, Guarded(&MainForm::RenameForum));
  connect(change, &QPushButton::clicked, this, Guarded(&MainForm::ChangeForum));
  return page;
}

QWidget* MainForm::BuildServerSetupTab() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  auto* grid = new QGridLayout;
  auto box = [&](const char* name, int row, const char* caption, int digits) {
    auto* b = new QLineEdit(page);
    b->setObjectName(name);
    grid->addWidget(Caption(caption), row, 0);
    if (digits > 0) {
      WidthForChars(b, digits);
      grid->addWidget(b, row, 1, Qt::AlignLeft);
    } else {
      grid->addWidget(b, row, 1);
    }
    return b;
  };
  portNumber_ = box("PortNumber", 0, "Server Port Number", 6);
  xMaxMessages_ = box("xMaxMessages", 1, "Maximum Messages per Forum", 4);
  xMaxMessages_->setMaxLength(4);
  headerDir_ = box("HeaderDir", 2, "Directory containing Header and Footer HTML files", 0);
  headerDir_->setMinimumWidth(220);
  localServer_ = box("LocalServer", 3, "Local Server Address", 0);
  gmtAdjust_ = box("GMTAdjust", 4, "GMT Time Adjustment", 6);
  grid->addWidget(Caption("User Time Out"), 5, 0);
  auto* idle = new QHBoxLayout;
  xIdleLimit_ = new QLineEdit(page);
  xIdleLimit_->setObjectName("xIdleLimit");
  xIdleLimit_->setMaxLength(3);
  WidthForChars(xIdleLimit_, 3);
  idle->addWidget(xIdleLimit_);
  idle->addWidget(Caption("Seconds"));
  idle->addStretch(1);
  grid->addLayout(idle, 5, 1);
  column->addLayout(grid);

  auto* logging = new QGroupBox(page);
  auto* options = new QVBoxLayout(logging);
  logOption_ = new QButtonGroup(this);
  const char* captions[3] = {"Log All User Transactions", "Log Only User Counts", "No Logs"};
  for (int i = 0; i < 3; ++i) {
    auto* b = new QRadioButton(captions[i], logging);
    b->setObjectName(QString("LogOption%1").arg(i));
    logOption_->addButton(b, i);
    options->addWidget(b);
  }
  column->addWidget(logging);
  useChatBox_ = new QCheckBox("U&se multi-line chat box", page);
  useChatBox_->setObjectName("UseChatBox");
  column->addWidget(useChatBox_);
  column->addStretch(1);
  return page;
}

QWidget* MainForm::BuildStatisticsTab() {
  auto* page = new QWidget;
  auto* row = new QHBoxLayout(page);
  const QFontMetrics fm(page->font());
  const int figureWidth = fm.horizontalAdvance("888,888,888,888.00") + 8;
  auto figure = [&](int i, QWidget* parent, QGridLayout* grid, int r) {
    grid->addWidget(Caption(kStatisticsCaptions[i].caption), r, 0);
    auto* label = new QLabel(parent);
    label->setObjectName(kStatisticsCaptions[i].name);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setMinimumWidth(figureWidth);
    label->setFrameShape(QFrame::StyledPanel);
    label->setFrameShadow(QFrame::Sunken);
    grid->addWidget(label, r, 1);
    statistics_[i] = label;
  };
  auto* totals = new QGridLayout;
  for (int i = 0; i < kStandaloneStatistics; ++i) figure(i, page, totals, i);
  totals->setRowStretch(kStandaloneStatistics, 1);
  row->addLayout(totals);

  auto* instant = new QGroupBox("Instant Average", page);
  auto* grid = new QGridLayout(instant);
  for (int i = kStandaloneStatistics; i < 13; ++i) figure(i, instant, grid, i - kStandaloneStatistics);
  auto* right = new QVBoxLayout;
  right->addWidget(instant);
  right->addStretch(1);
  row->addLayout(right);
  return page;
}

QWidget* MainForm::BuildAboutTab() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->addStretch(1);
  auto* title = new ShadowTitle(page);
  title->setObjectName("AboutTitle");
  column->addWidget(title, 0, Qt::AlignHCenter);
  column->addStretch(1);
  // The diagnostic log: kept here, never shown.
  debugStatus_ = new QPlainTextEdit(page);
  debugStatus_->setObjectName("DebugStatus");
  debugStatus_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  debugStatus_->setReadOnly(true);
  debugStatus_->setVisible(false);
  column->addWidget(debugStatus_);
  return page;
}

QWidget* MainForm::BuildForumDetailTab() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  auto* lists = new QGridLayout;
  lists->addWidget(Caption("Forum"), 0, 0);
  lists->addWidget(Caption("Forum Activity"), 0, 1);
  postForumsList_ = new QListWidget(page);
  postForumsList_->setObjectName("PostForumsList");
  postForumsList_->setSelectionMode(QAbstractItemView::SingleSelection);
  lists->addWidget(postForumsList_, 1, 0);
  forumActivityBox_ = new QPlainTextEdit(page);
  forumActivityBox_->setObjectName("ForumActivityBox");
  forumActivityBox_->setReadOnly(true);
  forumActivityBox_->setLineWrapMode(QPlainTextEdit::NoWrap);
  forumActivityBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  forumActivityBox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  lists->addWidget(forumActivityBox_, 1, 1);
  lists->setColumnStretch(0, 1);
  lists->setColumnStretch(1, 2);
  column->addLayout(lists, 1);

  auto* messaging = new QGroupBox("Administrative Messaging", page);
  auto* grid = new QGridLayout(messaging);
  grid->addWidget(Caption("User Name"), 0, 0);
  adminUserName_ = new QLineEdit(messaging);
  adminUserName_->setObjectName("AdminUserName");
  grid->addWidget(adminUserName_, 0, 1);
  grid->addWidget(Caption("Message"), 1, 0);
  adminMessage_ = new QLineEdit(messaging);
  adminMessage_->setObjectName("AdminMessage");
  grid->addWidget(adminMessage_, 1, 1);
  auto* post = new QPushButton("&Post", messaging);
  post->setObjectName("AdminPostButton");
  grid->addWidget(post, 1, 2);
  grid->setColumnStretch(1, 1);
  column->addWidget(messaging);

  connect(post, &QPushButton::clicked, this, Guarded(&MainForm::PostAsOperator));
  return page;
}

QWidget* MainForm::BuildOptionsTab() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  auto check = [&](const char* name, const char* caption, QWidget* parent) {
    auto* b = new QCheckBox(caption, parent);
    b->setObjectName(name);
    return b;
  };
  showAllMessages_ = check("ShowAllMessages", "Show &All Messages", page);
  showHostName_ = check("ShowHostName", "S&how Host Name/IP addresses with User Names", page);
  beeper_ = check("Beeper", "&Beep on new connection", page);
  virtualPrivateRooms_ = check("VirtualPrivateRooms", "Virtual &Private Rooms", page);
  for (QCheckBox* b : {showAllMessages_, showHostName_, beeper_, virtualPrivateRooms_}) column->addWidget(b);

  auto* filters = new QGroupBox("Message Filters", page);
  auto* filterRow = new QHBoxLayout(filters);
  filterAllHtml_ = new ThreeStateBox("Filter ALL H&TML TAGS", filters);
  filterAllHtml_->setObjectName("FilterAllHTML");
  filterAllHtml_->setTristate(true);
  filterRow->addWidget(filterAllHtml_);
  filterRow->addWidget(Caption("except"));
  noFilterImg_ = check("NoFilterIMG", "<IM&G>", filters);
  noFilterFont_ = check("NoFilterFONT", "<F&ONT>", filters);
  filterRow->addWidget(noFilterImg_);
  filterRow->addWidget(noFilterFont_);
  filterRow->addStretch(1);
  column->addWidget(filters);

  auto* note = Caption("These settings affect performance.");
  note->setObjectName("PerformanceNote");
  note->setStyleSheet("color: blue;");
  column->addWidget(note);
  column->addStretch(1);
  return page;
}

QWidget* MainForm::BuildLoginFieldsTab() {
  auto* page = new QWidget;
  auto* row = new QHBoxLayout(page);
  auto* left = new QVBoxLayout;
  loginFieldsList_ = new QListWidget(page);
  loginFieldsList_->setObjectName("LoginFieldsList");
  loginFieldsList_->setSelectionMode(QAbstractItemView::SingleSelection);
  left->addWidget(loginFieldsList_, 1);
  auto* remove = new QPushButton("&Delete Login Field", page);
  remove->setObjectName("Command4");
  left->addWidget(remove);
  row->addLayout(left, 1);

  auto* right = new QVBoxLayout;
  right->addWidget(Caption("The fields asked for at login may be altered to\n"
                           "suit your site. Every field is optional for the\n"
                           "visitor except \"UserName\", which is required\n"
                           "and cannot be deleted."));
  right->addStretch(1);
  newField_ = new QLineEdit("Type New Field Name", page);
  newField_->setObjectName("NewField");
  right->addWidget(newField_);
  auto* add = new QPushButton("&Add Field", page);
  add->setObjectName("Command5");
  right->addWidget(add, 0, Qt::AlignRight);
  row->addLayout(right, 1);

  connect(add, &QPushButton::clicked, this, Guarded(&MainForm::AddLoginField));
  connect(remove, &QPushButton::clicked, this, Guarded(&MainForm::DeleteLoginField));
  return page;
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
  connect(clock_, &QTimer::timeout, this, Guarded(&MainForm::ShowClock));
  clock_->start();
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
      connect(box, &QLineEdit::textChanged, this, [this, box, key, limit](const QString& text) {
        Guard([&] {
          std::string why;
          SetLiveSetting(st_, key, FromQ(text), &why);
          ShowProblem(box, key, why);
          KeepTypingLimit(box, limit);
        });
      });
    } else if (auto* check = qobject_cast<QCheckBox*>(rc.control)) {
      // A program's change of a box raises no signal (ShowBoxValue): each
      // of these is the operator's click.
      connect(check, &QCheckBox::stateChanged, this, Guarded([this, check, key] {
                std::string why;
                SetLiveSetting(st_, key, std::to_string(int(BoxValue(check))), &why);
                ShowProblem(check, key, why);
              }));
    }
  }
  connect(maxParticipants_, &QLineEdit::textChanged, this, [this] { KeepTypingLimit(maxParticipants_, 2); });
  xMaxMessages_->installEventFilter(this);
  connect(logOption_, &QButtonGroup::idToggled, this, [this](int id, bool on) {
    Guard([&] {
      if (on) SetLiveSetting(st_, "LogSettings", std::to_string(id));
    });
  });

  connect(settingsItem_, &QAction::triggered, this, Guarded(&MainForm::SaveSettingsCommand));
  connect(shutdownItem_, &QAction::toggled, this, [this](bool on) { Guard([&] { SetShutdown(st_, on); }); });
  connect(restartItem_, &QAction::triggered, this, Guarded(&MainForm::RestartCommand));
  connect(wordListItem_, &QAction::triggered, this, Guarded(&MainForm::ReloadWordListCommand));
  connect(exitItem_, &QAction::triggered, this, [this] { quit_(0); });

  connect(forumsList_, &QListWidget::itemSelectionChanged, this, Guarded(&MainForm::ShowForumSettings));
  connect(forumsList_, &QListWidget::itemClicked, this, Guarded(&MainForm::ShowForumSettings));
  connect(postForumsList_, &QListWidget::itemSelectionChanged, this, Guarded(&MainForm::ShowForumMessages));
  connect(postForumsList_, &QListWidget::itemClicked, this, Guarded(&MainForm::ShowForumMessages));
  connect(tabs_, &QTabWidget::currentChanged, this, Guarded(&MainForm::RefillForumDetail));
}

void MainForm::FindRowControls() {
  // The rows placed on a tab: the control the window lays out itself, or
  // one made for the row at the end of its tab.
  for (const SettingsKey& row : SettingsKeys()) {
    if (!row.onForm() || row.form == ValueForm::kLogChoice) continue;
    QWidget* control = *row.control != 0 ? findChild<QWidget*>(QString::fromLatin1(row.control)) : nullptr;
    if (control == nullptr) {
      const int tab = row.place == Place::kServerSetup ? 1 : row.place == Place::kOptions ? 5 : 4;
      QWidget* page = tabs_->widget(tab);
      auto* column = qobject_cast<QBoxLayout*>(page->layout());
      const bool check = row.form == ValueForm::kCheckBox || row.form == ValueForm::kThreeState;
      QWidget* made = nullptr;
      if (check) {
        auto* b = row.form == ValueForm::kThreeState ? new ThreeStateBox(row.caption, page) : new QCheckBox(row.caption, page);
        b->setTristate(row.form == ValueForm::kThreeState);
        control = made = b;
      } else {
        made = new QWidget(page);
        auto* line = new QHBoxLayout(made);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(Caption(row.caption, made));
        control = new QLineEdit(made);
        line->addWidget(control, 1);
      }
      control->setObjectName(QString::fromLatin1(FormName(row).data(), qsizetype(FormName(row).size())));
      // Before the stretch that ends the tab's column, if it has one.
      const int last = column->count() - 1;
      const bool stretch = last >= 0 && column->itemAt(last)->spacerItem() != nullptr;
      column->insertWidget(stretch ? last : column->count(), made);
    }
    rowControls_.push_back({&row, control});
  }
}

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

void MainForm::ShowSettings() {
  const LiveSettings& l = st_.live;
  setWindowTitle(ToQ(st_.WindowCaption));
  ShowList(forumsList_, l.ForumsList);
  ShowList(loginFieldsList_, l.LoginFieldsList);
  for (const RowControl& rc : rowControls_) {
    const std::string key(FormName(*rc.row));
    const std::string value = LiveSettingText(st_, key);
    if (auto* box = qobject_cast<QLineEdit*>(rc.control)) {
      ShowText(box, value, rc.row->boxLimit);
      if (key == problemKey_ && box->text() == ToQ(value)) ShowProblem(box, key, {});
    } else if (auto* check = qobject_cast<QCheckBox*>(rc.control)) {
      ShowBoxValue(check, CheckState(std::atoi(value.c_str())));
    }
  }
  {
    // A value outside 0..2 selects no button.
    const QSignalBlocker quiet(logOption_);
    logOption_->setExclusive(false);
    for (int i = 0; i < 3; ++i) {
      QAbstractButton* b = logOption_->button(i);
      const QSignalBlocker quietButton(b);
      b->setChecked(i == int(l.LogOption));
    }
    logOption_->setExclusive(true);
  }
  // The selected forum's boxes show what a command stored for it; what the
  // operator typed into them stays while the stored values stay.
  if (const int n = SelectedRow(forumsList_);
      !ownForumChange_ && n >= 0 && size_t(n) < st_.ForumMax.size() && size_t(n) < st_.ForumPasswords.size() &&
      (n != shownForum_ || st_.ForumMax[size_t(n)] != shownMax_ || st_.ForumPasswords[size_t(n)] != shownPassword_)) {
    ShowForumSettings();
  }
  if (shutdownItem_->isChecked() != l.SHUTDOWN) {
    const QSignalBlocker quiet(shutdownItem_);
    shutdownItem_->setChecked(l.SHUTDOWN);
  }
  runningSince_->setText(
      ToQ("Server running since " + FormatDateTime(st_.ServerStartTime, "mmmm dd, yyyy hh:nn:ss")));
}

void MainForm::ShowStatistics() {
  for (int i = 0; i < 13; ++i) statistics_[i]->setText(ToQ(st_.labels.*kStatisticsCaptions[i].label));
  const QString log = ToQ(st_.DebugStatus);
  if (debugStatus_->toPlainText() != log) debugStatus_->setPlainText(log);
}

void MainForm::ShowLight(Light light) { light_->SetColour(LightColour(light)); }

QStringList MainForm::SaveTabPictures(const QString& dir) {
  QStringList written;
  // A directory that cannot be made shows in the pictures not written.
  static_cast<void>(MakeDirectories(dir.toLocal8Bit().toStdString()));
  const int keep = tabs_->currentIndex();
  for (int i = 0; i < tabs_->count(); ++i) {
    tabs_->setCurrentIndex(i);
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

void MainForm::closeEvent(QCloseEvent* event) {
  event->accept();
  quit_(0);
}

bool MainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == xMaxMessages_ && event->type() == QEvent::FocusOut) {
    // Only a move to another control of the window counts as leaving the
    // box: not a menu opening, nor another window (a notice) taking over.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
      Notice(kMaxMessagesNotice);
    }
  }
  return QMainWindow::eventFilter(watched, event);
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

void MainForm::AddForum() {
  if (pvx::AddForum(st_, FromQ(newForum_->text())) == ForumAdd::kListFull) {
    // The forum tables hold forums 0..MaxForums.
    const size_t capacity = size_t(st_.MaxForums) + 1;
    Notice("The forum list is full: Palaverix holds at most " + std::to_string(capacity) +
               " forums (\"Main Forum\" and " + std::to_string(st_.MaxForums) +
               " more).\nDelete a forum before adding another.",
           kProgramTitle, true);
    return;
  }
  newForum_->clear();
}

void MainForm::RenameForum() {
  if (pvx::RenameForum(st_, SelectedRow(forumsList_), FromQ(newForum_->text()))) newForum_->clear();
}

void MainForm::DeleteForum() {
  if (pvx::DeleteForum(st_, SelectedRow(forumsList_)) == ForumDelete::kMainForum) {
    Notice("Sorry!  You cannot delete the Main Forum", "No no no...", true);
  }
}

void MainForm::ShowForumSettings() {
  const int n = SelectedRow(forumsList_);
  if (n < 0) return;
  headerLabel_->setText(ToQ("HEAD" + std::to_string(n) + ".HTM"));
  footerLabel_->setText(ToQ("FOOT" + std::to_string(n) + ".HTM"));
  const bool held = size_t(n) < st_.ForumMax.size() && size_t(n) < st_.ForumPasswords.size();
  shownForum_ = held ? n : -1;
  shownMax_ = held ? st_.ForumMax[size_t(n)] : 0;
  shownPassword_ = held ? st_.ForumPasswords[size_t(n)] : std::string();
  ShowText(maxParticipants_, held ? std::to_string(shownMax_) : std::string(), 2);
  ShowText(forumPassword_, shownPassword_);
}

void MainForm::ChangeForum() {
  const int n = SelectedRow(forumsList_);
  if (n < 0) return;
  // An empty or 0 box stores 1 and shows it; any other keeps what was typed.
  if (ReadLeadingDecimal(FromQ(maxParticipants_->text())) == 0) maxParticipants_->setText("1");
  ownForumChange_ = true;
  const bool stored = pvx::ChangeForum(st_, n, FromQ(maxParticipants_->text()), FromQ(forumPassword_->text()));
  ownForumChange_ = false;
  if (stored) {
    shownForum_ = n;
    shownMax_ = st_.ForumMax[size_t(n)];
    shownPassword_ = st_.ForumPasswords[size_t(n)];
  }
}

void MainForm::RefillForumDetail() {
  {
    const QSignalBlocker quiet(postForumsList_);
    postForumsList_->clear();
    for (const std::string& name : st_.live.ForumsList) postForumsList_->addItem(ToQ(name));
  }
  ShowForumMessages();
}

void MainForm::ShowForumMessages() {
  forumActivityBox_->clear();
  const int f = SelectedRow(postForumsList_);
  if (f < 0) return;
  const MessageTable& messages = st_.ForumMessages;
  if (!messages.Holds(1, 1, f)) return;
  const int count = ReadInt(messages.Count(f));
  std::string text;
  for (int k = std::min(count, messages.Slots()); k >= 1; --k) {
    text.append(messages.at(kSender, k, f)).append(" - ").append(messages.at(kMessageText, k, f)).append(CrLf);
  }
  QString shown = ToQ(text);
  shown.replace("\r\n", "\n");
  forumActivityBox_->setPlainText(shown);
}

void MainForm::PostAsOperator() {
  pvx::PostAsOperator(st_, SelectedRow(postForumsList_), st_.live.AdminUserName, FromQ(adminMessage_->text()));
}

void MainForm::AddLoginField() {
  pvx::AddLoginField(st_, FromQ(newField_->text()));
  newField_->clear();
  Notice(kLoginFieldNotice);
}

void MainForm::DeleteLoginField() {
  const int row = SelectedRow(loginFieldsList_);
  if (row < 0 || size_t(row) >= st_.live.LoginFieldsList.size()) return;
  if (row == 0) {
    Notice("You cannot delete the UserName Login Field!");
    return;
  }
  if (pvx::DeleteLoginField(st_, row)) Notice(kLoginFieldNotice);
}

}  // namespace pvx

#include "main_form.moc"
