// The administration window for tests: one QApplication for the whole test
// program (on the offscreen platform), and a MainForm over a TestServer
// whose host forwards what the engine changes to the window, as the
// program's window host does.
#pragma once

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "window/main_form.h"
#include "chat/start_up.h"
#include "support/fakes.h"
#include "support/work_dir.h"

namespace pvx::test {

// The test program's QApplication: made before the first test and
// destroyed after the last, while Qt's own globals are still alive.
class ApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (QCoreApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[13] = "window_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};
inline ::testing::Environment* const kApplicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

inline QApplication& EnsureApplication() {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app) throw std::runtime_error("no QApplication: the test environment did not start");
  return *app;
}

class FormHost : public FakeHost {
 public:
  MainForm* form = nullptr;
  void SettingsChanged() override {
    if (form) form->ShowSettings();
  }
  void StatisticsChanged() override {
    if (form) form->ShowStatistics();
  }
  void SetLight(Light l) override {
    FakeHost::SetLight(l);
    if (form) form->ShowLight(l);
  }
};

// A window over a fresh server: "&Restart Server" runs the real restart
// on the fake sockets, and ending the program is only recorded.
struct Window {
  FormHost host;
  TestServer ts{host};
  State& st = ts.st;
  int restarts = 0;
  std::vector<int> quits;  // exit codes asked for
  std::unique_ptr<MainForm> form;

  Window() {
    EnsureApplication();
    host.now = ts.host.now;
    form = std::make_unique<MainForm>(
        st,
        [this] {
          ++restarts;
          RestartServer(st);
        },
        [this](int code) { quits.push_back(code); });
    host.form = form.get();
  }
  ~Window() { host.form = nullptr; }

  template <class T>
  T& Get(const char* name) {
    T* w = form->findChild<T*>(QString::fromLatin1(name));
    if (!w) throw std::runtime_error(std::string("no control named ") + name);
    return *w;
  }
  QLineEdit& Box(const char* name) { return Get<QLineEdit>(name); }
  std::string Text(const char* name) { return Box(name).text().toStdString(); }
  void Click(const char* name) { Get<QAbstractButton>(name).click(); }
  void Choose(const char* item) { Get<QAction>(item).trigger(); }
  void Select(const char* list, int row) { Get<QListWidget>(list).setCurrentRow(row); }
  int Selected(const char* list) {
    const auto items = Get<QListWidget>(list).selectedItems();
    return items.isEmpty() ? -1 : Get<QListWidget>(list).row(items.front());
  }
  std::vector<std::string> Items(const char* list) {
    std::vector<std::string> out;
    QListWidget& l = Get<QListWidget>(list);
    for (int i = 0; i < l.count(); ++i) out.push_back(l.item(i)->text().toStdString());
    return out;
  }
  // Replaces the box's text as the operator would: select all, type.
  void Type(const char* name, const std::string& text) {
    QLineEdit& box = Box(name);
    box.selectAll();
    if (text.empty()) box.del();
    for (char c : text) KeyIn(box, c);
  }
  static void KeyIn(QWidget& w, char c) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(QLatin1Char(c)));
    QCoreApplication::sendEvent(&w, &press);
  }
  static void Backspace(QWidget& w) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &press);
  }
  std::vector<std::string> NoticeTexts() {
    std::vector<std::string> out;
    for (const auto& n : host.notices) out.push_back(n.text);
    return out;
  }
};

}  // namespace pvx::test
