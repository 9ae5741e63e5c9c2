#include "program/program.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "chat/start_up.h"
#include "core/initialize.h"
#include "core/settings_file.h"
#include "program/inherited_sockets.h"
#include "program/qt_messages.h"
#include "qt/console_listener.h"
#include "qt/descriptor_budget.h"
#include "store/conversation_store.h"

namespace pvx {

namespace {

// SIGTERM and SIGINT end the program as "E&xit" does; SIGHUP (logrotate,
// a closed terminal) has the logs reopened and the word list and the ban
// file read again, and never ends it. The handlers only write their byte
// to a pipe, and the event loop acts on reading it.
int signalPipe[2] = {-1, -1};
std::atomic<bool> endSignalled{false};
constexpr char kEndByte = 1;
constexpr char kHangUpByte = 2;
// What a hang-up does, once the server runs; until then one is noted and
// done when it does.
std::function<void()> onHangUp;
bool hangUpPending = false;

void WriteSignalByte(char byte) {
  const int saved = errno;
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
  errno = saved;
}

void OnEndSignal(int) { WriteSignalByte(kEndByte); }
void OnHangUpSignal(int) { WriteSignalByte(kHangUpByte); }

void EndOnSignals(QObject* owner) {
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
    char bytes[16];
    bool end = false, hangUp = false;
    for (ssize_t n; (n = ::read(signalPipe[0], bytes, sizeof bytes)) > 0;) {
      for (ssize_t i = 0; i < n; ++i) {
        end = end || bytes[i] == kEndByte;
        hangUp = hangUp || bytes[i] == kHangUpByte;
      }
    }
    if (end) {
      // Start-up lets events run before the event loop proper: the flag
      // ends the program there.
      endSignalled = true;
      QCoreApplication::exit(0);
      return;
    }
    if (!hangUp) return;
    if (onHangUp) {
      onHangUp();
    } else {
      hangUpPending = true;
    }
  });
  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  action.sa_handler = OnHangUpSignal;
  ::sigaction(SIGHUP, &action, nullptr);
}

// How long an ending program under systemd's socket goes on answering the
// requests it has taken.
constexpr int kFinishTakenRequestsMs = 3000;

// A core application for the commands that end at once; its first
// argument is the program's name, which the usage line shows.
struct CommandApplication {
  explicit CommandApplication(const char* name) : name_(name), app_(count_, args_) {}

 private:
  std::string name_;
  char* args_[2] = {name_.data(), nullptr};
  int count_ = 1;
  QCoreApplication app_;
};

// The server alone: its host is the plain one.
class ServerFront : public ProgramFront {
 public:
  QtHost& host() override { return host_; }

 private:
  QtHost host_;
};

// Calls the front's Close when the run ends, by whichever return.
struct CloseFront {
  ProgramFront& front;
  ~CloseFront() { front.Close(); }
};

}  // namespace

std::unique_ptr<QCoreApplication> ProgramFront::MakeApplication(int& argc, char** argv, const CommandLineChoice&) {
  return std::make_unique<QCoreApplication>(argc, argv);
}

void ProgramFront::Build(QtServer&, const std::function<void()>&) {}

void ProgramFront::FatalNotice(const std::string& text) { host().QtHost::Notice(text, "Palaverix", true); }

int RunProgram(int argc, char** argv, const char* name, ProgramFront& front) {
  // A limit that stays where it was is nothing to tell: the connections'
  // budget is counted from the limit in force, whatever it is.
  static_cast<void>(RaiseDescriptorLimit());
  // Every argument, before Qt takes its own out of argv.
  std::string command;
  for (int i = 1; i < argc; ++i) command += (i > 1 ? " " : "") + std::string(argv[i]);
  const CommandLineChoice choice = ReadCommandLine(argc, argv, name);
  switch (choice.action) {
    case CommandLineChoice::Help: {
      const CommandApplication usage(name);
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    }
    case CommandLineChoice::Version:
      std::printf("Palaverix %s\n", kServerVersion);
      return 0;
    case CommandLineChoice::Refused:
      std::fprintf(stderr, "%s: %s\n", name, choice.error.c_str());
      return 2;
    case CommandLineChoice::CheckSettings:
    case CommandLineChoice::SetOperatorPassword:
    case CommandLineChoice::Run:
      break;
  }
  if (!choice.workDir.empty()) {
    std::string error;
    if (!EnterWorkDir(choice.workDir, error)) {
      std::fprintf(stderr, "%s: %s\n", name, error.c_str());
      return 2;
    }
  }
  if (choice.action == CommandLineChoice::CheckSettings) {
    std::vector<std::string> warnings;
    const Status status = CheckSettingsFile(warnings);
    if (!status.ok()) {
      std::fprintf(stderr, "%s: cannot read %s: %s\n", name, kSettingsFileName, status.Text().c_str());
      return 1;
    }
    for (const std::string& warning : warnings) std::printf("%s\n", warning.c_str());
    return warnings.empty() ? 0 : 1;
  }
  if (choice.action == CommandLineChoice::SetOperatorPassword) {
    // A missing settings file is made as the server's first start makes
    // it, by the same load, with nothing listening.
    return SetOperatorPasswordCommand(name, [&] {
      const CommandApplication core(name);
      QtHost host;
      QtServer server(host, command);
      LoadSettings(server.state());
    });
  }

  // The sockets of a socket unit, taken before anything else can start a
  // process that would inherit them.
  const InheritedSockets inherited = TakeInheritedSockets();
  if (!inherited.error.empty()) {
    std::fprintf(stderr, "%s: %s\n", name, inherited.error.c_str());
    return kExitCannotListen;
  }

  // Qt's own event dispatcher wakes its loop once per pass; the GLib one
  // writes to its wake-up descriptor for every event posted, which was a
  // third of the system calls of each page served.
  if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
  // A hang-up before its handler is in place does not end the server.
  ::signal(SIGHUP, SIG_IGN);
  FilterQtStartUpChatter();
  const std::unique_ptr<QCoreApplication> app = front.MakeApplication(argc, argv, choice);
  EndOnSignals(app.get());
  QtHost& host = front.host();
  QtServer server(host, command);
  // "&Restart Server", for the window's menu and the console alike; it
  // ends the console's sessions.
  std::unique_ptr<ConsoleListener> console;
  const auto restart = [&server, &front, &console] {
    if (console) console->console().EndSessions();
    try {
      server.Restart();
      // Also those signed in while the restart let events run.
      if (console) console->console().EndSessions();
    } catch (const ListenError& e) {
      front.FatalNotice(e.what());
      QCoreApplication::exit(kExitCannotListen);
    } catch (const FatalError& e) {
      front.FatalNotice(e.what());
      QCoreApplication::exit(1);
    }
  };
  console = std::make_unique<ConsoleListener>(server.state(), restart);
  server.SetInheritedListener(inherited.visitors);
  console->SetInheritedListener(inherited.console);
  front.Build(server, restart);
  const CloseFront closer{front};
  try {
    server.Start();
  } catch (const ListenError& e) {
    front.FatalNotice(e.what());
    return kExitCannotListen;
  } catch (const TemplatesError& e) {
    front.FatalNotice(e.what());
    return kExitNoTemplates;
  } catch (const FatalError& e) {
    front.FatalNotice(e.what());
    return 1;
  }
  if (endSignalled) return 0;
  // With KeepConversation=1 the conversation is read back before anything
  // is served, and kept from then on; the store goes before the server.
  ConversationStore store(server.state());
  // In the working directory of --workdir, which the process does not
  // change into (a community's service runs in the parent of its own).
  store.Begin(WorkDirName().empty() ? std::string(kStoreFileName) : WorkDirName() + "/" + kStoreFileName);
  // The console is opened after the settings are read, when they set an
  // operator password. A console that cannot listen leaves the chat
  // running: the operator reads why on standard error.
  std::string consoleError;
  if (!console->Open(consoleError)) {
    std::fprintf(stderr, "%s: the operator's console cannot listen on %s port %s: %s\n", name,
                 server.state().live.OperatorAddress.c_str(), server.state().live.OperatorPort.c_str(),
                 consoleError.c_str());
  } else if (console->IsListening()) {
    std::fprintf(stdout, "%s\n", console->ConsoleLine().c_str());
    std::fflush(stdout);
  } else if (inherited.console >= 0) {
    std::fprintf(stderr, "%s: the console's socket passed by systemd stays unused: no OperatorPassword= is set\n",
                 name);
  }
  onHangUp = [&server, &console, &front] {
    // From a Qt slot: nothing may leave it.
    try {
      ReopenLogsAndReread(server.state());
      if (console) console->console().ReopenLog();
    } catch (const std::exception& e) {
      front.host().Warning(std::string("SIGHUP: the files could not all be read again: ") + e.what());
    }
  };
  struct ForgetHangUp {
    ~ForgetHangUp() { onHangUp = nullptr; }
  } forget;
  if (std::exchange(hangUpPending, false)) onHangUp();
  front.Show();
  const int code = app->exec();
  // Under systemd's socket the next program takes what arrives from now on;
  // what this one has taken gets its answer first.
  if (inherited.visitors >= 0 && code == 0) server.FinishTakenRequests(kFinishTakenRequestsMs);
  return code;
}

int RunServerProgram(int argc, char** argv) {
  ServerFront front;
  return RunProgram(argc, argv, "palaverixd", front);
}

}  // namespace pvx
