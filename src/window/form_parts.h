// What the administration window's frame and its tabs share: text between
// the tables (one byte a character) and Qt, showing a value in a control
// without raising its change signals, the captions and box widths of the
// tabs, and the guard that keeps a slot's exception out of Qt's code.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QString>
#include <exception>
#include <string>
#include <vector>

#include "chat/state.h"

class QLineEdit;
class QListWidget;
class QWidget;

namespace pvx::form {

inline constexpr const char* kProgramTitle = "Palaverix";

// Text is one character per byte: Latin-1 both ways.
QString ToQ(const std::string& s);
std::string FromQ(const QString& s);

// The selected entry of a list box, -1 for none.
int SelectedRow(const QListWidget* list);

// A box's typing limit. Text put in by the program may be longer (a value
// from the settings file): it is shown whole, and the operator can shorten
// it but not lengthen it, as with the limit of a classic edit box.
void KeepTypingLimit(QLineEdit* box, int limit);
// Shows `text` in the box without raising its change signals.
void ShowText(QLineEdit* box, const std::string& text, int limit = 0);

CheckState BoxValue(const QCheckBox* box);
void ShowBoxValue(QCheckBox* box, CheckState value);
void ShowList(QListWidget* list, const std::vector<std::string>& entries);

// A box that a click moves through unchecked, checked and greyed, in the
// order of its values.
class ThreeStateBox : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;

 protected:
  void nextCheckState() override;
};

QLabel* Caption(const char* text, QWidget* parent = nullptr);
// A box wide enough for `chars` digits.
void WidthForChars(QLineEdit* box, int chars);

// Tells the operator in a notice that a command failed and the server runs
// on; throws nothing.
void TellFailure(State& st, const char* what) noexcept;

// Runs `body` as a slot of the window: an exception it lets out is told
// in a notice and goes no further, so that none crosses Qt's code and
// the server runs on.
template <typename Body>
void Guard(State& st, const Body& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    TellFailure(st, e.what());
  } catch (...) {
    TellFailure(st, "an unknown error");
  }
}

// `method` of `owner` as a slot that runs under Guard.
template <typename Owner>
auto Guarded(State& st, Owner* owner, void (Owner::*method)()) {
  return [&st, owner, method] { Guard(st, [&] { (owner->*method)(); }); };
}

// A callable taking nothing as a slot that runs under Guard.
template <typename Slot>
auto Guarded(State& st, Slot slot) {
  return [&st, slot] { Guard(st, [&] { slot(); }); };
}

}  // namespace pvx::form
