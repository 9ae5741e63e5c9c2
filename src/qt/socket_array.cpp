#include "qt/socket_array.h"

#include "qt/listen_on.h"
#include "qt/qt_socket_array.h"
#include "qt/threaded_socket_array.h"

namespace pvx {

SocketArray::SocketArray(SocketEvents& events)
    : events_(events), single_(std::make_unique<QtSocketArray>(events)), layer_(single_.get()) {}

SocketArray::~SocketArray() = default;

void SocketArray::UseIoThreads(int count) {
  owner_.Check();
  if (created_ || count < 0 || count == threads_) return;
  threads_ = count;
  if (count == 0) {
    threaded_.reset();
    if (!single_) single_ = std::make_unique<QtSocketArray>(events_);
    single_->SetInheritedListener(inherited_);
    layer_ = single_.get();
  } else {
    threaded_ = std::make_unique<ThreadedSocketArray>(events_, count);
    threaded_->SetInheritedListener(inherited_);
    layer_ = threaded_.get();
    single_.reset();
  }
  layer_->SetMaxPendingBytes(maxPending_);
  layer_->SetListenAddress(listenAddress_);
}

void SocketArray::SetInheritedListener(int descriptor) {
  owner_.Check();
  inherited_ = descriptor;
  if (single_) single_->SetInheritedListener(descriptor);
  if (threaded_) threaded_->SetInheritedListener(descriptor);
}

bool SocketArray::Listen(std::string* error) {
  owner_.Check();
  if (inherited_ >= 0 && State(0) == kClosed) {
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
  return threaded_ ? threaded_->ListeningPort() : single_->ListeningPort();
}

}  // namespace pvx
