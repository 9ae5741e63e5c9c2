#include "net/pool_state.h"

namespace pvx {

void InitializePool(PoolState& st) {
  const size_t sockets = size_t(st.SocketCount) + 1;
  st.SocketStartTime.assign(sockets, 0);
  st.SocketBuffer.assign(sockets, std::string());
  st.SocketDispatched.assign(sockets, false);
  st.SocketContext.assign(sockets, std::any());
  st.SocketPeer.assign(sockets, std::string());
  // Handlers paused across a restart still count themselves off here.
  st.SocketHandlers.resize(sockets, 0);
}

}  // namespace pvx
