// The real server and window in this process: "&Restart Server" chosen from
// the menu while browser-like clients are in the middle of their requests,
// one of them paused where its handler lets events run. And the window's
// host without a display.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QLabel>
#include <QMessageBox>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <memory>

#include "window/form_fixture.h"
#include "window/main_form.h"
#include "window/window_host.h"
#include "qt/qt_server.h"
#include "support/program_run.h"

namespace pvx {
namespace {

// The window's host, with a hook at every point that lets events run.
class HookedHost : public WindowHost {
 public:
  std::function<void()> atYield;
  void LetEventsRun() override {
    if (atYield) atYield();
    WindowHost::LetEventsRun();
  }
};

void Spin(int ms, const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

std::unique_ptr<QTcpSocket> Client(int port, const std::string& text) {
  auto s = std::make_unique<QTcpSocket>();
  s->connectToHost(QHostAddress::LocalHost, quint16(port));
  if (!text.empty()) s->write(text.data(), qint64(text.size()));
  return s;
}

// A browser's GET of the login page on `port` is answered with it.
void ExpectTheLoginPage(int port) {
  auto after = Client(port, "GET /PALAVERIX/ HTTP/1.0\r\n\r\n");
  QByteArray reply;
  Spin(10000, [&] {
    reply += after->readAll();
    return after->state() == QAbstractSocket::UnconnectedState;
  });
  reply += after->readAll();
  EXPECT_TRUE(reply.startsWith("HTTP/1.0 200 OK\r\n")) << reply.left(200).toStdString();
  EXPECT_TRUE(reply.contains("UserName")) << "the login page";
}

std::string Post(const std::string& path, const std::string& body, size_t length = 0) {
  return "POST " + path + " HTTP/1.0\r\nUser-Agent: TestBrowser/1.0\r\nContent-Length: " +
         std::to_string(length ? length : body.size()) + "\r\n\r\n" + body;
}

TEST(RestartFromTheMenu, WhileClientsAreMidRequest) {
  test::EnsureApplication();
  test::ScopedWorkDir dir;
  const int port = test::FreeLoopbackPort();
  dir.Write("Palaverix.INI", test::WithTestIoThreads({"PortNumber=" + std::to_string(port),
                                                      std::string("HTMLPath=") + PALAVERIX_TEMPLATES + "\\",
                                                      "Forum#001=Lounge"}));
  HookedHost host;
  QtServer server(host);
  int restarts = 0;
  std::vector<int> quits;
  MainForm form(
      server.state(),
      [&] {
        ++restarts;
        server.Restart();
      },
      [&](int code) { quits.push_back(code); });
  host.Attach(&form);
  server.Start();
  State& st = server.state();
  const uint64_t generation = st.Generation;
  QAction* restartItem = form.findChild<QAction*>("RESTART");
  ASSERT_NE(restartItem, nullptr);

  // The operator's choice arrives while a request's handler is paused at a
  // point that lets events run.
  // Armed once the held connections are in: each I/O thread accepts from a
  // listening socket of its own, and one that starts late takes its
  // connections late; a restart before then would close them unaccepted.
  bool armed = false;
  bool duringHandler = false;
  host.atYield = [&] {
    if (!armed || restarts > 0 || form.Restarting()) return;
    for (int running : st.SocketHandlers) duringHandler = duringHandler || running > 0;
    if (duringHandler) restartItem->trigger();
  };

  std::vector<std::unique_ptr<QTcpSocket>> held;
  held.push_back(Client(port, Post("/FORUM.X", "Message=hal", 60)));  // body still coming
  held.push_back(Client(port, ""));                                    // nothing sent yet
  held.push_back(Client(port, "GET /PALAVERIX/ HTTP/1.0\r\nUser-Agent: Test"));  // header unfinished
  Spin(5000, [&] { return st.TotalConnections >= 3; });
  ASSERT_GE(st.TotalConnections, 3);
  armed = true;

  std::vector<std::unique_ptr<QTcpSocket>> busy;
  busy.push_back(Client(port, Post("/USERLOGIN.X", "UserName=ann")));
  busy.push_back(Client(port, Post("/USERLOGIN.X", "UserName=bob")));
  busy.push_back(Client(port, "GET /PALAVERIX/ HTTP/1.0\r\n\r\n"));
  Spin(10000, [&] { return restarts > 0; });
  if (restarts == 0) restartItem->trigger();  // go on, the expectation below fails
  EXPECT_TRUE(duringHandler) << "the restart came while a handler was paused";
  host.atYield = nullptr;

  auto allClosed = [](const std::vector<std::unique_ptr<QTcpSocket>>& sockets) {
    for (const auto& s : sockets) {
      if (s->state() != QAbstractSocket::UnconnectedState) return false;
    }
    return true;
  };
  Spin(10000, [&] { return allClosed(held) && allClosed(busy); });
  EXPECT_TRUE(allClosed(held)) << "the restart cut the waiting connections";
  EXPECT_TRUE(allClosed(busy));

  EXPECT_EQ(restarts, 1);
  EXPECT_TRUE(quits.empty());
  EXPECT_FALSE(form.Restarting());
  EXPECT_GT(st.Generation, generation);
  for (int f = 0; f <= st.MaxForums; ++f) {
    ASSERT_EQ(st.ForumMessages.Count(f), "1") << "forum " << f << " holds only its welcome";
  }

  // The rebuilt server answers the next browser.
  ExpectTheLoginPage(port);
}

// "&Restart Server" whose menu event comes while a request's handler lets
// events run: the restart then runs inside that handler's yield, where its
// own yields let no event run, and with I/O threads its listener is closed
// only by their events. It must end all the same, with the threads (2) as
// without them (0).
class RestartInAHandlersYield : public ::testing::TestWithParam<int> {};

TEST_P(RestartInAHandlersYield, EndsAndTheServerAnswersAgain) {
  // How long the restart may wait for its listener before the test runs
  // the event loop itself, so that it can report the hang.
  constexpr int kStuckMs = 10000;
  test::EnsureApplication();
  test::ScopedWorkDir dir;
  const int port = test::FreeLoopbackPort();
  dir.Write("Palaverix.INI", {"PortNumber=" + std::to_string(port),
                              std::string("HTMLPath=") + PALAVERIX_TEMPLATES + "\\",
                              "IoThreads=" + std::to_string(GetParam())});
  HookedHost host;
  QtServer server(host);
  State& st = server.state();
  auto handlerRunning = [&st] {
    for (int running : st.SocketHandlers) {
      if (running > 0) return true;
    }
    return false;
  };
  int restarts = 0;
  bool queued = false;
  bool stuck = false;
  QElapsedTimer waited;
  MainForm form(
      st,
      [&] {
        // Only a choice that comes inside a handler counts; any other is
        // queued again at the next yield.
        queued = false;
        if (!handlerRunning()) return;
        ++restarts;
        waited.start();
        server.Restart();
      },
      [](int) {});
  host.Attach(&form);
  server.Start();
  QAction* restartItem = form.findChild<QAction*>("RESTART");
  ASSERT_NE(restartItem, nullptr);
  host.atYield = [&] {
    if (st.Restarting) {
      if (waited.isValid() && waited.elapsed() > kStuckMs) stuck = true;
      if (stuck) QCoreApplication::processEvents();
      return;
    }
    if (restarts > 0 || queued || !handlerRunning()) return;
    // The menu's event, run by the next pass of the loop: the pass of a
    // handler's yield.
    queued = true;
    QTimer::singleShot(0, restartItem, &QAction::trigger);
  };

  std::vector<std::unique_ptr<QTcpSocket>> clients;
  QElapsedTimer t;
  t.start();
  while (restarts == 0 && t.elapsed() < 20000) {
    std::erase_if(clients, [](const auto& c) { return c->state() == QAbstractSocket::UnconnectedState; });
    while (clients.size() < 6) clients.push_back(Client(port, "GET /PALAVERIX/ HTTP/1.0\r\n\r\n"));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  host.atYield = nullptr;
  ASSERT_EQ(restarts, 1) << "no restart came inside a handler";
  EXPECT_FALSE(stuck) << "the restart waited for its listener for ever";
  EXPECT_FALSE(st.Restarting);
  EXPECT_EQ(st.TCPIP->State(0), kListening);

  ExpectTheLoginPage(port);
}

INSTANTIATE_TEST_SUITE_P(IoThreads, RestartInAHandlersYield, ::testing::Values(0, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? std::string("OneThread")
                                                  : std::to_string(info.param) + "IoThreads";
                         });

TEST(WindowHostHeadless, NoticesGoToStandardErrorAndTheWindowFollows) {
  test::EnsureApplication();
  if (!WindowHost::Headless()) GTEST_SKIP() << "runs on the offscreen platform";
  WindowHost host;
  test::FakeSocketLayer sockets;
  State st{host, sockets};
  auto form = std::make_unique<MainForm>(st, [] {}, [](int) {});
  host.Attach(form.get());

  testing::internal::CaptureStderr();
  host.Notice("Your change will not take place", "Palaverix", true);
  host.Notice("You cannot delete the UserName Login Field!", "", false);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Palaverix: Your change will not take place"), std::string::npos) << err;
  EXPECT_NE(err.find("You cannot delete the UserName Login Field!"), std::string::npos) << err;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    EXPECT_EQ(qobject_cast<QMessageBox*>(w), nullptr) << "no box waits for anyone";
  }

  st.live.PortNumber = "9001";
  host.SettingsChanged();
  EXPECT_EQ(form->findChild<QLineEdit*>("PortNumber")->text().toStdString(), "9001");
  st.labels.TotalVisitorsCounter = "3";
  host.StatisticsChanged();
  EXPECT_EQ(form->findChild<QLabel*>("TotalVisitorsCounter")->text().toStdString(), "3");
  host.SetLight(Light::Yellow);
  EXPECT_EQ(form->findChild<QWidget*>("UpdateLight")->property("fillColor").value<QColor>(),
            QColor(255, 255, 0));

  form.reset();  // the window may go first
  host.SettingsChanged();
  host.StatisticsChanged();
  host.SetLight(Light::Green);
}

TEST(WindowHostOnADisplay, NoticeIsModalForTheOperatorButTheServerGoesOn) {
  test::EnsureApplication();
  if (WindowHost::Headless()) {
    GTEST_SKIP() << "needs a display: QT_QPA_PLATFORM=xcb xvfb-run -a window_tests";
  }
  WindowHost host;
  test::FakeSocketLayer sockets;
  State st{host, sockets};
  MainForm form(st, [] {}, [](int) {});
  host.Attach(&form);
  form.show();
  host.Notice("Sorry!  You cannot delete the Main Forum", "No no no...", true);  // returns at once
  QMessageBox* box = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
  }
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(box->icon(), QMessageBox::Warning);
  EXPECT_EQ(box->windowTitle().toStdString(), "No no no...");
  EXPECT_EQ(box->text().toStdString(), "Sorry!  You cannot delete the Main Forum");
  bool timerRan = false;
  QTimer::singleShot(0, [&] { timerRan = true; });
  Spin(2000, [&] { return timerRan; });
  EXPECT_TRUE(timerRan) << "events keep running while the box is open";
  box->accept();
}

}  // namespace
}  // namespace pvx
