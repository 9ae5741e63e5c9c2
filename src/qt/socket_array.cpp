#include "qt/socket_array.h"

#include "qt/threaded_socket_array.h"

namespace pvx {

SocketArray::SocketArray(SocketEvents& events)
    : events_(events), array_(std::make_unique<ThreadedSocketArray>(events, 0)), layer_(array_.get()) {}

SocketArray::~SocketArray() = default;

void SocketArray::UseIoThreads(int count) {
  owner_.Check();
  if (created_ || count < 0 || count == threads_) return;
  threads_ = count;
  array_.reset();
  array_ = std::make_unique<ThreadedSocketArray>(events_, count);
  layer_ = array_.get();
  layer_->SetMaxPendingBytes(maxPending_);
  layer_->SetTimeLimits(writeMs_, stalledMs_);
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
