// The real server when its files fail it and when it is signalled: a full
// disk (a small tmpfs of the test's own), a hang-up signal under load, and
// a console handler that throws.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/secrets.h"
#include "support/console_client.h"
#include "support/live_server.h"
#include "support/program_run.h"

namespace pvx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::BodyOf;
using test::CookieSet;
using test::Exchange;
using test::FormPostRequest;
using test::RunningProgram;

// Each test starts the real server in a temporary directory, spoils its files, signals it or makes
// a handler throw, and then checks over HTTP, on standard error and in the files on disk that it
// goes on serving. Server writes the settings and starts the program; SignIn must succeed before
// the console calls, because Get and Post rely on the session it stores. MountSmallTmpfs has to
// run before the Server is built, so that the program inherits the mount namespace and keeps its
// files on the small disk.
constexpr const char* kPassword = "kept password";

// Polls `done` every 20 ms for at most `limit`.
bool Within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look after the deadline: a condition that came true during the final sleep still
  // counts.
  return done();
}

// Takes the 64 characters after the marker. A page without the field gives an empty token, which
// Post then sends as it is, so the failure shows in the answer to the form.
std::string CsrfOf(const std::string& page) {
  const std::string marker = "name=\"csrf\" value=\"";
  const size_t at = page.find(marker);
  return at == std::string::npos ? std::string() : page.substr(at + marker.size(), 64);
}

// With no line end in the response, find gives npos and the whole text comes back; an empty reply
// gives an empty line, which fails the comparisons below with a readable message.
std::string StatusLine(const std::string& response) { return response.substr(0, response.find("\r\n")); }

// The server alone in `dir` with its visitors' port and console port, and
// the operator signed in.
class Server {
 public:
  // The lines are taken by value because the constructor appends its own. Only the hash of the
  // password goes into the file, while SignIn sends the plain text. The constructor does not wait
  // for the program to listen; that is left to SignIn.
  Server(const std::string& dir, std::vector<std::string> lines,
         const std::vector<std::pair<std::string, std::string>>& environment = {})
      : dir_(dir), port_(test::FreeLoopbackPort()), console_(test::FreeLoopbackPort()) {
    lines.push_back(std::string("HTMLPath=") + PALAVERIX_TEMPLATES + "\\");
    lines.push_back("PortNumber=" + std::to_string(port_));
    lines.push_back("OperatorPort=" + std::to_string(console_));
    lines.push_back("OperatorPassword=" + HashOperatorPassword(kPassword));
    {
      // The inner block closes the stream, and so flushes it, before the program starts and reads
      // the file.
      std::ofstream ini(dir + "/Palaverix.INI", std::ios::binary);
      for (const std::string& line : test::WithTestIoThreads(lines)) ini << line << "\r\n";
    }
    program_ = std::make_unique<RunningProgram>(dir, std::vector<std::string>{}, environment, std::nullopt,
                                                test::kServerProgram);
  }
  // Tests declare their TestDir before the Server, so destruction in reverse order stops the
  // program before its directory is removed.
  ~Server() { program_->Stop(5000); }

  // Waits for both listeners and signs in; false (with why) when it cannot.
  bool SignIn(std::string& why) {
    if (!program_->WaitForOutput("operator's console on http://", 30000)) {
      why = program_->Output() + program_->ErrorOutput();
      return false;
    }
    // The session is still empty here, so Get sends no cookie and receives the sign-in form. Its
    // pvx_signin cookie and the csrf token in its body are sent back together.
    const std::string form = Get("/operator/");
    const std::string signIn = CookieSet(form, "pvx_signin");
    // Cookie and form page are both passed, which keeps Post from using the empty session or
    // fetching the visitors page, its defaults for a signed-in operator.
    const std::string answer =
        Post("/operator/signin", "password=" + test::FormEncode(kPassword), "pvx_signin=" + signIn, BodyOf(form));
    session_ = CookieSet(answer, "pvx_session");
    if (session_.empty()) why = answer.substr(0, 300);
    return !session_.empty();
  }
  std::string Get(const std::string& path) const {
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!session_.empty()) request += "Cookie: pvx_session=" + session_ + "\r\n";
    return Exchange(console_, request + "\r\n");
  }
  // A console form: the token taken from `formPage` (the page `path`'s
  // form stands on, fetched when not given).
  std::string Post(const std::string& path, const std::string& fields, std::string cookie = {},
                   std::string formPage = {}) const {
    if (cookie.empty()) cookie = "pvx_session=" + session_;
    // Whatever the path, the default token comes from the visitors page, so a Post without a form
    // page makes two requests and needs a session.
    if (formPage.empty()) formPage = BodyOf(Get("/operator/visitors"));
    // The fields go in as given, so the caller encodes values that need it, as SignIn does with
    // the password.
    const std::string body = "csrf=" + CsrfOf(formPage) + "&" + fields;
    return Exchange(console_, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie +
                                  "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body);
  }

  int port() const { return port_; }
  RunningProgram& program() { return *program_; }
  // Reads the disk anew at each call, which lets Within poll a file for a change.
  std::string File(const std::string& name) const { return test::ReadWhole(dir_ + "/" + name); }

 private:
  std::string dir_;
  int port_, console_;
  std::string session_;
  std::unique_ptr<RunningProgram> program_;
};

// A directory of its own for the test, removed at its end.
struct TestDir {
  std::string path = test::MakeTempDir("kept");
  ~TestDir() {
    // The error code keeps remove_all from throwing in a destructor. A directory that is still a
    // mount point cannot be removed, and that must not end the test process.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A small tmpfs on `dir`, in a mount namespace of this test process (and
// of the server it starts) alone: gone with them. Needs root.
bool MountSmallTmpfs(const std::string& dir, std::string& why) {
  if (::geteuid() != 0) {
    why = "needs root to mount a tmpfs";
    return false;
  }
  // The order matters: first a namespace of our own, then every mount in it made private, since a
  // shared one would pass the new mount on to the host, and only then the tmpfs. The chain stops
  // at the first failure, so errno belongs to that call.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=512k") != 0) {
    why = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// Fills the file system of `dir` to the last byte; the filler's path.
std::string FillUp(const std::string& dir) {
  const std::string filler = dir + "/filler";
  std::ofstream out(filler, std::ios::binary);
  const std::string block(4096, 'f');
  // Flushing after each block makes a full disk show at that block instead of staying hidden in
  // the stream's buffer. At 512k, at most 128 blocks of 4096 bytes fit before the loop ends.
  while (out.write(block.data(), std::streamsize(block.size())) && out.flush()) {
  }
  return filler;
}

TEST(FullDisk, ABanIsToldNotWrittenHoldsAndIsWrittenOnceThereIsRoom) {
  TestDir dir;
  std::string why;
  if (!MountSmallTmpfs(dir.path, why)) GTEST_SKIP() << why;
  // A sweep every 200 ms lets the ban left unwritten reach the disk well within the ten seconds
  // allowed below.
  Server server(dir.path, {"TestSweepPeriodMs=200", "LogSettings=0"});
  ASSERT_TRUE(server.SignIn(why)) << why;
  // A first ban while there is room gives the file known contents, against which the failed write
  // can be checked later.
  ASSERT_EQ(StatusLine(server.Post("/operator/visitors/ban", "address=10.9.8.1&hours=0")), "HTTP/1.0 200 OK");
  ASSERT_NE(server.File("Palaverix.BAN").find("10.9.8.1"), std::string::npos);

  const std::string filler = FillUp(dir.path);
  // The answer has to tell both halves: status 500 and the cause because the file was not written,
  // and "Address banned." because the ban holds in memory all the same.
  const std::string refused = server.Post("/operator/visitors/ban", "address=10.9.8.2&hours=0");
  EXPECT_EQ(StatusLine(refused), "HTTP/1.0 500 Internal Server Error");
  EXPECT_NE(refused.find("Address banned."), std::string::npos) << refused;
  EXPECT_NE(refused.find("No space left on device"), std::string::npos) << "the cause";
  EXPECT_EQ(server.File("Palaverix.BAN").find("10.9.8.2"), std::string::npos);
  EXPECT_NE(server.File("Palaverix.BAN").find("10.9.8.1"), std::string::npos) << "the old file whole";
  // In force: the console lists it.
  EXPECT_NE(BodyOf(server.Get("/operator/visitors")).find("10.9.8.2"), std::string::npos);

  // Visitors go on being served; the log lines that cannot be written are
  // counted, told, and shown on the overview.
  const std::string id = test::UniqueIdIn(BodyOf(Exchange(server.port(), FormPostRequest("/USERLOGIN.X", "UserName=Ann"))));
  ASSERT_EQ(id.size(), 8u);
  EXPECT_TRUE(test::IsChatPage(BodyOf(Exchange(server.port(), FormPostRequest("/Forum.X", "Message=X0000&UniqueID=" + id)))));
  EXPECT_TRUE(Within(5s, [&] { return server.program().ErrorOutput().find("Log lines not written: ") != std::string::npos; }))
      << server.program().ErrorOutput();
  const std::string overview = BodyOf(server.Get("/operator/"));
  EXPECT_NE(overview.find("id=\"LogLinesNotWritten\""), std::string::npos) << overview;
  EXPECT_NE(overview.find("No space left on device"), std::string::npos);
  EXPECT_NE(overview.find("id=\"BansNotWritten\""), std::string::npos);

  // Room again: the sweep writes the ban, and the logs take lines again.
  fs::remove(filler);
  EXPECT_TRUE(Within(10s, [&] { return server.File("Palaverix.BAN").find("10.9.8.2") != std::string::npos; }));
  EXPECT_NE(server.File("Palaverix.BAN").find("10.9.8.1"), std::string::npos);
  EXPECT_EQ(StatusLine(server.Post("/operator/visitors/ban", "address=10.9.8.3&hours=1")), "HTTP/1.0 200 OK");
  EXPECT_NE(server.File("PalaverixOperator.LOG").find("10.9.8.3"), std::string::npos);
  // Ann's earlier entry fell while the disk was full and its line may be lost, so she enters again
  // to give the log a new one.
  Exchange(server.port(), FormPostRequest("/Forum.X", "Message=X0000&UniqueID=" + id));
  EXPECT_NE(server.File("PalaverixFull.LOG").find("\"Ann\""), std::string::npos);
  EXPECT_EQ(BodyOf(server.Get("/operator/")).find("id=\"BansNotWritten\""), std::string::npos);
  EXPECT_TRUE(server.program().Running());
}

// Whether process `pid` holds a descriptor open on `path`.
bool Holds(int pid, const std::string& path) {
  std::error_code ec;
  // If the process is gone or its descriptors cannot be listed, the iterator is empty and the
  // result is false. A false result alone therefore does not prove that a file was let go.
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code readError;
    // The link is compared as a prefix, so PalaverixFull.LOG also matches PalaverixFull.LOG.1. A
    // descriptor closed since the listing reads as an empty path and matches nothing.
    if (fs::read_symlink(fd.path(), readError).string().rfind(path, 0) == 0) return true;
  }
  return false;
}

TEST(HangUp, ReopensTheLogsAndRereadsTheWordsAndBansUnderLoadAndServesOn) {
  TestDir dir;
  // The limits on message rate are off, since the visitors below post as fast as they are
  // answered.
  Server server(dir.path, {"LogSettings=0", "MaxMessagesPerMinute=0", "MinSecondsBetweenMessages=0"});
  std::string why;
  ASSERT_TRUE(server.SignIn(why)) << why;
  const int port = server.port();
  const int pid = server.program().pid();

  // Visitors post while hang-ups come.
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0}, unanswered{0};
  std::vector<std::thread> visitors;
  for (int v = 0; v < 4; ++v) {
    // The number v is copied because the loop changes it while the thread runs; the rest is shared
    // by reference and outlives the threads, which are joined below.
    visitors.emplace_back([&, v] {
      const std::string id = test::UniqueIdIn(
          BodyOf(Exchange(port, FormPostRequest("/USERLOGIN.X", "UserName=Poster" + std::to_string(v)))));
      if (id.size() != 8) {
        ++unanswered;
        return;
      }
      Exchange(port, FormPostRequest("/Forum.X", "Message=X0000&UniqueID=" + id));
      for (int n = 0; !stop; ++n) {
        const std::string page = BodyOf(Exchange(
            port, FormPostRequest("/Forum.X", "UniqueID=" + id + "&Message=line" + std::to_string(n) + "&PRIVATELIST=")));
        (test::IsChatPage(page) ? answered : unanswered)++;
      }
    });
  }
  // Pending signals of one kind merge into one, so the pauses of 50 ms give the server time to
  // take each hang-up separately.
  for (int k = 0; k < 10; ++k) {
    ASSERT_EQ(::kill(pid, SIGHUP), 0);
    std::this_thread::sleep_for(50ms);
  }
  // More than 40 pages means over ten on average for each of the four visitors.
  EXPECT_TRUE(Within(5s, [&] { return answered > 40; }));
  stop = true;
  // After the joins the two counters are final, and no visitor can write a log line during the
  // checks that follow.
  for (std::thread& t : visitors) t.join();
  ASSERT_TRUE(server.program().Running()) << server.program().ErrorOutput();
  EXPECT_EQ(unanswered.load(), 0);
  std::printf("hang-ups: 10 signals, %d chat pages answered, %d not\n", answered.load(), unanswered.load());

  // With nobody posting: the logs moved away, as logrotate does, are let go
  // at the signal, before any line would open them again.
  ASSERT_EQ(StatusLine(server.Post("/operator/visitors/ban", "address=10.9.8.1&hours=0")), "HTTP/1.0 200 OK");
  for (const char* log : {"PalaverixFull.LOG", "PalaverixOperator.LOG"}) {
    // Without this check the wait for the release further down would pass at once for a log that
    // was never held open.
    ASSERT_TRUE(Holds(pid, dir.path + "/" + log)) << log << " is kept open between lines";
    // A rename leaves the open descriptor on the same file, and /proc then shows the new name,
    // which is why the wait below asks for ".1".
    fs::rename(dir.path + "/" + log, dir.path + "/" + log + ".1");
  }
  std::ofstream(dir.path + "/Palaverix.WORDS", std::ios::binary) << "zebra\r\n";
  std::ofstream(dir.path + "/Palaverix.BAN", std::ios::binary) << "Ban=UntilLifted,127.0.0.9\r\n";
  // The address is still served although the file already bans it, which ties the later refusal to
  // the signal and not to the writing of the file.
  ASSERT_NE(test::ExchangeFrom("127.0.0.9", port, "GET /PALAVERIX/ HTTP/1.0\r\n\r\n").find("UserName"),
            std::string::npos)
      << "served before the signal";
  ASSERT_EQ(::kill(pid, SIGHUP), 0);
  EXPECT_TRUE(Within(5s, [&] {
    return !Holds(pid, dir.path + "/PalaverixFull.LOG.1") && !Holds(pid, dir.path + "/PalaverixOperator.LOG.1");
  }));

  // The words and the bans read again.
  const std::string id = test::UniqueIdIn(BodyOf(Exchange(port, FormPostRequest("/USERLOGIN.X", "UserName=Late"))));
  ASSERT_EQ(id.size(), 8u);
  Exchange(port, FormPostRequest("/Forum.X", "Message=X0000&UniqueID=" + id));
  const std::string page =
      BodyOf(Exchange(port, FormPostRequest("/Forum.X", "UniqueID=" + id + "&Message=a+zebra+here&PRIVATELIST=")));
  EXPECT_TRUE(test::IsChatPage(page));
  EXPECT_EQ(page.find("a zebra here<"), std::string::npos) << "refused by the word read again";
  EXPECT_EQ(test::ExchangeFrom("127.0.0.9", port, "GET /PALAVERIX/ HTTP/1.0\r\n\r\n").find("UserName"),
            std::string::npos)
      << "the address the file bans now is refused";
  const std::string listed = BodyOf(server.Get("/operator/visitors"));
  EXPECT_NE(listed.find("127.0.0.9"), std::string::npos);
  EXPECT_EQ(listed.find("10.9.8.1"), std::string::npos) << "the file as it stands now";
  EXPECT_NE(server.File("PalaverixFull.LOG").find("\"Late\""), std::string::npos) << "a new log by its name";
  EXPECT_TRUE(server.program().Running());
}

TEST(ConsoleFault, AHandlerThatThrowsAnswers500AndTheServerRunsOn) {
#ifndef PALAVERIX_FAULT_INJECTION
  // The skip returns from the test at once, while the code after it is still compiled in such a
  // build.
  GTEST_SKIP() << "the console's fault switch is built only with PALAVERIX_FAULT_INJECTION";
#endif
  TestDir dir;
  // The variable names a single path, so signing in and the other console pages work as usual.
  Server server(dir.path, {}, {{"PALAVERIX_TEST_CONSOLE_THROW", "/operator/visitors/ban"}});
  std::string why;
  ASSERT_TRUE(server.SignIn(why)) << why;
  // Three faults in a row, with the visitors page fetched for a token before each: damage left by
  // one would show in the next round.
  for (int k = 0; k < 3; ++k) {
    const std::string failed = server.Post("/operator/visitors/ban", "address=10.9.8.1&hours=0");
    EXPECT_EQ(StatusLine(failed), "HTTP/1.0 500 Internal Server Error");
    EXPECT_NE(failed.find("a fault injected by a test"), std::string::npos) << failed.substr(0, 600);
  }
  EXPECT_TRUE(server.program().Running());
  EXPECT_EQ(StatusLine(server.Get("/operator/visitors")), "HTTP/1.0 200 OK");
  EXPECT_NE(Exchange(server.port(), "GET /PALAVERIX/ HTTP/1.0\r\n\r\n").find("200 OK"), std::string::npos);
  EXPECT_NE(server.File("PalaverixOperator.LOG").find("\"FAILED\",\"/operator/visitors/ban\""), std::string::npos);
}

}  // namespace
}  // namespace pvx
