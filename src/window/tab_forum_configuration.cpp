/*
 * Lets the operator add, rename and delete forums and edit the selected forum's participant limit
 * and password. The button handlers pass the typed text and the selected row to the commands in
 * chat/operator_commands.h, which work on the shared State; the list is refilled from there by
 * ShowForumList. ShowForumSettings copies the selected forum's table entries into the boxes and
 * remembers them, and ShowStoredForum compares the tables with that memory to decide whether the
 * boxes need filling again. The list's row number serves as the index into the forum tables
 * throughout.
 */
#include "window/tab_forum_configuration.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>

#include "base/text.h"
#include "chat/operator_commands.h"
#include "window/form_parts.h"

namespace pvx {

using form::Caption;
using form::FromQ;
using form::Guarded;
using form::SelectedRow;
using form::ShowText;
using form::ToQ;

ForumConfigurationTab::ForumConfigurationTab(State& st) : st_(st) {
  auto* page = this;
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
  // Wide enough for a three-digit forum number, so the column keeps its width when the dashes give
  // way to a file name.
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
  form::WidthForChars(maxParticipants_, 3);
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

  connect(add, &QPushButton::clicked, this, Guarded(st_, this, &ForumConfigurationTab::AddForum));
  connect(remove, &QPushButton::clicked, this, Guarded(st_, this, &ForumConfigurationTab::DeleteForum));
  connect(rename, &QPushButton::clicked, this, Guarded(st_, this, &ForumConfigurationTab::RenameForum));
  connect(change, &QPushButton::clicked, this, Guarded(st_, this, &ForumConfigurationTab::ChangeForum));
}

// Until this runs, filling or selecting in the list does not touch the boxes. Call it once: a
// second call would connect the handlers again and run them twice for each signal.
void ForumConfigurationTab::Bind() {
  connect(maxParticipants_, &QLineEdit::textChanged, this, [this] { form::KeepTypingLimit(maxParticipants_, 2); });
  connect(forumsList_, &QListWidget::itemSelectionChanged, this,
          Guarded(st_, this, &ForumConfigurationTab::ShowForumSettings));
  // A click on the row already selected changes no selection, so it needs its own connection; it
  // puts the stored values back over whatever was typed.
  connect(forumsList_, &QListWidget::itemClicked, this, Guarded(st_, this, &ForumConfigurationTab::ShowForumSettings));
}

void ForumConfigurationTab::ShowForumList() { form::ShowList(forumsList_, st_.live.ForumsList); }

void ForumConfigurationTab::ShowStoredForum() {
  // Refills only if the selected row or its stored values differ from those last shown. With 10
  // stored and shown and 25 typed, the table still matches shownMax_ and the 25 stays; once a
  // command stores 30, the boxes are filled anew. The size tests come before the indexing they
  // protect.
  if (const int n = SelectedRow(forumsList_);
      !ownForumChange_ && n >= 0 && size_t(n) < st_.ForumMax.size() && size_t(n) < st_.ForumPasswords.size() &&
      (n != shownForum_ || st_.ForumMax[size_t(n)] != shownMax_ || st_.ForumPasswords[size_t(n)] != shownPassword_)) {
    ShowForumSettings();
  }
}

void ForumConfigurationTab::AddForum() {
  if (pvx::AddForum(st_, FromQ(newForum_->text())) == ForumAdd::kListFull) {
    // The forum tables hold forums 0..MaxForums.
    const size_t capacity = size_t(st_.MaxForums) + 1;
    // With MaxForums at 9 the notice speaks of 10 forums, the main one and 9 more.
    st_.host->Notice("The forum list is full: Palaverix holds at most " + std::to_string(capacity) +
                         " forums (\"Main Forum\" and " + std::to_string(st_.MaxForums) +
                         " more).\nDelete a forum before adding another.",
                     form::kProgramTitle, true);
    // Leaves the typed name in its box, so it can be used again once a forum has been deleted.
    return;
  }
  newForum_->clear();
}

// The name box is cleared only when the command reports success; a refused name stays there to be
// corrected. The row is negative when nothing is selected, and the command gets it as it is.
void ForumConfigurationTab::RenameForum() {
  if (pvx::RenameForum(st_, SelectedRow(forumsList_), FromQ(newForum_->text()))) newForum_->clear();
}

void ForumConfigurationTab::DeleteForum() {
  if (pvx::DeleteForum(st_, SelectedRow(forumsList_)) == ForumDelete::kMainForum) {
    st_.host->Notice("Sorry!  You cannot delete the Main Forum", "No no no...", true);
  }
}

// Without a selection the labels, the boxes and the remembered values all stay as they were. The
// file names come from the row alone: row 3 shows HEAD3.HTM and FOOT3.HTM, so a forum that moves
// to another row shows another pair.
void ForumConfigurationTab::ShowForumSettings() {
  const int n = SelectedRow(forumsList_);
  if (n < 0) return;
  headerLabel_->setText(ToQ("HEAD" + std::to_string(n) + ".HTM"));
  footerLabel_->setText(ToQ("FOOT" + std::to_string(n) + ".HTM"));
  // The list can have a row that the tables do not cover. Its boxes are then blanked and
  // shownForum_ becomes -1, which matches no row, so ShowStoredForum fills them as soon as both
  // tables reach that row.
  const bool held = size_t(n) < st_.ForumMax.size() && size_t(n) < st_.ForumPasswords.size();
  shownForum_ = held ? n : -1;
  shownMax_ = held ? st_.ForumMax[size_t(n)] : 0;
  shownPassword_ = held ? st_.ForumPasswords[size_t(n)] : std::string();
  ShowText(maxParticipants_, held ? std::to_string(shownMax_) : std::string(), 2);
  ShowText(forumPassword_, shownPassword_);
}

void ForumConfigurationTab::ChangeForum() {
  const int n = SelectedRow(forumsList_);
  if (n < 0) return;
  // An empty or 0 box stores 1 and shows it; any other keeps what was typed.
  if (ReadLeadingDecimal(FromQ(maxParticipants_->text())) == 0) maxParticipants_->setText("1");
  // Holds ShowStoredForum off while the command runs, so a refresh in the middle of it cannot
  // replace the text in the boxes.
  ownForumChange_ = true;
  const bool stored = pvx::ChangeForum(st_, n, FromQ(maxParticipants_->text()), FromQ(forumPassword_->text()));
  ownForumChange_ = false;
  // Remembers what the tables now hold without rewriting the boxes. The next ShowStoredForum then
  // finds no difference and leaves the operator's text in place; after a refusal the earlier
  // memory stands.
  if (stored) {
    shownForum_ = n;
    shownMax_ = st_.ForumMax[size_t(n)];
    shownPassword_ = st_.ForumPasswords[size_t(n)];
  }
}

}  // namespace pvx
