#include "admin/program.h"

#include <QApplication>
#include <string>

#include "server/app.h"
#include "server/server.h"

namespace pvx {

int RunProgram(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  std::string command;
  for (int i = 1; i < argc; ++i) command += (i > 1 ? " " : "") + std::string(argv[i]);
  QtHost host;
  ServerApp server(host, command);
  try {
    server.Start();
  } catch (const FatalError& e) {
    host.Notice(e.what(), "Palaverix", true);
    return 1;
  }
  return app.exec();
}

}  // namespace pvx
