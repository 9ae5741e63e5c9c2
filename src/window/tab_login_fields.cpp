/*
 * Shows the list of fields asked for at login and lets the operator add to it or delete from it.
 * Both buttons hand the work to commands on the shared State and share one notice about what is
 * needed for the change to take effect. The handlers do not refill the list themselves; ShowFields
 * does that from the live settings when it is called.
 */
#include "window/tab_login_fields.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "chat/operator_commands.h"
#include "window/form_parts.h"

namespace pvx {

namespace {

constexpr const char* kLoginFieldNotice =
    "For changes to take effect, you MUST:\n1) Save Settings\n2) Close Palaverix\n3) Restart "
    "Palaverix";

}  // namespace

LoginFieldsTab::LoginFieldsTab(State& st) : st_(st) {
  auto* page = this;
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
  right->addWidget(form::Caption("The fields asked for at login may be altered to\n"
                                 "suit your site. Every field is optional for the\n"
                                 "visitor except \"UserName\", which is required\n"
                                 "and cannot be deleted."));
  right->addStretch(1);
  // This is real text in the box, not a placeholder, so it has to be replaced by typing over it.
  // After the first addition the box is left empty.
  newField_ = new QLineEdit("Type New Field Name", page);
  newField_->setObjectName("NewField");
  right->addWidget(newField_);
  auto* add = new QPushButton("&Add Field", page);
  add->setObjectName("Command5");
  right->addWidget(add, 0, Qt::AlignRight);
  row->addLayout(right, 1);

  connect(add, &QPushButton::clicked, this, form::Guarded(st_, this, &LoginFieldsTab::AddLoginField));
  connect(remove, &QPushButton::clicked, this, form::Guarded(st_, this, &LoginFieldsTab::DeleteLoginField));
}

void LoginFieldsTab::ShowFields() { form::ShowList(loginFieldsList_, st_.live.LoginFieldsList); }

void LoginFieldsTab::AddLoginField() {
  pvx::AddLoginField(st_, form::FromQ(newField_->text()));
  newField_->clear();
  st_.host->Notice(kLoginFieldNotice, {}, false);
}

// The row selected in the list is used as the index into st.live.LoginFieldsList, so both must be
// in the same order.
void LoginFieldsTab::DeleteLoginField() {
  const int row = form::SelectedRow(loginFieldsList_);
  // The row comes from the control and the size from the live settings, which may have become
  // shorter since the list was filled; such a row is ignored without a notice.
  if (row < 0 || size_t(row) >= st_.live.LoginFieldsList.size()) return;
  // The first entry is taken to be UserName by its position, not by its text, so it must stay
  // first. With four fields, only rows 1 to 3 reach the command.
  if (row == 0) {
    st_.host->Notice("You cannot delete the UserName Login Field!", {}, false);
    return;
  }
  // The notice about saving and restarting appears only if a field was really removed.
  if (pvx::DeleteLoginField(st_, row)) st_.host->Notice(kLoginFieldNotice, {}, false);
}

}  // namespace pvx
