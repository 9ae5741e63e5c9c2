// The socket array `TCPIP` of the running server: a ThreadedSocketArray
// with the I/O threads UseIoThreads asks for before Create, or with its
// system work on the one thread. Either way it raises the same events.
#pragma once

#include <memory>
#include <string>

#include "qt/thread_owner.h"
#include "core/socket_layer.h"

namespace pvx {

class ThreadedSocketArray;

// Runs on the engine's thread, the one that made it: its own methods check
// it, and the arrays it forwards to check theirs.
class SocketArray : public SocketLayer {
 public:
  // `events` must outlive the array. Until UseIoThreads says otherwise it
  // has no threads of its own.
  explicit SocketArray(SocketEvents& events);
  ~SocketArray() override;
  SocketArray(const SocketArray&) = delete;
  SocketArray& operator=(const SocketArray&) = delete;

  // Changes the kind of array only before the first Create, while no
  // connection can exist; later calls are ignored.
  void UseIoThreads(int count) override;

  void Create(int count) override;
  int Count() const override { return layer_->Count(); }
  int State(int index) const override { return layer_->State(index); }
  void SetLocalPort(int index, int port) override { layer_->SetLocalPort(index, port); }
  int LocalPort(int index) const override { return layer_->LocalPort(index); }
  void SetListenAddress(const std::string& address) override {
    owner_.Check();
    listenAddress_ = address;
    layer_->SetListenAddress(address);
  }
  // A listening socket handed to the program at its start for the
  // visitors' port (-1: none), which element 0 then listens on instead of
  // sockets of its own. Listen refuses it when it is bound elsewhere than
  // BindAddress= and PortNumber= say, and InheritedMismatch tells how.
  void SetInheritedListener(int descriptor);
  bool Listen(std::string* error) override;
  // Empty, or the last Listen's refusal of the inherited socket.
  const std::string& InheritedMismatch() const {
    owner_.Check();
    return mismatch_;
  }
  // The port element 0 listens on (the one the system chose for port 0);
  // 0 while it does not listen.
  int ListeningPort() const;
  void Accept(int index, intptr_t requestId) override { layer_->Accept(index, requestId); }
  void Reject(intptr_t requestId) override { layer_->Reject(requestId); }
  void PauseAccepting(bool paused) override { layer_->PauseAccepting(paused); }
  bool ShortOfDescriptors() const override { return layer_->ShortOfDescriptors(); }
  std::string Receive(int index) override { return layer_->Receive(index); }
  void SendPieces(int index, Pieces pieces) override { layer_->SendPieces(index, std::move(pieces)); }
  void Close(int index) override { layer_->Close(index); }
  void MarkRequestWhole(int index) override { layer_->MarkRequestWhole(index); }
  std::string RemoteHost(int index) const override { return layer_->RemoteHost(index); }
  std::string DefaultValue(int index) const override { return layer_->DefaultValue(index); }
  std::string LocalAddress(int index) const override { return layer_->LocalAddress(index); }
  std::string RequestPeer(intptr_t requestId) const override { return layer_->RequestPeer(requestId); }
  size_t PendingBytes() const override { return layer_->PendingBytes(); }
  void SetMaxPendingBytes(size_t bytes) override {
    owner_.Check();
    maxPending_ = bytes;
    layer_->SetMaxPendingBytes(bytes);
  }
  void SetTimeLimits(int writeMs, int stalledMs) override {
    owner_.Check();
    writeMs_ = writeMs;
    stalledMs_ = stalledMs;
    layer_->SetTimeLimits(writeMs, stalledMs);
  }

 private:
  ThreadOwner owner_;
  SocketEvents& events_;
  int threads_ = 0;
  bool created_ = false;
  size_t maxPending_ = kDefaultMaxPendingBytes;
  int writeMs_ = kConnectionLifeMs;
  int stalledMs_ = kStalledReaderMs;
  int inherited_ = -1;
  std::string listenAddress_;
  std::string mismatch_;
  std::unique_ptr<ThreadedSocketArray> array_;
  SocketLayer* layer_ = nullptr;
};

}  // namespace pvx
