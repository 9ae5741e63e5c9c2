// The wiring of the socket array's events to the engine: connection
// requests, arrivals and peer closes to the socket pool, which hands
// complete requests to HTTP dispatch; send completions to the end of a
// response. Every event runs on the one Qt thread.
#pragma once

#include <cstdint>

#include "http/request_complete.h"
#include "core/socket_layer.h"
#include "chat/state.h"

namespace pvx {

class PoolEvents : public SocketEvents {
 public:
  // `st` must outlive the PoolEvents.
  explicit PoolEvents(State& st) : st_(st), http_(st) {}
  void OnConnectionRequest(intptr_t id) override;
  void OnDataArrival(int index) override;
  void OnSendComplete(int index) override;
  void OnPeerClose(int index) override;
  void OnSocketFreed(int index) override;

 private:
  State& st_;
  HttpReceiver http_;
};

}  // namespace pvx
