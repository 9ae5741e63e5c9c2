/*
 * Sizes and blanks the pool's per-socket tables, and bounds the element index that walks over them
 * may use.
 */
#include "net/pool_state.h"

namespace pvx {

void InitializePool(PoolState& st) {
  // The extra element is index 0, the listener: SocketCount 100 with WaitRoom 20 gives 121
  // elements, 0 to 120.
  const size_t sockets = size_t(st.SocketCount) + size_t(st.WaitRoom) + 1;
  st.SocketStartTime.assign(sockets, 0);
  st.SocketBuffer.assign(sockets, std::string());
  st.SocketDispatched.assign(sockets, false);
  st.SocketContext.assign(sockets, std::any());
  st.SocketPeer.assign(sockets, std::string());
  st.SocketInUse.assign(sockets, 0);
  st.SocketWaiting.assign(sockets, 0);
  st.SocketSerial.assign(sockets, 0);
  st.InUse = 0;
  st.WaitingHeld = 0;
  st.OutsidePool = 0;
  // Handlers paused across a restart still count themselves off here.
  st.SocketHandlers.resize(sockets, 0);
}

int SocketElements(const PoolState& st) {
  // The smaller figure wins, so the result stays a valid index when the settings and the tables
  // differ; unsized tables give -1.
  const int elements = st.SocketCount + st.WaitRoom;
  const int tables = int(st.SocketBuffer.size()) - 1;
  return elements < tables ? elements : tables;
}

}  // namespace pvx
