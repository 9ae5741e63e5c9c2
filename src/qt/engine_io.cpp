#include "qt/engine_io.h"

#include <QSocketNotifier>
#include <utility>

namespace pvx {

namespace {

// Stops a notifier and lets it go once the event loop is back: it may be
// the one whose signal runs now.
void Drop(QSocketNotifier* notifier) {
  if (!notifier) return;
  notifier->setEnabled(false);
  notifier->deleteLater();
}

}  // namespace

EngineIo::EngineIo(int id, IoEventQueue& events) : events_(events) {
  work_ = std::make_unique<IoConnections>(id, static_cast<IoPoller&>(*this));
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, [this] { Flush(); });
}

EngineIo::~EngineIo() {
  engine_.Check();
  // The notifiers go with this object; the connections close what they
  // hold.
  work_.reset();
}

void EngineIo::Post(IoCommand command, bool) {
  work_->Carry(command);
  Flush();
}

void EngineIo::Flush() {
  work_->Tick(IoClock::now());
  events_.PushAll(work_->Events());
  work_->EndRound();
  const int wait = work_->WaitMs();
  if (wait < 0) timer_.stop();
  else if (!timer_.isActive() || timer_.remainingTime() > wait) timer_.start(wait);
}

bool EngineIo::WatchListener(int descriptor, bool on) {
  if (listener_ && listenerDescriptor_ != descriptor) {
    Drop(listener_);
    listener_ = nullptr;
  }
  if (!on) {
    if (listener_) listener_->setEnabled(false);
    return false;
  }
  if (!listener_) {
    listener_ = new QSocketNotifier(qintptr(descriptor), QSocketNotifier::Read, this);
    listenerDescriptor_ = descriptor;
    connect(listener_, &QSocketNotifier::activated, this, [this] {
      work_->Accept();
      Flush();
    });
  }
  listener_->setEnabled(true);
  return true;
}

bool EngineIo::Watch(int descriptor, void* tag) {
  Watched& w = watched_[descriptor];
  Drop(w.read);
  Drop(w.write);
  w.read = new QSocketNotifier(qintptr(descriptor), QSocketNotifier::Read, this);
  w.write = new QSocketNotifier(qintptr(descriptor), QSocketNotifier::Write, this);
  w.write->setEnabled(false);
  // A connection that has ended is no longer watched: its notifiers say
  // nothing more, even when they were ready in the same pass.
  connect(w.read, &QSocketNotifier::activated, this, [this, descriptor, tag, n = w.read] {
    const auto it = watched_.find(descriptor);
    if (it == watched_.end() || it->second.read != n) return;
    work_->Ready(tag, true, false);
    Flush();
  });
  connect(w.write, &QSocketNotifier::activated, this, [this, descriptor, tag, n = w.write] {
    const auto it = watched_.find(descriptor);
    if (it == watched_.end() || it->second.write != n) return;
    work_->Ready(tag, false, true);
    Flush();
  });
  return true;
}

void EngineIo::Unwatch(int descriptor) {
  const auto it = watched_.find(descriptor);
  if (it == watched_.end()) return;
  Drop(it->second.read);
  Drop(it->second.write);
  watched_.erase(it);
}

void EngineIo::Wants(int descriptor, bool read, bool write) {
  const auto it = watched_.find(descriptor);
  if (it == watched_.end()) return;
  if (it->second.read->isEnabled() != read) it->second.read->setEnabled(read);
  if (it->second.write->isEnabled() != write) it->second.write->setEnabled(write);
}

}  // namespace pvx
