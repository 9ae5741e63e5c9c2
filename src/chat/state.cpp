/*
 * Runs the pool's set-up first and the core's last, with the recent messages emptied between them.
 */
#include "chat/state.h"

#include "core/initialize.h"

namespace pvx {

void InitializeServer(State& st) {
  InitializePool(st);
  st.Posts.Clear();
  InitializeCore(st);
}

}  // namespace pvx
