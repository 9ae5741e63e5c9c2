// Qt's own messages on standard error, less what Qt says at every start
// without a desktop session: that there is no runtime directory (a service
// account has none) and which window features the offscreen platform lacks.
// Everything else, real warnings included, still reaches the operator.
#pragma once

#include <QString>

namespace pvx {

// Installs the filter in front of Qt's message handler; call once, before
// the application object is made.
void FilterQtStartUpChatter();

// Whether `message` is such chatter.
bool IsQtStartUpChatter(const QString& message);

}  // namespace pvx
