// palaverixd, the server alone: it links nothing of Qt Gui or Widgets, opens
// no window even where a display is named, and serves the chat as the
// desktop program does.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/live_server.h"
#include "support/program_run.h"

namespace pvx::test {
namespace {

namespace fs = std::filesystem;

// What the dynamic linker loads for `binary`, as ldd lists it.
std::string SharedLibrariesOf(const char* binary) {
  std::string listed;
  const std::string command = std::string("ldd '") + binary + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return listed;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) listed.append(buffer, n);
  return listed;
}

TEST(ServerProgram, LinksQtCoreAndNetworkOnly) {
  const std::string server = SharedLibrariesOf(kServerProgram);
  EXPECT_NE(server.find("libQt6Core.so"), std::string::npos) << server;
  EXPECT_NE(server.find("libQt6Network.so"), std::string::npos) << server;
  for (const char* desktop : {"libQt6Gui.so", "libQt6Widgets.so", "libQt6DBus.so", "libGL", "libxkbcommon"}) {
    EXPECT_EQ(server.find(desktop), std::string::npos) << desktop << " in\n" << server;
  }
  // The same reading of the desktop program finds its window's libraries.
  const std::string window = SharedLibrariesOf(kDesktopProgram);
  EXPECT_NE(window.find("libQt6Widgets.so"), std::string::npos) << window;
  EXPECT_NE(window.find("libQt6Gui.so"), std::string::npos) << window;
}

struct TempDir {
  std::string path = MakeTempDir("server-program");
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Started as the desktop program would fail to start (a display named that
// does not exist, no --headless), the server alone listens, prints the same
// listening line, serves a visitor from login to the chat page, accepts
// --headless as changing nothing, and ends cleanly on SIGTERM, silent on
// standard error.
TEST(ServerProgram, ServesTheChatWhereTheDesktopProgramWouldOpenAWindow) {
  const std::vector<std::pair<std::string, std::string>> display{{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ":4242"}};
  for (const bool headless : {false, true}) {
    SCOPED_TRACE(headless ? "with --headless" : "without --headless");
    TempDir dir;
    const int port = FreeLoopbackPort();
    {
      std::ofstream ini(dir.path + "/Palaverix.INI", std::ios::binary);
      for (const std::string& line : WithTestIoThreads(
               {"PortNumber=" + std::to_string(port), "BindAddress=127.0.0.1",
                std::string("HTMLPath=") + PALAVERIX_TEMPLATES + "\\"})) {
        ini << line << "\r\n";
      }
    }
    std::vector<std::string> args{"--workdir", dir.path};
    if (headless) args.push_back("--headless");
    RunningProgram server(dir.path, args, display, std::nullopt, kServerProgram);
    ASSERT_TRUE(server.WaitForOutput("\n")) << server.ErrorOutput();
    EXPECT_EQ(server.Output(), "Palaverix 1.8.9 listening on http://127.0.0.1:" + std::to_string(port) + "/palaverix/\n");

    EXPECT_NE(BodyOf(HttpGet(port, "/palaverix/")).find("UserName"), std::string::npos);
    const std::string id = UniqueIdIn(BodyOf(HttpPost(port, "/USERLOGIN.X", "UserName=Daemon")));
    ASSERT_FALSE(id.empty());
    HttpPost(port, "/FORUM.X", "Message=X0000&UniqueID=" + id);
    const std::string chat = BodyOf(HttpPost(port, "/FORUM.X", "Message=" + FormEncode("no window here") + "&UniqueID=" + id));
    EXPECT_TRUE(IsChatPage(chat)) << chat;
    EXPECT_NE(chat.find("no window here"), std::string::npos) << chat;

    ::kill(server.pid(), SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
    EXPECT_EQ(server.ErrorOutput(), "");
  }
}

// Started from another directory with --workdir, as a community's service
// starts it, the store is the working directory's, and nothing is written
// where the process runs.
TEST(ServerProgram, KeepsItsStoreInTheWorkingDirectory) {
  TempDir dir, elsewhere;
  const int port = FreeLoopbackPort();
  {
    std::ofstream ini(dir.path + "/Palaverix.INI", std::ios::binary);
    for (const std::string& line : WithTestIoThreads(
             {"PortNumber=" + std::to_string(port), "BindAddress=127.0.0.1", "KeepConversation=1",
              std::string("HTMLPath=") + PALAVERIX_TEMPLATES + "\\"})) {
      ini << line << "\r\n";
    }
  }
  RunningProgram server(elsewhere.path, {"--workdir", dir.path}, {}, std::nullopt, kServerProgram);
  ASSERT_TRUE(server.WaitForOutput("\n")) << server.ErrorOutput();
  EXPECT_FALSE(UniqueIdIn(BodyOf(HttpPost(port, "/USERLOGIN.X", "UserName=Resident"))).empty());
  ::kill(server.pid(), SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
  EXPECT_EQ(server.ErrorOutput(), "");
  EXPECT_TRUE(fs::exists(dir.path + "/Palaverix.DB"));
  EXPECT_FALSE(fs::exists(elsewhere.path + "/Palaverix.DB"));
}

}  // namespace
}  // namespace pvx::test
