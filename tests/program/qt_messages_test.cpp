// Qt's start-up chatter is kept from the operator; its real warnings are not.
#include "program/qt_messages.h"

#include <gtest/gtest.h>

#include <QtGlobal>

namespace pvx {
namespace {

// Installs the filter first, then sends two harmless start-up messages and two real warnings
// through qWarning and searches the captured standard error for a fragment of each.
TEST(QtStartUpChatter, DroppedWhileRealWarningsPass) {
  FilterQtStartUpChatter();
  testing::internal::CaptureStderr();
  qWarning("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-palaverix'");
  qWarning("This plugin does not support propagateSizeHints()");
  qWarning("QSocketNotifier: Invalid socket 7 and type 'Read', disabling...");
  // Begins with the same "QStandardPaths:" as the dropped message above, so a filter that matched
  // on that prefix alone would fail here.
  qWarning("QStandardPaths: wrong permissions on runtime directory /run/user/0, 0755 instead of 0700");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("XDG_RUNTIME_DIR not set"), std::string::npos) << err;
  EXPECT_EQ(err.find("propagateSizeHints"), std::string::npos) << err;
  EXPECT_NE(err.find("QSocketNotifier: Invalid socket 7"), std::string::npos) << err;
  EXPECT_NE(err.find("wrong permissions on runtime directory"), std::string::npos) << err;
}

}  // namespace
}  // namespace pvx
