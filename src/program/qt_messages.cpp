/*
 * Drops Qt messages that open with one of two known phrases and hands the rest to the handler
 * installed before.
 */
#include "program/qt_messages.h"

#include <QtGlobal>
#include <cstdio>

namespace pvx {

namespace {

QtMessageHandler qtHandler = nullptr;

void FilterQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Fatal messages pass whatever their text.
  if (type != QtFatalMsg && IsQtStartUpChatter(message)) return;
  if (qtHandler) {
    qtHandler(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, message).toLocal8Bit().constData());
  }
}

}  // namespace

bool IsQtStartUpChatter(const QString& message) {
  return message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")) ||
         message.startsWith(QLatin1String("This plugin does not support "));
}

void FilterQtStartUpChatter() {
  const QtMessageHandler previous = qInstallMessageHandler(FilterQtMessages);
  // On a second call `previous` is the filter itself, and storing it would recurse without end.
  if (previous != FilterQtMessages) qtHandler = previous;
}

}  // namespace pvx
