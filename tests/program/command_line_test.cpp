// The program's command line, its listening line, how it ends on SIGTERM
// and what it says on standard error: the real binary, run as an operator
// or a service manager would run it.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>

#include "program/program.h"
#include "support/live_server.h"
#include "support/program_run.h"

namespace pvx::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The lines, and "HTMLPath=" for the shipped templates unless they name it.
void WriteIni(const std::string& dir, std::vector<std::string> lines) {
  bool hasPath = false;
  for (const std::string& line : lines) hasPath = hasPath || line.rfind("HTMLPath=", 0) == 0;
  if (!hasPath) lines.push_back(std::string("HTMLPath=") + PALAVERIX_TEMPLATES + "\\");
  std::ofstream ini(dir + "/Palaverix.INI", std::ios::binary);
  for (const std::string& line : WithTestIoThreads(lines)) ini << line << "\r\n";
}

// None of these starts a server: each ends at once, and the directory it
// ran in stays empty (a started server would create Palaverix.INI there).
TEST(CommandLine, OptionsThatEndAtOnce) {
  TempDir dir;
  const std::string missing = dir.path + "/missing";
  const std::string file = MakeTempDir("cli-file") + "/plain";
  std::ofstream(file) << "x";
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out;  // a regular expression for the whole of standard output, "@" the program's name
    std::string err;  // and of standard error
    const char* why;
  } cases[] = {
      {{"--help"}, 0,
       "Usage: @ \\[options\\]\n[^]*-h, -\\?, --help[^]*-v, --version[^]*--workdir <DIR>[^]*--headless[^]*"
       "--check-settings[^]*",
       "",
       "usage on standard output"},
      {{"--version"}, 0, "Palaverix 1\\.8\\.9\n", "", "the version"},
      {{"--help", "-x", "--workdir", missing}, 0, "Usage: [^]*", "",
       "--help wins; a missing --workdir is not even looked at"},
      {{"-h"}, 0, "Usage: @ \\[options\\]\n[^]*", "", "-h is --help"},
      {{"-?"}, 0, "Usage: @ \\[options\\]\n[^]*", "", "-? is --help"},
      {{"-v"}, 0, "Palaverix 1\\.8\\.9\n", "", "-v is --version"},
      {{"-x"}, 2, "", "@: unknown option '-x'\\. Try '@ --help'\\.\n",
       "a single dash that is no option of ours nor of Qt's"},
      {{"-platform", "offscreen", "-style=fusion", "-reverse", "-qwindowtitle", "-t", "-p", "9000"}, 2, "",
       "@: unknown option '-p'\\. Try '@ --help'\\.\n",
       "Qt's options and their values pass, apart or after =; the first other is named"},
      {{"-"}, 2, "", "@: unknown option '-'\\. Try '@ --help'\\.\n", "a dash alone"},
      {{"--check-settings"}, 1, "", "@: cannot read Palaverix\\.INI: No such file or directory\n",
       "no settings file to check, and none is made"},
      {{"--bogus"}, 2, "", "@: unknown option '--bogus'\\. Try '@ --help'\\.\n",
       "an unknown option, named, with a pointer to --help"},
      {{"-platform", "offscreen", "plain", "--no-such=1"}, 2, "",
       "@: unknown option '--no-such'\\. Try '@ --help'\\.\n",
       "arguments without -- are not ours; the unknown one is named without its value"},
      {{"--workdir"}, 2, "", "@: missing value after '--workdir'\\. Try '@ --help'\\.\n",
       "--workdir needs its directory"},
      {{"--workdir", missing}, 2, "",
       "@: cannot use '" + missing + "' as the working directory: No such file or directory\n",
       "a missing directory"},
      {{"--workdir=" + file}, 2, "",
       "@: cannot use '" + file + "' as the working directory: Not a directory\n",
       "a file is no directory"},
  };
  // Both programs read the one command line alike; each names itself.
  for (const auto& [binary, name] : {std::pair{kDesktopProgram, "palaverix"}, std::pair{kServerProgram, "palaverixd"}}) {
    const auto named = [name = std::string(name)](std::string pattern) {
      for (size_t at = pattern.find('@'); at != std::string::npos; at = pattern.find('@', at + name.size())) {
        pattern.replace(at, 1, name);
      }
      return pattern;
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + ": " + c.why);
      const ProgramResult r = RunToEnd(dir.path, c.args, 10000, binary);
      EXPECT_EQ(r.exitCode, c.exitCode);
      EXPECT_TRUE(std::regex_match(r.out, std::regex(named(c.out)))) << r.out;
      EXPECT_TRUE(std::regex_match(r.err, std::regex(named(c.err)))) << r.err;
      EXPECT_TRUE(FilesIn(dir.path).empty());
      EXPECT_FALSE(fs::exists(missing));
    }
  }
  fs::remove_all(fs::path(file).parent_path());
}

// --workdir: the settings and the logs are those of the directory named,
// not of the one the program was started in; --headless, Qt's own options
// and arguments without "-" change nothing there.
TEST(CommandLine, WorkDirHoldsTheSettingsAndLogs) {
  TempDir startedIn, work;
  const int port = FreeLoopbackPort();
  WriteIni(work.path, {"PortNumber=" + std::to_string(port), std::string("HTMLPath=") + PALAVERIX_TEMPLATES + "\\",
                       "LogSettings=0"});
  RunningProgram program(startedIn.path,
                         {"-platform", "offscreen", "-reverse", "--headless", "plain", "--workdir", work.path});
  ASSERT_TRUE(program.WaitForOutput("listening on")) << program.ErrorOutput();
  const std::string login = BodyOf(HttpPost(port, "/USERLOGIN.X", "UserName=Ann"));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(login, m, std::regex("NAME=\"UniqueID\" VALUE=\"([0-9A-Za-z]{8})\"")));
  HttpPost(port, "/FORUM.X", "Message=X0000&UniqueID=" + m[1].str());
  ::kill(program.pid(), SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_TRUE(FilesIn(startedIn.path).empty());
  EXPECT_EQ(FilesIn(work.path), (std::vector<std::string>{"Palaverix.INI", "PalaverixFull.LOG"}));
}

// The listening line names the address the server listens on and the
// port; with no BindAddress this host's name, which reaches every address.
TEST(CommandLine, ListeningLine) {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  struct Case {
    std::string bind;
    std::string shown;
  } cases[] = {{"", name}, {"127.0.0.1", "127.0.0.1"}, {"::1", "[::1]"}, {"0.0.0.0", name}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bind);
    if (c.bind == "::1") {
      const int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
      const bool v6 = probe >= 0;
      if (probe >= 0) ::close(probe);
      if (!v6) continue;
    }
    TempDir dir;
    const int port = FreeLoopbackPort();
    std::vector<std::string> ini{"PortNumber=" + std::to_string(port)};
    if (!c.bind.empty()) ini.push_back("BindAddress=" + c.bind);
    WriteIni(dir.path, ini);
    RunningProgram program(dir.path, {"--headless"});
    ASSERT_TRUE(program.WaitForOutput("\n")) << program.ErrorOutput();
    EXPECT_EQ(program.Output(),
              "Palaverix 1.8.9 listening on http://" + c.shown + ":" + std::to_string(port) + "/palaverix/\n");
    ::kill(program.pid(), SIGTERM);
    EXPECT_EQ(program.Wait(), 0);
  }
}

// SIGTERM, as a service manager stops the server: the program ends at
// once, cleanly (exit code 0, not killed by the signal), also with a
// visitor in the middle of a request; and a headless run started as a
// service is, without a desktop session, says nothing on standard error.
TEST(CommandLine, SigtermEndsTheServerCleanly) {
  TempDir dir;
  const int port = FreeLoopbackPort();
  WriteIni(dir.path, {"PortNumber=" + std::to_string(port), std::string("HTMLPath=") + PALAVERIX_TEMPLATES + "\\"});
  RunningProgram program(dir.path, {"--headless"});
  ASSERT_TRUE(program.WaitForOutput("listening on")) << program.ErrorOutput();
  EXPECT_NE(BodyOf(HttpGet(port, "/palaverix/")).find("UserName"), std::string::npos);
  const int halfway = ConnectTo(port);
  ASSERT_GE(halfway, 0);
  const std::string part = "POST /USERLOGIN.X HTTP/1.0\r\nContent-Length: 40\r\n\r\nUserName=";
  ASSERT_EQ(::send(halfway, part.data(), part.size(), MSG_NOSIGNAL), ssize_t(part.size()));
  ::kill(program.pid(), SIGTERM);
  EXPECT_EQ(program.Wait(10000), 0);
  ::close(halfway);
  EXPECT_EQ(program.ErrorOutput(), "");
}

// --headless opens no window even where a display is named: without it the
// program would try that display (here one that does not exist) and fail.
TEST(CommandLine, HeadlessWhereADisplayIsNamed) {
  TempDir dir;
  const int port = FreeLoopbackPort();
  WriteIni(dir.path, {"PortNumber=" + std::to_string(port)});
  const std::vector<std::pair<std::string, std::string>> display{{"QT_QPA_PLATFORM", ""},
                                                                 {"DISPLAY", ":4242"}};
  RunningProgram headless(dir.path, {"--headless"}, display);
  ASSERT_TRUE(headless.WaitForOutput("listening on")) << headless.ErrorOutput();
  ::kill(headless.pid(), SIGTERM);
  EXPECT_EQ(headless.Wait(), 0);

  RunningProgram windowed(dir.path, {}, display);
  EXPECT_NE(windowed.Wait(), 0);
  EXPECT_EQ(windowed.Output(), "");
}

// A port that cannot be used (out of range, taken) and an address that
// cannot be bound are told alike and end the program with an exit code of
// their own, on which the service is not restarted.
TEST(CommandLine, CannotListen) {
  const int port = FreeLoopbackPort();
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  const int free = FreeLoopbackPort();
  struct Case {
    std::vector<std::string> ini;
    std::string err;
    const char* why;
  } cases[] = {
      {{"PortNumber=" + std::to_string(port)},
       "Palaverix: Error 10048 - The bound address is already in use \\(port " + std::to_string(port) + "\\)\n",
       "the port is taken"},
      {{"PortNumber=" + std::to_string(free), "BindAddress=192.0.2.1"},
       "Palaverix: Error 10048 - The address is not available \\(address 192\\.0\\.2\\.1, port " +
           std::to_string(free) + "\\)\n",
       "an address this host does not have"},
      {{"PortNumber=" + std::to_string(free), "BindAddress=chat.example"},
       "Palaverix\\.INI line 2: BindAddress=chat\\.example: not an IP address \\(empty for every address\\)\n"
       "Palaverix: Error 10048 - Not an IP address \\(address chat\\.example, port " + std::to_string(free) +
           "\\)\n",
       "no address at all"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    WriteIni(dir.path, c.ini);
    const ProgramResult r = RunToEnd(dir.path, {"--headless"});
    EXPECT_EQ(r.exitCode, kExitCannotListen);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << r.err;
  }
  ::close(holder);
}

// The I/O threads listen on sockets that share their port (SO_REUSEPORT),
// which any program of the same user could join: a port that another
// palaverix (either socket layer) or another such program listens on is
// still refused as taken, and the one that holds it goes on serving.
TEST(CommandLine, APortThatAnotherServerHoldsIsRefused) {
  struct Case {
    std::vector<std::string> holder;  // the first palaverix's settings; empty: a plain program
    std::string bind;                 // the second's BindAddress
    const char* why;
  } cases[] = {
      {{"IoThreads=4"}, "", "another palaverix with I/O threads"},
      {{"IoThreads=0"}, "", "another palaverix with its sockets on one thread"},
      {{"IoThreads=4"}, "127.0.0.1", "another palaverix on every address, this one on one"},
      {{"IoThreads=4", "BindAddress=127.0.0.1"}, "", "another palaverix on one address, this one on all"},
      {{}, "", "a program listening with SO_REUSEPORT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::unique_ptr<LiveServer> first;
    int port = 0;
    int holder = -1;
    if (!c.holder.empty()) {
      first = std::make_unique<LiveServer>(c.holder);
      port = first->port();
    } else {
      port = FreeLoopbackPort();
      holder = ::socket(AF_INET, SOCK_STREAM, 0);
      const int on = 1;
      ASSERT_EQ(::setsockopt(holder, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on), 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(uint16_t(port));
      ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      ASSERT_EQ(::listen(holder, 8), 0);
    }
    TempDir dir;
    std::vector<std::string> ini{"PortNumber=" + std::to_string(port)};
    if (!c.bind.empty()) ini.push_back("BindAddress=" + c.bind);
    WriteIni(dir.path, ini);
    const ProgramResult r = RunToEnd(dir.path, {"--headless"});
    EXPECT_EQ(r.exitCode, kExitCannotListen);
    const std::string where = c.bind.empty() ? "" : "address " + c.bind + ", ";
    EXPECT_EQ(r.err, "Palaverix: Error 10048 - The bound address is already in use (" + where + "port " +
                         std::to_string(port) + ")\n");
    if (first) {
      EXPECT_NE(BodyOf(HttpGet(port, "/palaverix/")).find("UserName"), std::string::npos)
          << "the first server stopped serving";
    } else {
      ::close(holder);
    }
  }
}

// The service's unit does not start the program again after that exit code
// (systemd would otherwise try every five seconds, failing alike).
TEST(CommandLine, TheUnitDoesNotRestartOnAPortThatCannotBeUsed) {
  const std::string unit = ReadWhole(std::string(PALAVERIX_TEMPLATES) + "/../packaging/palaverix.service");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(unit, m, std::regex("\nRestartPreventExitStatus=([^\n]*)\n"))) << unit;
  std::istringstream codes(m[1].str());
  const std::vector<std::string> listed{std::istream_iterator<std::string>(codes), {}};
  EXPECT_NE(std::find(listed.begin(), listed.end(), std::to_string(kExitCannotListen)), listed.end()) << m[1];
  EXPECT_NE(unit.find("\nRestart=on-failure\n"), std::string::npos);
}

// --check-settings tells the mistakes of the working directory's file on
// standard output and ends: 1 when there are some, 0 when there are none.
// It starts no server and writes nothing: the file stays as it was and is
// the only one in the directory.
TEST(CommandLine, CheckSettings) {
  TempDir startedIn;
  struct Case {
    std::string ini;
    int exitCode;
    std::string out;
    const char* why;
  } cases[] = {
      {"[Palaverix]\r\nPortNumber=8001\r\nLogSettings=2\r\n", 0, "", "a sound file"},
      {"PortNumber=8001\r\nIdleLimit=300\r\nPortnumber=9000\r\nGMTAdjust=CET",
       1,
       "Palaverix.INI line 3: Portnumber=9000: no such key; did you mean PortNumber=\n"
       "Palaverix.INI line 4: GMTAdjust=CET: the last line has no line end and is ignored: add one\n",
       "each mistake on a line of its own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir work;
    std::ofstream(work.path + "/Palaverix.INI", std::ios::binary) << c.ini;
    const ProgramResult r = RunToEnd(startedIn.path, {"--check-settings", "--workdir", work.path});
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(FilesIn(work.path), std::vector<std::string>{"Palaverix.INI"});
    EXPECT_EQ(ReadWhole(work.path + "/Palaverix.INI"), c.ini);
    EXPECT_TRUE(FilesIn(startedIn.path).empty());
  }
}

// A template directory that cannot serve the pages ends the start with one
// line and an exit code of its own; nothing listens.
TEST(CommandLine, ATemplateDirectoryWithoutTheTemplatesIsRefused) {
  struct Case {
    std::string path;  // in the working directory
    std::string told;
    const char* why;
  } cases[] = {
      {"missing\\", "'missing/' is no directory the server can read (No such file or directory)", "no directory"},
      {"empty\\", "'empty/' holds no LOGIN.HTM, the login page", "a directory without the templates"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    fs::create_directory(dir.path + "/empty");
    WriteIni(dir.path, {"PortNumber=" + std::to_string(FreeLoopbackPort()), "HTMLPath=" + c.path});
    const ProgramResult r = RunToEnd(dir.path, {"--headless"});
    EXPECT_EQ(r.exitCode, kExitNoTemplates);
    EXPECT_EQ(r.out, "");
    const std::string warning = "Palaverix.INI line 2: HTMLPath=" + c.path + ": " + c.told + "\n";
    EXPECT_EQ(r.err, warning + "Palaverix: The template directory of HTMLPath= in Palaverix.INI cannot serve the "
                               "pages: " + c.told + "\n");
  }
}

// At start the same warnings go to standard error, and the file means what
// it always meant: a key in a line that looks like a comment counts.
TEST(CommandLine, SettingsWarningsAtStart) {
  TempDir dir;
  const int port = FreeLoopbackPort();
  WriteIni(dir.path, {";PortNumber=" + std::to_string(port), "PortNumber=8001"});
  RunningProgram program(dir.path, {"--headless"});
  ASSERT_TRUE(program.WaitForOutput("listening on")) << program.ErrorOutput();
  EXPECT_NE(program.Output().find(":" + std::to_string(port) + "/palaverix/"), std::string::npos);
  EXPECT_EQ(program.ErrorOutput(),
            "Palaverix.INI line 1: ;PortNumber=" + std::to_string(port) +
                ": looks like a comment, yet sets PortNumber=: the server finds a key wherever it stands\n"
                "Palaverix.INI line 2: PortNumber=8001: PortNumber= stands twice: line 1 sets it, and this one is "
                "ignored\n");
  ::kill(program.pid(), SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
}

}  // namespace
}  // namespace pvx::test
