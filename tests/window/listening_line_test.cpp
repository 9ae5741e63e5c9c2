// The listening line of the server in this process: written once the
// listener is open, at start-up and again after each "&Restart Server".
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>

#include "window/form_fixture.h"
#include "window/main_form.h"
#include "window/window_host.h"
#include "qt/qt_server.h"

namespace pvx {
namespace {

TEST(ListeningLine, AtStartAndAfterEachRestart) {
  test::EnsureApplication();
  test::ScopedWorkDir dir;
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const int port = probe.serverPort();
  probe.close();
  dir.Write("Palaverix.INI", {"PortNumber=" + std::to_string(port), "BindAddress=127.0.0.1",
                              std::string("HTMLPath=") + PALAVERIX_TEMPLATES + "\\"});
  WindowHost host;
  QtServer server(host);
  MainForm form(server.state(), [&server] { server.Restart(); }, [](int) {});
  host.Attach(&form);
  const std::string line = "Palaverix 1.8.9 listening on http://127.0.0.1:" + std::to_string(port) + "/palaverix/\n";

  testing::internal::CaptureStdout();
  server.Start();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), line);

  testing::internal::CaptureStdout();
  form.findChild<QAction*>("RESTART")->trigger();
  form.findChild<QAction*>("RESTART")->trigger();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), line + line);
}

}  // namespace
}  // namespace pvx
