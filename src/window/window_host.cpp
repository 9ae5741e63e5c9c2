/*
 * Turns what the engine reports into something the operator sees. Notices go to the base host or
 * to a message box, depending on the Qt platform, while light, settings and statistics changes are
 * passed on to the attached window and dropped when there is none.
 */
#include "window/window_host.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <cstdio>

namespace pvx {

namespace {

QString ToQ(const std::string& s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }

QString TitleOf(const std::string& title) {
  return title.empty() ? QStringLiteral("Palaverix") : ToQ(title);
}

}  // namespace

bool WindowHost::Headless() {
  const QString platform = QGuiApplication::platformName();
  return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

void WindowHost::Notice(const std::string& text, const std::string& title, bool exclamation) {
  if (Headless()) {
    QtHost::Notice(text, title, exclamation);
    return;
  }
  // The box lives on the heap because show() returns at once; closing it deletes it, and so does
  // destroying its parent window.
  auto* box = new QMessageBox(exclamation ? QMessageBox::Warning : QMessageBox::NoIcon, TitleOf(title),
                              ToQ(text), QMessageBox::Ok, form_);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);
  box->show();
}

void WindowHost::Beep() { QApplication::beep(); }

void WindowHost::SetLight(Light light) {
  if (form_) form_->ShowLight(light);
}

void WindowHost::SettingsChanged() {
  if (form_) form_->ShowSettings();
}

void WindowHost::StatisticsChanged() {
  if (form_) form_->ShowStatistics();
}

void WindowHost::FatalNotice(const std::string& text) {
  QtHost::Notice(text, "Palaverix", true);
  if (Headless()) return;
  // exec() returns only once the box is closed, so a local box is enough here.
  QMessageBox box(QMessageBox::Critical, TitleOf({}), ToQ(text), QMessageBox::Ok, form_);
  box.exec();
}

}  // namespace pvx
