/*
 * Shows the messages of the forum selected in a list and posts the operator's message to that
 * forum. Refill rebuilds the list from the live settings and ShowForumMessages rebuilds the text
 * from the message table, so the page is a snapshot taken at a refill, a selection or a click.
 * Posting goes through the command of the same name and does not itself redraw the messages.
 */
#include "window/tab_forum_detail.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <string>

#include "base/text.h"
#include "chat/messages.h"
#include "chat/operator_commands.h"
#include "window/form_parts.h"

namespace pvx {

using form::Caption;
using form::SelectedRow;
using form::ToQ;

ForumDetailTab::ForumDetailTab(State& st) : st_(st) {
  auto* page = this;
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
  // Not kept as a member, since PostAsOperator takes the name from st.live and not from this box.
  auto* adminUserName = new QLineEdit(messaging);
  adminUserName->setObjectName("AdminUserName");
  grid->addWidget(adminUserName, 0, 1);
  grid->addWidget(Caption("Message"), 1, 0);
  adminMessage_ = new QLineEdit(messaging);
  adminMessage_->setObjectName("AdminMessage");
  grid->addWidget(adminMessage_, 1, 1);
  auto* post = new QPushButton("&Post", messaging);
  post->setObjectName("AdminPostButton");
  grid->addWidget(post, 1, 2);
  grid->setColumnStretch(1, 1);
  column->addWidget(messaging);

  connect(post, &QPushButton::clicked, this, form::Guarded(st_, this, &ForumDetailTab::PostAsOperator));
}

void ForumDetailTab::Bind() {
  connect(postForumsList_, &QListWidget::itemSelectionChanged, this,
          form::Guarded(st_, this, &ForumDetailTab::ShowForumMessages));
  // Clicking the selected forum again changes no selection, but reads its messages afresh.
  connect(postForumsList_, &QListWidget::itemClicked, this, form::Guarded(st_, this, &ForumDetailTab::ShowForumMessages));
}

void ForumDetailTab::Refill() {
  {
    // Clearing a list with a selection would signal a change and run ShowForumMessages halfway
    // through the rebuild. The signals are held back to the end of this block, and the one call
    // after it brings the text into line.
    const QSignalBlocker quiet(postForumsList_);
    postForumsList_->clear();
    for (const std::string& name : st_.live.ForumsList) postForumsList_->addItem(ToQ(name));
  }
  ShowForumMessages();
}

void ForumDetailTab::ShowForumMessages() {
  // Cleared before the tests below, so that no selection, or a forum the table does not hold,
  // leaves an empty box and not another forum's messages.
  forumActivityBox_->clear();
  const int f = SelectedRow(postForumsList_);
  if (f < 0) return;
  const MessageTable& messages = st_.ForumMessages;
  if (!messages.Holds(1, 1, f)) return;
  const int count = ReadInt(messages.Count(f));
  std::string text;
  // Goes from the highest filled slot down to 1, and never past the table: a count of 12 with 10
  // slots reads 10 to 1. A count of zero or less adds nothing.
  for (int k = std::min(count, messages.Slots()); k >= 1; --k) {
    text.append(messages.at(kSender, k, f)).append(" - ").append(messages.at(kMessageText, k, f)).append(CrLf);
  }
  QString shown = ToQ(text);
  // Gives the box single line feeds, also for line breaks inside a message.
  shown.replace("\r\n", "\n");
  forumActivityBox_->setPlainText(shown);
}

void ForumDetailTab::PostAsOperator() {
  // The message goes to the forum selected in this page's list, whose row is negative when none
  // is. The message box keeps its text afterwards.
  pvx::PostAsOperator(st_, SelectedRow(postForumsList_), st_.live.AdminUserName, form::FromQ(adminMessage_->text()));
}

}  // namespace pvx
