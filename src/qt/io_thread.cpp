#include "qt/io_thread.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include "qt/wake.h"

namespace pvx {

namespace {

// The tag of the listening socket in the poll; a connection's is its own.
char listenerTag;

}  // namespace

IoThread::IoThread(int id, IoEventQueue& events) : events_(events) {
  work_ = std::make_unique<IoConnections>(id, static_cast<IoPoller&>(*this));
  // A constructor that throws runs no destructor: what it made so far is
  // closed before it throws.
  poll_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (poll_ < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
  try {
    wake_ = MakeWake();
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.ptr = &wake_;
    if (::epoll_ctl(poll_, EPOLL_CTL_ADD, wake_, &e) != 0) {
      throw std::system_error(errno, std::generic_category(), "epoll_ctl");
    }
    thread_ = std::thread([this] { Run(); });
  } catch (...) {
    if (wake_ >= 0) ::close(wake_);
    ::close(poll_);
    throw;
  }
}

IoThread::~IoThread() {
  engine_.Check();
  Post(IoCommand{IoCommand::kStop}, true);
  thread_.join();
  // What the connections hold is closed before the poll goes.
  work_.reset();
  ::close(wake_);
  ::close(poll_);
}

void IoThread::Post(IoCommand command, bool wake) {
  MutexLock lock(mutex_);
  commands_.push_back(std::move(command));
  if (wake && sleeping_) {
    sleeping_ = false;
    Signal(wake_);
  }
}

void IoThread::Wake() {
  engine_.Check();
  MutexLock lock(mutex_);
  if (sleeping_ && !commands_.empty()) {
    sleeping_ = false;
    Signal(wake_);
  }
}

bool IoThread::WatchListener(int descriptor, bool on) {
  if (on) {
    epoll_event e{};
    e.events = EPOLLIN | EPOLLEXCLUSIVE;
    e.data.ptr = &listenerTag;
    return ::epoll_ctl(poll_, EPOLL_CTL_ADD, descriptor, &e) == 0;
  }
  // ENOENT: it was not watched. Any other failure leaves it watched, and
  // Accept then takes what comes rather than the loop waking for nothing.
  return ::epoll_ctl(poll_, EPOLL_CTL_DEL, descriptor, nullptr) != 0 && errno != ENOENT;
}

bool IoThread::Watch(int descriptor, void* tag) {
  epoll_event e{};
  e.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  e.data.ptr = tag;
  return ::epoll_ctl(poll_, EPOLL_CTL_ADD, descriptor, &e) == 0;
}

void IoThread::Run() {
  work_->TakeOver();
  std::vector<IoCommand> commands;
  epoll_event ready[256];
  for (;;) {
    // The commands are taken at every turn, so that a busy thread needs no
    // wake-up; one with nothing to do sleeps in epoll_wait, and a command
    // given meanwhile wakes it.
    bool idle;
    {
      MutexLock lock(mutex_);
      commands.swap(commands_);
      idle = commands.empty();
      sleeping_ = idle;
    }
    for (IoCommand& c : commands) {
      if (c.kind == IoCommand::kStop) return;
      work_->Carry(c);
    }
    commands.clear();
    events_.PushAll(work_->Events());

    // More commands may have come meanwhile.
    const int timeout = idle ? work_->WaitMs() : 0;
    const int n = ::epoll_wait(poll_, ready, int(std::size(ready)), timeout);
    for (int i = 0; i < n; ++i) {
      void* const what = ready[i].data.ptr;
      if (what == &wake_) {
        TakeWakes(wake_);
      } else if (what == &listenerTag) {
        work_->Accept();
      } else {
        const uint32_t flags = ready[i].events;
        work_->Ready(what, (flags & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0,
                    (flags & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0);
      }
    }
    work_->Tick(IoClock::now());
    events_.PushAll(work_->Events());
    work_->EndRound();
  }
}

}  // namespace pvx
