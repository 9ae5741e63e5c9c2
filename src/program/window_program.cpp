#include "program/window_program.h"

#include <QApplication>
#include <QByteArray>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "program/program.h"
#include "window/main_form.h"
#include "window/window_host.h"

namespace pvx {

namespace {

// Long enough for the first statistics update to fill the labels.
constexpr int kPictureDelayMs = 6000;

class WindowFront : public ProgramFront {
 public:
  std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv,
                                                    const CommandLineChoice& choice) override {
    if (choice.headless ||
        (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
         qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))) {
      qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    return std::make_unique<QApplication>(argc, argv);
  }

  QtHost& host() override { return host_; }

  void Build(QtServer& server, const std::function<void()>& restart) override {
    form_ = std::make_unique<MainForm>(server.state(), restart);
    host_.Attach(form_.get());
  }

  void FatalNotice(const std::string& text) override { host_.FatalNotice(text); }

  void Show() override {
    // Headless, the window is never shown, so that nothing is ever painted:
    // painting starts threads and pipes of Qt's own, which a server short of
    // descriptors cannot spare.
    if (!WindowHost::Headless()) form_->show();

    // PALAVERIX_SCREENSHOTS=<dir>: pictures of every tab, then the end.
    const QByteArray pictures = qgetenv("PALAVERIX_SCREENSHOTS");
    if (!pictures.isEmpty()) {
      MainForm* form = form_.get();
      QTimer::singleShot(kPictureDelayMs, form, [form, pictures] {
        for (const QString& file : form->SaveTabPictures(QString::fromLocal8Bit(pictures))) {
          std::fprintf(stderr, "%s\n", file.toLocal8Bit().constData());
        }
        QCoreApplication::exit(0);
      });
    }
  }

  void Close() override { form_.reset(); }

 private:
  WindowHost host_;
  std::unique_ptr<MainForm> form_;
};

}  // namespace

int RunWindowProgram(int argc, char** argv) {
  WindowFront front;
  return RunProgram(argc, argv, "palaverix", front);
}

}  // namespace pvx
