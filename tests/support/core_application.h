// The one QCoreApplication of a test program whose tests run Qt's event
// loop without a window.
#pragma once

#include <QCoreApplication>

namespace pvx::test {

// Made at the first call and left to the end of the program.
inline void EnsureCoreApplication() {
  static int argc = 1;
  static char name[] = "qt_tests";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

}  // namespace pvx::test
