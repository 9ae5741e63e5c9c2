/*
 * Forwards to one ThreadedSocketArray and keeps copies of the limits, listen address and inherited
 * descriptor, so that UseIoThreads can hand them to a replacement before Create.
 */
#include "qt/socket_array.h"

#include "qt/listen_on.h"
#include "qt/threaded_socket_array.h"

namespace pvx {

SocketArray::SocketArray(SocketEvents& events)
    : events_(events), array_(std::make_unique<ThreadedSocketArray>(events, 0)), layer_(array_.get()) {}

SocketArray::~SocketArray() = default;

void SocketArray::UseIoThreads(int count) {
  owner_.Check();
  if (created_ || count < 0 || count == threads_) return;
  threads_ = count;
  // The old array is gone before the new one is made; layer_ dangles until it is set again below.
  array_.reset();
  array_ = std::make_unique<ThreadedSocketArray>(events_, count);
  array_->SetInheritedListener(inherited_);
  layer_ = array_.get();
  layer_->SetMaxPendingBytes(maxPending_);
  layer_->SetTimeLimits(writeMs_, stalledMs_);
  layer_->SetListenAddress(listenAddress_);
}

void SocketArray::SetInheritedListener(int descriptor) {
  owner_.Check();
  inherited_ = descriptor;
  array_->SetInheritedListener(descriptor);
}

bool SocketArray::Listen(std::string* error) {
  owner_.Check();
  if (inherited_ >= 0 && State(0) == kClosed) {
    // Assigned on each check, so a match clears an earlier refusal; once element 0 has left
    // kClosed, the old result stays.
    mismatch_ = pvx::InheritedMismatch(inherited_, "BindAddress", listenAddress_, "PortNumber", LocalPort(0));
    if (!mismatch_.empty()) {
      if (error) *error = mismatch_;
      return false;
    }
  }
  return layer_->Listen(error);
}

void SocketArray::Create(int count) {
  owner_.Check();
  created_ = true;
  layer_->Create(count);
}

int SocketArray::ListeningPort() const {
  owner_.Check();
  return array_->ListeningPort();
}

}  // namespace pvx
