// chatload: the load generator of the benchmarks.
//
// It speaks HTTP/1.0 the way this server's visitors do: one request per
// connection, form bodies with a Content-Length, the answer read until the
// server closes. A fixed number of requests is kept in flight on one thread
// with epoll. Subcommands:
//
//   freeport [--count N]       prints N free TCP ports of the loopback
//   login    --visitors N --ids FILE [layout]
//                              logs N visitors in through /USERLOGIN.X, takes
//                              each UniqueID from its forum-choice page, enters
//                              each into its forum through /FORUM.X and writes
//                              "UniqueID forum active" lines to FILE
//   chat     --ids FILE [--only-active] [--post-ratio P]
//                              chat requests from those visitors: a message or
//                              an empty "Listen", at random
//   fill     --ids FILE --messages M [--message-bytes B]
//                              M messages into every forum named in FILE,
//                              each of at least B characters when given
//   get      --path PATH       GET PATH again and again (static peer, login page)
//   arrivals --ids FILE --senders K --rate R [--every S]
//                              the forum's visitors named in FILE, past the
//                              first K, wait for what is new (one waiting
//                              "Listen" each, POST /palaverix/wait), or, with
//                              --every S, each sends a "Listen" every S
//                              seconds; the first K post R messages a second
//                              between them. Prints the arrival of every
//                              message at every waiting visitor (from the
//                              press to the answer), lost and doubled ones
//   fetch    --path PATH --out FILE [--wait S]
//                              one GET, its body written to FILE; retried for
//                              up to S seconds while the server does not answer
//
// Layout of a login: visitors fill forums --first-forum, --first-forum + 1, ...
// in groups of --forum-size. With --active A, A visitors spread evenly over
// the order of login (and so over the user slots) go into --active-forum
// instead; `chat --only-active` then drives only them.
//
// Common options: --host (127.0.0.1), --port, --concurrency (50),
// --duration S, --warmup S, --timeout S (30), --seed.
// Every phase prints one line of key=value figures on standard output.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

struct Options {
  std::string command;
  std::string host = "127.0.0.1";
  int port = 0;
  int concurrency = 50;
  double duration = 10;
  double warmup = 0;
  double timeout = 30;
  int visitors = 0;
  int forumSize = 99;
  int firstForum = 0;
  int active = 0;
  int activeForum = 0;
  double postRatio = 0.5;
  int messages = 0;
  int messageBytes = 0;
  int count = 1;
  bool onlyActive = false;
  std::string ids;
  std::string path = "/";
  std::string out;
  double wait = 0;
  uint64_t seed = 1;
  int senders = 10;
  double rate = 10;
  double every = 0;
};

[[noreturn]] void Usage(const std::string& why) {
  std::fprintf(stderr, "chatload: %s\n(see the comment at the top of bench/chatload.cpp)\n",
               why.c_str());
  std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
  if (argc < 2) Usage("no subcommand");
  Options o;
  o.command = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage("missing value after " + a);
      return argv[++i];
    };
    if (a == "--host") o.host = value();
    else if (a == "--port") o.port = std::stoi(value());
    else if (a == "--concurrency") o.concurrency = std::stoi(value());
    else if (a == "--duration") o.duration = std::stod(value());
    else if (a == "--warmup") o.warmup = std::stod(value());
    else if (a == "--timeout") o.timeout = std::stod(value());
    else if (a == "--visitors") o.visitors = std::stoi(value());
    else if (a == "--forum-size") o.forumSize = std::stoi(value());
    else if (a == "--first-forum") o.firstForum = std::stoi(value());
    else if (a == "--active") o.active = std::stoi(value());
    else if (a == "--active-forum") o.activeForum = std::stoi(value());
    else if (a == "--post-ratio") o.postRatio = std::stod(value());
    else if (a == "--messages") o.messages = std::stoi(value());
    else if (a == "--message-bytes") o.messageBytes = std::stoi(value());
    else if (a == "--count") o.count = std::stoi(value());
    else if (a == "--only-active") o.onlyActive = true;
    else if (a == "--ids") o.ids = value();
    else if (a == "--path") o.path = value();
    else if (a == "--out") o.out = value();
    else if (a == "--wait") o.wait = std::stod(value());
    else if (a == "--seed") o.seed = std::stoull(value());
    else if (a == "--senders") o.senders = std::stoi(value());
    else if (a == "--rate") o.rate = std::stod(value());
    else if (a == "--every") o.every = std::stod(value());
    else Usage("unknown option " + a);
  }
  if (o.concurrency < 1) Usage("--concurrency must be at least 1");
  if (o.forumSize < 1) Usage("--forum-size must be at least 1");
  return o;
}

// ---------------------------------------------------------------------------
// Requests and their answers.

struct Request {
  std::string text;   // the whole request as sent
  size_t visitor = 0; // index into the visitor list, where it matters
  int kind = 0;       // the phase's own tag
};

struct Answer {
  bool ok = false;       // a complete HTTP answer came back
  int status = 0;
  std::string body;
  double ms = 0;         // from connect() to the server's close
  std::string error;     // why not ok
};

std::string Post(const Options& o, const std::string& path, const std::string& body) {
  std::string r;
  r.reserve(256 + body.size());
  r += "POST " + path + " HTTP/1.0\r\n";
  r += "Host: " + o.host + ":" + std::to_string(o.port) + "\r\n";
  r += "User-Agent: chatload/1.0\r\n";
  r += "Content-Type: application/x-www-form-urlencoded\r\n";
  r += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  r += body;
  return r;
}

std::string Get(const Options& o, const std::string& path) {
  return "GET " + path + " HTTP/1.0\r\nHost: " + o.host + ":" + std::to_string(o.port) +
         "\r\nUser-Agent: chatload/1.0\r\nAccept: */*\r\n\r\n";
}

// Splits the raw bytes of an answer into status and body.
void ParseAnswer(const std::string& raw, Answer& a) {
  const size_t end = raw.find("\r\n\r\n");
  if (raw.compare(0, 5, "HTTP/") != 0 || end == std::string::npos) {
    a.error = raw.empty() ? "empty answer" : "no HTTP header";
    return;
  }
  const size_t sp = raw.find(' ');
  a.status = sp < end ? std::atoi(raw.c_str() + sp + 1) : 0;
  a.body = raw.substr(end + 4);
  // A Content-Length, where sent, must be met.
  std::string head = raw.substr(0, end);
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  const size_t cl = head.find("\ncontent-length:");
  if (cl != std::string::npos) {
    const long want = std::atol(head.c_str() + cl + 16);
    if (long(a.body.size()) < want) {
      a.error = "short body";
      return;
    }
  }
  a.ok = true;
}

// ---------------------------------------------------------------------------
// The driver: keeps up to `concurrency` connections, one request each.

class Driver {
 public:
  Driver(const Options& o) : o_(o), conns_(size_t(o.concurrency)) {
    addr_.sin_family = AF_INET;
    addr_.sin_port = htons(uint16_t(o.port));
    if (inet_pton(AF_INET, o.host.c_str(), &addr_.sin_addr) != 1) Usage("bad --host " + o.host);
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    if (ep_ < 0) {
      std::perror("epoll_create1");
      std::exit(1);
    }
  }
  ~Driver() { close(ep_); }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Starts requests from `next` while it gives them (returns true), keeping
  // the connections busy, and hands every answer to `done`. Returns when
  // `next` has no more and every request is answered or failed.
  void Run(const std::function<bool(Request&)>& next,
           const std::function<void(const Request&, const Answer&)>& done) {
    RunPaced([&next](Request& r) { return next(r) ? 1 : -1; }, done, 100);
  }

  // As Run, with `next` answering 1 (a request), 0 (none now: asked again
  // within `pollMs`) or -1 (no more).
  void RunPaced(const std::function<int(Request&)>& next,
                const std::function<void(const Request&, const Answer&)>& done, int pollMs) {
    bool more = true;
    size_t busy = 0;
    std::vector<epoll_event> events(conns_.size());
    for (;;) {
      for (size_t i = 0; more && i < conns_.size(); ++i) {
        if (conns_[i].fd >= 0) continue;
        Request r;
        const int got = next(r);
        if (got < 0) {
          more = false;
          break;
        }
        if (got == 0) break;
        if (Start(i, std::move(r), done)) ++busy;
      }
      if (!more && busy == 0) return;
      const int n = epoll_wait(ep_, events.data(), int(events.size()), pollMs);
      if (n < 0 && errno != EINTR) {
        std::perror("epoll_wait");
        std::exit(1);
      }
      for (int k = 0; k < n; ++k) {
        const size_t i = events[size_t(k)].data.u64;
        if (Step(i, events[size_t(k)].events, done)) --busy;
      }
      // Requests past their time-out fail.
      const auto now = Clock::now();
      for (size_t i = 0; i < conns_.size(); ++i) {
        Conn& c = conns_[i];
        if (c.fd >= 0 && std::chrono::duration<double>(now - c.start).count() > o_.timeout) {
          Finish(i, "time-out", done);
          --busy;
        }
      }
    }
  }

 private:
  struct Conn {
    int fd = -1;
    Request req;
    size_t sent = 0;
    std::string in;
    Clock::time_point start;
  };

  // Opens the connection of slot i. False when it failed at once (reported).
  bool Start(size_t i, Request r, const std::function<void(const Request&, const Answer&)>& done) {
    Conn& c = conns_[i];
    c.req = std::move(r);
    c.sent = 0;
    c.in.clear();
    c.start = Clock::now();
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) {
      Finish(i, std::string("socket: ") + std::strerror(errno), done);
      return false;
    }
    const int one = 1;
    setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(c.fd, reinterpret_cast<const sockaddr*>(&addr_), sizeof addr_) < 0 &&
        errno != EINPROGRESS) {
      Finish(i, std::string("connect: ") + std::strerror(errno), done);
      return false;
    }
    epoll_event ev{};
    ev.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = i;
    epoll_ctl(ep_, EPOLL_CTL_ADD, c.fd, &ev);
    return true;
  }

  // Handles readiness of slot i. True when the request is over.
  bool Step(size_t i, uint32_t what, const std::function<void(const Request&, const Answer&)>& done) {
    Conn& c = conns_[i];
    if (c.fd < 0) return false;
    if (c.sent < c.req.text.size()) {
      if (what & (EPOLLERR | EPOLLHUP)) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        Finish(i, std::string("connect: ") + std::strerror(err ? err : ECONNRESET), done);
        return true;
      }
      if (!(what & EPOLLOUT)) return false;
      while (c.sent < c.req.text.size()) {
        const ssize_t w = send(c.fd, c.req.text.data() + c.sent, c.req.text.size() - c.sent, MSG_NOSIGNAL);
        if (w < 0) {
          if (errno == EAGAIN) return false;
          Finish(i, std::string("send: ") + std::strerror(errno), done);
          return true;
        }
        c.sent += size_t(w);
      }
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLRDHUP;
      ev.data.u64 = i;
      epoll_ctl(ep_, EPOLL_CTL_MOD, c.fd, &ev);
    }
    char buf[65536];
    for (;;) {
      const ssize_t r = recv(c.fd, buf, sizeof buf, 0);
      if (r > 0) {
        c.in.append(buf, size_t(r));
        continue;
      }
      if (r == 0) {
        Finish(i, "", done);
        return true;
      }
      if (errno == EAGAIN) return false;
      if (errno == EINTR) continue;
      // A reset after the whole answer still counts as the answer.
      Finish(i, std::string("recv: ") + std::strerror(errno), done);
      return true;
    }
  }

  void Finish(size_t i, const std::string& error, const std::function<void(const Request&, const Answer&)>& done) {
    Conn& c = conns_[i];
    Answer a;
    a.ms = SecondsSince(c.start) * 1000.0;
    ParseAnswer(c.in, a);
    if (!error.empty() && !(a.ok && error.rfind("recv:", 0) == 0)) {
      a.ok = false;
      a.error = error;
    }
    if (c.fd >= 0) {
      epoll_ctl(ep_, EPOLL_CTL_DEL, c.fd, nullptr);
      close(c.fd);
    }
    c.fd = -1;
    const Request req = std::move(c.req);
    c.in.clear();
    done(req, a);
  }

  const Options& o_;
  std::vector<Conn> conns_;
  sockaddr_in addr_{};
  int ep_ = -1;
};

// ---------------------------------------------------------------------------
// Figures of a timed phase.

struct Figures {
  std::vector<double> ms;
  size_t errors = 0;
  size_t bytes = 0;
  std::map<std::string, size_t> why;  // error texts and their counts

  void Add(const Answer& a, bool good, const std::string& badWhy) {
    if (good) {
      ms.push_back(a.ms);
      bytes += a.body.size();
    } else {
      ++errors;
      ++why[a.ok ? badWhy : a.error];
    }
  }

  static double Rank(std::vector<double>& v, double q) {
    if (v.empty()) return 0;
    // Nearest rank: the smallest value with at least q of the values at or below it.
    const double rank = std::ceil(q * double(v.size()));
    const size_t k = rank < 1 ? 0 : std::min(v.size() - 1, size_t(rank) - 1);
    return v[k];
  }

  void Print(const std::string& phase, double seconds, const std::string& extra = "") {
    std::sort(ms.begin(), ms.end());
    const size_t n = ms.size();
    double mean = 0;
    for (double x : ms) mean += x;
    if (n) mean /= double(n);
    std::printf("phase=%s requests=%zu errors=%zu seconds=%.3f rps=%.1f mean_ms=%.3f p50_ms=%.3f "
                "p90_ms=%.3f p99_ms=%.3f max_ms=%.3f mean_bytes=%.0f%s\n",
                phase.c_str(), n, errors, seconds, seconds > 0 ? double(n) / seconds : 0.0, mean,
                Rank(ms, 0.50), Rank(ms, 0.90), Rank(ms, 0.99), n ? ms.back() : 0.0,
                n ? double(bytes) / double(n) : 0.0, extra.c_str());
    for (const auto& [text, count] : why) {
      std::fprintf(stderr, "chatload %s: %zu x %s\n", phase.c_str(), count, text.c_str());
    }
    std::fflush(stdout);
  }
};

// ---------------------------------------------------------------------------
// Visitors.

struct Visitor {
  std::string id;   // UniqueID
  int forum = 0;
  bool active = false;
};

std::vector<Visitor> ReadIds(const std::string& file) {
  std::ifstream in(file);
  if (!in) Usage("cannot read --ids " + file);
  std::vector<Visitor> v;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    Visitor x;
    int active = 0;
    if (s >> x.id >> x.forum >> active) {
      x.active = active != 0;
      v.push_back(x);
    }
  }
  return v;
}

// The UniqueID in a forum-choice page: the value of its first hidden
// "UniqueID" field. Empty when there is none.
std::string UniqueIdOf(const std::string& page) {
  const std::string mark = "NAME=\"UniqueID\" VALUE=\"";
  const size_t p = page.find(mark);
  if (p == std::string::npos) return {};
  const size_t b = p + mark.size();
  const size_t e = page.find('"', b);
  if (e == std::string::npos) return {};
  return page.substr(b, e - b);
}

// A chat page is the visitor's own when it carries the visitor's UniqueID.
bool IsChatPageOf(const Answer& a, const std::string& id) {
  return a.status == 200 && a.body.find("VALUE=\"" + id + "\"") != std::string::npos;
}

const char* const kWords[] = {
    "hello", "everyone", "what", "do", "you", "think", "about", "the", "weather", "today",
    "I", "agree", "with", "that", "point", "really", "nice", "forum", "see", "later",
    "anyone", "here", "from", "Texas", "yes", "no", "maybe", "tomorrow", "lunch", "music",
};

// A message as a browser sends it: words joined by "+", now and then a
// percent escape; at least minBytes long before the escape.
std::string RandomMessage(std::mt19937_64& rng, int minBytes = 0) {
  std::uniform_int_distribution<int> words(3, 14), pick(0, int(std::size(kWords)) - 1), mark(0, 9);
  std::string m;
  const int n = words(rng);
  for (int i = 0; i < n || int(m.size()) < minBytes; ++i) {
    if (i) m += '+';
    m += kWords[pick(rng)];
  }
  const int tail = mark(rng);
  if (tail == 0) m += "%21";
  else if (tail == 1) m += "%3F";
  else if (tail == 2) m += "%2C+ok";
  return m;
}

// ---------------------------------------------------------------------------
// Subcommands.

int FreePort(const Options& o) {
  std::vector<int> keep;
  for (int k = 0; k < o.count; ++k) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = 0;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) < 0) {
      std::perror("freeport");
      return 1;
    }
    std::printf("%d\n", ntohs(a.sin_port));
    keep.push_back(fd);  // held until the end, so the N ports differ
  }
  for (int fd : keep) close(fd);
  return 0;
}

int Login(const Options& o) {
  if (o.visitors < 1 || o.ids.empty()) Usage("login needs --visitors and --ids");
  Driver d(o);

  // Logins, in order; the order of the answers is the order of the slots.
  std::vector<std::string> ids;
  ids.reserve(size_t(o.visitors));
  int started = 0;
  Figures lf;
  auto t0 = Clock::now();
  d.Run(
      [&](Request& r) {
        if (started >= o.visitors) return false;
        char name[32];
        std::snprintf(name, sizeof name, "Visitor%05d", started + 1);
        // Old browsers end a form body with a line end.
        r.text = Post(o, "/USERLOGIN.X", std::string("UserName=") + name + "\r\n");
        ++started;
        return true;
      },
      [&](const Request&, const Answer& a) {
        const std::string id = a.ok && a.status == 200 ? UniqueIdOf(a.body) : std::string();
        lf.Add(a, id.size() == 8, id.empty() ? "no UniqueID in the forum-choice page" : "UniqueID not 8 long");
        if (id.size() == 8) ids.push_back(id);
      });
  lf.Print("login", SecondsSince(t0), " visitors=" + std::to_string(ids.size()));

  // Forums: active visitors spread evenly over the slot order.
  std::vector<Visitor> v(ids.size());
  const size_t n = ids.size();
  const size_t act = std::min(size_t(std::max(o.active, 0)), n);
  std::vector<bool> isActive(n, false);
  for (size_t k = 0; k < act; ++k) isActive[(2 * k + 1) * n / (2 * act)] = true;
  size_t placed = 0;
  for (size_t i = 0; i < n; ++i) {
    v[i].id = ids[i];
    v[i].active = isActive[i];
    v[i].forum = isActive[i] ? o.activeForum : o.firstForum + int(placed++ / size_t(o.forumSize));
  }

  size_t next = 0;
  Figures ef;
  std::vector<bool> entered(n, false);
  t0 = Clock::now();
  d.Run(
      [&](Request& r) {
        if (next >= n) return false;
        char code[16];
        std::snprintf(code, sizeof code, "X%04d", v[next].forum);
        r.text = Post(o, "/FORUM.X", std::string("Message=") + code + "&UniqueID=" + v[next].id + "\r\n");
        r.visitor = next++;
        return true;
      },
      [&](const Request& r, const Answer& a) {
        const bool good = a.ok && IsChatPageOf(a, v[r.visitor].id);
        ef.Add(a, good, "answer is not the visitor's chat page");
        entered[r.visitor] = good;
      });
  ef.Print("enter", SecondsSince(t0));

  std::ofstream out(o.ids);
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!entered[i]) continue;
    out << v[i].id << ' ' << v[i].forum << ' ' << (v[i].active ? 1 : 0) << '\n';
    ++kept;
  }
  return kept > 0 ? 0 : 1;
}

int Chat(const Options& o) {
  if (o.ids.empty()) Usage("chat needs --ids");
  std::vector<Visitor> all = ReadIds(o.ids), v;
  for (const Visitor& x : all) {
    if (!o.onlyActive || x.active) v.push_back(x);
  }
  if (v.empty()) Usage("no visitors to drive in " + o.ids);
  std::mt19937_64 rng(o.seed);
  std::uniform_int_distribution<size_t> who(0, v.size() - 1);
  std::bernoulli_distribution post(o.postRatio);
  Driver d(o);
  Figures f;
  size_t posts = 0, listens = 0;
  const auto t0 = Clock::now();
  const auto measureFrom = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.warmup));
  const auto end = measureFrom + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.duration));
  Clock::time_point firstMeasured{};
  d.Run(
      [&](Request& r) {
        const auto now = Clock::now();
        if (now >= end) return false;
        r.visitor = who(rng);
        r.kind = post(rng) ? 1 : 0;
        // Field order as the chat form sends them; the private list's empty
        // value ("Everyone") comes last, and the body ends with a line end.
        const std::string msg = r.kind ? RandomMessage(rng) : std::string();
        r.text = Post(o, "/FORUM.X", "UniqueID=" + v[r.visitor].id + "&Message=" + msg + "&PRIVATELIST=\r\n");
        if (now >= measureFrom) {
          if (firstMeasured == Clock::time_point{}) firstMeasured = now;
          r.kind |= 2;
        }
        return true;
      },
      [&](const Request& r, const Answer& a) {
        if (!(r.kind & 2)) return;
        (r.kind & 1 ? posts : listens)++;
        f.Add(a, a.ok && IsChatPageOf(a, v[r.visitor].id), "answer is not the visitor's chat page");
      });
  const double seconds = firstMeasured == Clock::time_point{} ? 0 : SecondsSince(firstMeasured);
  f.Print("chat", seconds, " visitors=" + std::to_string(v.size()) + " posts=" + std::to_string(posts) +
                               " listens=" + std::to_string(listens));
  return f.ms.empty() ? 1 : 0;
}

int Fill(const Options& o) {
  if (o.ids.empty() || o.messages < 1) Usage("fill needs --ids and --messages");
  const std::vector<Visitor> v = ReadIds(o.ids);
  std::map<int, std::vector<size_t>> byForum;
  for (size_t i = 0; i < v.size(); ++i) byForum[v[i].forum].push_back(i);
  // Round by round, one message into each forum, from its visitors in turn.
  std::vector<size_t> order;
  for (int m = 0; m < o.messages; ++m) {
    for (const auto& [forum, members] : byForum) order.push_back(members[size_t(m) % members.size()]);
  }
  std::mt19937_64 rng(o.seed);
  Driver d(o);
  Figures f;
  size_t next = 0;
  const auto t0 = Clock::now();
  d.Run(
      [&](Request& r) {
        if (next >= order.size()) return false;
        r.visitor = order[next++];
        r.text = Post(o, "/FORUM.X", "UniqueID=" + v[r.visitor].id +
                                         "&Message=" + RandomMessage(rng, o.messageBytes) + "&PRIVATELIST=\r\n");
        return true;
      },
      [&](const Request& r, const Answer& a) {
        f.Add(a, a.ok && IsChatPageOf(a, v[r.visitor].id), "answer is not the visitor's chat page");
      });
  f.Print("fill", SecondsSince(t0), " forums=" + std::to_string(byForum.size()));
  return f.ms.empty() ? 1 : 0;
}

int GetLoop(const Options& o) {
  Driver d(o);
  Figures f;
  const std::string req = Get(o, o.path);
  const auto t0 = Clock::now();
  const auto measureFrom = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.warmup));
  const auto end = measureFrom + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.duration));
  Clock::time_point firstMeasured{};
  d.Run(
      [&](Request& r) {
        const auto now = Clock::now();
        if (now >= end) return false;
        r.text = req;
        if (now >= measureFrom) {
          if (firstMeasured == Clock::time_point{}) firstMeasured = now;
          r.kind = 2;
        }
        return true;
      },
      [&](const Request& r, const Answer& a) {
        if (r.kind & 2) f.Add(a, a.ok && a.status == 200 && !a.body.empty(), "status not 200 or empty body");
      });
  f.Print("get", firstMeasured == Clock::time_point{} ? 0 : SecondsSince(firstMeasured));
  return f.ms.empty() ? 1 : 0;
}

int Fetch(const Options& o) {
  if (o.out.empty()) Usage("fetch needs --out");
  Options one = o;
  one.concurrency = 1;
  const auto t0 = Clock::now();
  for (;;) {
    Driver d(one);
    Answer got;
    bool asked = false;
    d.Run(
        [&](Request& r) {
          if (asked) return false;
          asked = true;
          r.text = Get(o, o.path);
          return true;
        },
        [&](const Request&, const Answer& a) { got = a; });
    if (got.ok && got.status == 200) {
      std::ofstream f(o.out, std::ios::binary);
      f.write(got.body.data(), std::streamsize(got.body.size()));
      return f ? 0 : 1;
    }
    if (SecondsSince(t0) >= o.wait) {
      std::fprintf(stderr, "chatload fetch %s: %s\n", o.path.c_str(),
                   got.ok ? ("status " + std::to_string(got.status)).c_str() : got.error.c_str());
      return 1;
    }
    usleep(100000);
  }
}

}  // namespace

// The message texts of the arrivals: "m" and a number, so that an answer
// names each message it holds.
void MessagesIn(const std::string& body, std::vector<long>& out) {
  out.clear();
  for (size_t q = body.find(">m"); q != std::string::npos; q = body.find(">m", q + 2)) {
    size_t e = q + 2;
    while (e < body.size() && body[e] >= '0' && body[e] <= '9') ++e;
    if (e > q + 2 && body.compare(e, 2, "z<") == 0) out.push_back(std::atol(body.c_str() + q + 2));
  }
}

int Arrivals(const Options& o) {
  if (o.ids.empty()) Usage("arrivals needs --ids");
  std::vector<Visitor> v = ReadIds(o.ids);
  const size_t senders = size_t(std::max(o.senders, 1));
  if (v.size() <= senders) Usage("arrivals needs more visitors than senders");
  const size_t waiters = v.size() - senders;
  Options d0 = o;
  d0.concurrency = int(v.size()) + 8;
  Driver d(d0);
  const auto t0 = Clock::now();
  const auto measureFrom = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.warmup));
  const auto stopPosting =
      measureFrom + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.duration));
  const auto end = stopPosting + std::chrono::seconds(o.every > 0 ? int(std::ceil(o.every)) + 2 : 2);
  auto at = [&](double seconds) {
    return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  };
  // Per message: when it was pressed; per waiter and message: arrivals.
  std::vector<Clock::time_point> pressed;
  std::vector<bool> measured;
  std::vector<std::vector<unsigned char>> got(waiters);
  std::vector<double> arrivalMs;
  size_t doubled = 0, posted = 0, postErrors = 0, answers = 0, answerErrors = 0;
  // Waiters ready to ask again, and when (for --every).
  std::vector<Clock::time_point> due(waiters);
  std::vector<bool> out(waiters, false);
  std::vector<std::string> after(waiters, "0");
  for (size_t k = 0; k < waiters; ++k) due[k] = o.every > 0 ? at(o.every * double(k) / double(waiters)) : t0;
  size_t nextWaiter = 0;
  double nextPost = o.warmup > 0 ? 0 : 0;
  size_t sender = 0;
  std::vector<long> found;
  d.RunPaced(
      [&](Request& r) {
        const auto now = Clock::now();
        if (now >= end) return -1;
        // A message due: the senders take turns.
        if (now < stopPosting && now >= at(nextPost)) {
          const long id = long(pressed.size());
          pressed.push_back(now);
          measured.push_back(now >= measureFrom);
          for (auto& g : got) g.push_back(0);
          nextPost += 1.0 / o.rate;
          r.kind = 1;
          r.visitor = sender;
          r.text = Post(o, "/FORUM.X", "UniqueID=" + v[sender].id + "&Message=m" + std::to_string(id) +
                                           "z&PRIVATELIST=\r\n");
          sender = (sender + 1) % senders;
          return 1;
        }
        for (size_t n = 0; n < waiters; ++n) {
          const size_t k = (nextWaiter + n) % waiters;
          if (out[k] || now < due[k]) continue;
          nextWaiter = k + 1;
          out[k] = true;
          r.kind = 2;
          r.visitor = k;
          const std::string& id = v[senders + k].id;
          r.text = o.every > 0 ? Post(o, "/FORUM.X", "UniqueID=" + id + "&Message=&PRIVATELIST=\r\n")
                               : Post(o, "/palaverix/wait", "UniqueID=" + id + "&PRIVATELIST=&After=" + after[k] + "\r\n");
          return 1;
        }
        return 0;
      },
      [&](const Request& r, const Answer& a) {
        const auto now = Clock::now();
        if (r.kind == 1) {
          (a.ok && a.status == 200 ? posted : postErrors)++;
          return;
        }
        const size_t k = r.visitor;
        out[k] = false;
        due[k] = o.every > 0 ? std::max(now, due[k] + std::chrono::duration_cast<Clock::duration>(
                                                           std::chrono::duration<double>(o.every)))
                             : now;
        if (!a.ok || a.status != 200) {
          ++answerErrors;
          due[k] = now + std::chrono::milliseconds(200);
          return;
        }
        ++answers;
        const size_t last = a.body.find("DATA-LAST=\"");
        if (last != std::string::npos) after[k] = a.body.substr(last + 11, a.body.find('"', last + 11) - last - 11);
        MessagesIn(a.body, found);
        for (const long id : found) {
          if (id < 0 || size_t(id) >= pressed.size()) continue;
          unsigned char& g = got[k][size_t(id)];
          if (g) {
            ++doubled;
            continue;
          }
          g = 1;
          if (measured[size_t(id)]) arrivalMs.push_back(std::chrono::duration<double>(now - pressed[size_t(id)]).count() * 1000);
        }
      },
      2);
  size_t lost = 0, expected = 0;
  for (size_t id = 0; id < pressed.size(); ++id) {
    if (!measured[id]) continue;
    for (size_t k = 0; k < waiters; ++k) {
      ++expected;
      if (!got[k][id]) ++lost;
    }
  }
  std::sort(arrivalMs.begin(), arrivalMs.end());
  std::printf("phase=arrivals mode=%s waiters=%zu senders=%zu messages=%zu posted=%zu post_errors=%zu "
              "answers=%zu answer_errors=%zu expected=%zu arrived=%zu lost=%zu doubled=%zu p50_ms=%.1f "
              "p99_ms=%.1f max_ms=%.1f\n",
              o.every > 0 ? "listen" : "wait", waiters, senders, pressed.size(), posted, postErrors, answers,
              answerErrors, expected, arrivalMs.size(), lost, doubled, Figures::Rank(arrivalMs, 0.5),
              Figures::Rank(arrivalMs, 0.99), arrivalMs.empty() ? 0.0 : arrivalMs.back());
  std::fflush(stdout);
  // The waits still held are left to the server.
  std::_Exit(expected > 0 ? 0 : 1);
}

int main(int argc, char** argv) {
  const Options o = ParseOptions(argc, argv);
  if (o.command == "freeport") return FreePort(o);
  if (o.port <= 0) Usage("--port is needed");
  if (o.command == "login") return Login(o);
  if (o.command == "chat") return Chat(o);
  if (o.command == "fill") return Fill(o);
  if (o.command == "get") return GetLoop(o);
  if (o.command == "fetch") return Fetch(o);
  if (o.command == "arrivals") return Arrivals(o);
  Usage("unknown subcommand " + o.command);
}
