#include "admin/program.h"

#include <QApplication>
#include <QByteArray>
#include <QTimer>
#include <cstdio>
#include <string>

#include "admin/main_form.h"
#include "admin/window_host.h"
#include "server/app.h"
#include "server/server.h"

namespace pvx {

namespace {

// Long enough for the first statistics update to fill the labels.
constexpr int kPictureDelayMs = 6000;

}  // namespace

int RunProgram(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  // Qt's own event dispatcher wakes its loop once per pass; the GLib one
  // writes to its wake-up descriptor for every event posted, which was a
  // third of the system calls of each page served.
  if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
  QApplication app(argc, argv);
  std::string command;
  for (int i = 1; i < argc; ++i) command += (i > 1 ? " " : "") + std::string(argv[i]);
  WindowHost host;
  ServerApp server(host, command);
  MainForm form(server.state(), [&server, &host] {
    try {
      server.Restart();
    } catch (const FatalError& e) {
      host.FatalNotice(e.what());
      QCoreApplication::exit(1);
    }
  });
  host.Attach(&form);
  try {
    server.Start();
  } catch (const FatalError& e) {
    host.FatalNotice(e.what());
    return 1;
  }
  form.show();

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
