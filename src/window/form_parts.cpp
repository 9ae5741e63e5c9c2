/*
 * Passes values between the program's byte strings and Qt's controls. The Show functions change a
 * control only when it differs, with its signals blocked, so a program's update neither runs the
 * operator's commands nor disturbs a selection or cursor without need. TellFailure turns a caught
 * exception into a notice.
 */
#include "window/form_parts.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>
#include <algorithm>

namespace pvx::form {

QString ToQ(const std::string& s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }
// Characters outside Latin-1 do not survive; Qt may put question marks in their place.
std::string FromQ(const QString& s) { return s.toLatin1().toStdString(); }

int SelectedRow(const QListWidget* list) {
  const QList<QListWidgetItem*> items = list->selectedItems();
  return items.isEmpty() ? -1 : list->row(items.front());
}

void KeepTypingLimit(QLineEdit* box, int limit) {
  // setMaxLength cuts a longer text, so the limit is not set below the present length.
  if (limit > 0) box->setMaxLength(std::max(limit, int(box->text().size())));
}

void ShowText(QLineEdit* box, const std::string& text, int limit) {
  const QString q = ToQ(text);
  if (box->text() == q) return;
  const QSignalBlocker quiet(box);
  // Raised first, because setText would cut the text to the old limit.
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
  // Rebuilding the list loses its selection, hence the comparison first.
  bool same = list->count() == int(entries.size());
  for (int i = 0; same && i < list->count(); ++i) same = list->item(i)->text() == ToQ(entries[size_t(i)]);
  if (same) return;
  const QSignalBlocker quiet(list);
  list->clear();
  for (const std::string& e : entries) list->addItem(ToQ(e));
}

// Qt's own order puts partially checked before checked.
void ThreeStateBox::nextCheckState() {
  switch (checkState()) {
    case Qt::Unchecked: setCheckState(Qt::Checked); break;
    case Qt::Checked: setCheckState(Qt::PartiallyChecked); break;
    default: setCheckState(Qt::Unchecked); break;
  }
}

QLabel* Caption(const char* text, QWidget* parent) { return new QLabel(QString::fromLatin1(text), parent); }

void WidthForChars(QLineEdit* box, int chars) {
  const QFontMetrics fm(box->font());
  box->setFixedWidth(fm.horizontalAdvance(QString(chars + 2, QLatin1Char('0'))) + 16);
}

// The notice can throw as well, and an exception leaving a noexcept function ends the program.
void TellFailure(State& st, const char* what) noexcept {
  try {
    st.host->Notice(std::string("The command failed (") + what + "); the server runs on.", "Palaverix", true);
  } catch (...) {
    // Nothing more can be told.
  }
}

}  // namespace pvx::form
