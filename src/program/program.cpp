#include "program/program.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include "program/command_line.h"
#include "window/main_form.h"
#include "window/qt_messages.h"
#include "window/window_host.h"
#include "qt/qt_server.h"
#include "qt/console_listener.h"
#include "qt/descriptor_budget.h"
#include "qt/qt_host.h"
#include "core/initialize.h"
#include "core/settings_file.h"

namespace pvx {

namespace {

// Long enough for the first statistics update to fill the labels.
constexpr int kPictureDelayMs = 6000;

// SIGTERM and SIGINT end the program as "E&xit" does: the handler only
// writes to a pipe, and the event loop ends on reading it.
int signalPipe[2] = {-1, -1};
std::atomic<bool> endSignalled{false};

void OnEndSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

void EndOnSignals(QObject* owner) {
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
    char drop[16];
    while (::read(signalPipe[0], drop, sizeof drop) > 0) {
    }
    // Start-up lets events run before the event loop proper: the flag
    // ends the program there.
    endSignalled = true;
    QCoreApplication::exit(0);
  });
  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int RunProgram(int argc, char** argv) {
  RaiseDescriptorLimit();
  // Every argument, before Qt takes its own out of argv.
  std::string command;
  for (int i = 1; i < argc; ++i) command += (i > 1 ? " " : "") + std::string(argv[i]);
  const CommandLineChoice choice = ReadCommandLine(argc, argv);
  switch (choice.action) {
    case CommandLineChoice::Help: {
      // The usage line names the program as Qt's application does.
      char name[] = "palaverix";
      char* args[] = {name, nullptr};
      int count = 1;
      const QCoreApplication usage(count, args);
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    }
    case CommandLineChoice::Version:
      std::printf("Palaverix %s\n", kServerVersion);
      return 0;
    case CommandLineChoice::Refused:
      std::fprintf(stderr, "palaverix: %s\n", choice.error.c_str());
      return 2;
    case CommandLineChoice::CheckSettings:
    case CommandLineChoice::SetOperatorPassword:
    case CommandLineChoice::Run:
      break;
  }
  if (!choice.workDir.empty()) {
    std::string error;
    if (!EnterWorkDir(choice.workDir, error)) {
      std::fprintf(stderr, "palaverix: %s\n", error.c_str());
      return 2;
    }
  }
  if (choice.action == CommandLineChoice::CheckSettings) {
    std::vector<std::string> warnings;
    const FileStatus status = CheckSettingsFile(warnings);
    if (!status.ok()) {
      std::fprintf(stderr, "palaverix: cannot read %s: %s\n", kSettingsFileName, status.Text().c_str());
      return 1;
    }
    for (const std::string& warning : warnings) std::printf("%s\n", warning.c_str());
    return warnings.empty() ? 0 : 1;
  }
  if (choice.action == CommandLineChoice::SetOperatorPassword) {
    // A missing settings file is made as the server's first start makes
    // it, by the same load, with nothing listening.
    return SetOperatorPasswordCommand([&] {
      char name[] = "palaverix";
      char* args[] = {name, nullptr};
      int count = 1;
      const QCoreApplication core(count, args);
      QtHost host;
      QtServer server(host, command);
      LoadSettings(server.state());
    });
  }

  if (choice.headless ||
      (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
       qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  // Qt's own event dispatcher wakes its loop once per pass; the GLib one
  // writes to its wake-up descriptor for every event posted, which was a
  // third of the system calls of each page served.
  if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
  FilterQtStartUpChatter();
  QApplication app(argc, argv);
  EndOnSignals(&app);
  WindowHost host;
  QtServer server(host, command);
  // "&Restart Server", for the window's menu and the console alike; it
  // ends the console's sessions.
  std::unique_ptr<ConsoleListener> console;
  const auto restart = [&server, &host, &console] {
    if (console) console->console().EndSessions();
    try {
      server.Restart();
      // Also those signed in while the restart let events run.
      if (console) console->console().EndSessions();
    } catch (const ListenError& e) {
      host.FatalNotice(e.what());
      QCoreApplication::exit(kExitCannotListen);
    } catch (const FatalError& e) {
      host.FatalNotice(e.what());
      QCoreApplication::exit(1);
    }
  };
  console = std::make_unique<ConsoleListener>(server.state(), restart);
  MainForm form(server.state(), restart);
  host.Attach(&form);
  try {
    server.Start();
  } catch (const ListenError& e) {
    host.FatalNotice(e.what());
    return kExitCannotListen;
  } catch (const FatalError& e) {
    host.FatalNotice(e.what());
    return 1;
  }
  if (endSignalled) return 0;
  // The console is opened after the settings are read, when they set an
  // operator password. A console that cannot listen leaves the chat
  // running: the operator reads why on standard error.
  std::string consoleError;
  if (!console->Open(consoleError)) {
    std::fprintf(stderr, "palaverix: the operator's console cannot listen on %s port %s: %s\n",
                 server.state().live.OperatorAddress.c_str(), server.state().live.OperatorPort.c_str(),
                 consoleError.c_str());
  } else if (console->IsListening()) {
    std::fprintf(stdout, "%s\n", console->ConsoleLine().c_str());
    std::fflush(stdout);
  }
  // Headless, the window is never shown, so that nothing is ever painted:
  // painting starts threads and pipes of Qt's own, which a server short of
  // descriptors cannot spare.
  if (!WindowHost::Headless()) form.show();

  // PALAVERIX_SCREENSHOTS=<dir>: pictures of every tab, then the end.
  const QByteArray pictures = qgetenv("PALAVERIX_SCREENSHOTS");
  if (!pictures.isEmpty()) {
    QTimer::singleShot(kPictureDelayMs, &form, [&form, pictures] {
      for (const QString& file : form.SaveTabPictures(QString::fromLocal8Bit(pictures))) {
        std::fprintf(stderr, "%s\n", file.toLocal8Bit().constData());
      }
      QCoreApplication::exit(0);
    });
  }
  return app.exec();
}

}  // namespace pvx
