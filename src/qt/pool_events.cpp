/*
 * Passes each socket event to the engine's function of the same name; `pvx::` is needed because
 * inside the class that name finds the member itself.
 */
#include "qt/pool_events.h"

#include "net/pool.h"
#include "net/send_complete.h"

namespace pvx {

void PoolEvents::OnConnectionRequest(intptr_t id) { pvx::OnConnectionRequest(st_, id); }
void PoolEvents::OnDataArrival(int index) { pvx::OnDataArrival(st_, index, http_); }
void PoolEvents::OnSendComplete(int index) { pvx::OnSendComplete(st_, index); }
void PoolEvents::OnPeerClose(int index) { pvx::OnPeerClose(st_, index); }
void PoolEvents::OnSocketFreed(int index) { pvx::OnSocketFreed(st_, index); }

}  // namespace pvx
