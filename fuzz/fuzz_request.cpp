// Fuzz target: requests arriving on the serving sockets of a test server,
// in pieces, through reception, dispatch and the handlers, with other
// events (more data, peer closes, send completions, the clock, the sweep,
// a restart) run at the points where the server lets events run.
//
// Every input starts from a server made afresh for it (three forums, eight
// user slots, four serving sockets, five messages per forum) that holds
// three visitors: Alice in "Main Forum", Bob on the forum-choice page and
// Carol in "Second Forum"; "Locked Forum" has the password "secret".
// Crafted requests carry their UniqueIDs ($A, $B, $C) and public
// identifiers ($a, $b) so that the chat paths are reached.
//
// Input layout:
//   byte 0  FilterAllHTML (bits 0-1, mod 3), NoFilterIMG, NoFilterFONT,
//           ShowHostName, ShowAllMessages, VirtualPrivateRooms, UseChatBox
//   byte 1  LogOption (bits 0-1, mod 3), IdleLimit (bits 2-4), forum 0
//           capacity 1 (bit 5), MaxMessages 1 (bit 6), SHUTDOWN (bit 7)
//   then operations, each an op byte and its arguments; op bit 7 set: the
//   operation runs at the next point where events run, not now.
//     kind (bits 0-2), socket (bits 3-4: serving socket 1..4), param (5-6)
//     0 raw data:   length byte n, n bytes ($A, $B, $C, $a, $b, $F
//                   replaced), delivered as one arrival
//     1 crafted:    template byte, payload length byte n and n bytes ($M),
//                   piece count byte k and k piece sizes
//     2 peer close  3 send complete  4 clock forward (param picks seconds)
//     5 sweep       6 new connection (param 3: every free user slot
//     taken)        7 param 0-1 deferred work, 2-3 restart (twice at most)
//
// Checked after every input: no socket still counts a running handler, no
// connection got more than one response, every user slot in use holds an
// 8-character UniqueID, and the diagnostic log holds no block from a
// procedure that no request can make fail.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "chat/sweep.h"
#include "net/pool.h"
#include "net/send_complete.h"
#include "chat/start_up.h"
#include "core/settings_file.h"
#include "support/fakes.h"
#include "input_reader.h"
#include "work_dir.h"

namespace {

using pvx::State;
using pvx::test::TestServer;

constexpr int kSockets = 4;  // the serving sockets, all of which the input talks on
constexpr int kUserSlots = 8;
constexpr int kMaxOps = 96;
constexpr int kMaxDepth = 4;  // nesting of operations run at yields

[[noreturn]] void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz_request: %s\n", what);
  if (!detail.empty()) {
    std::fprintf(stderr, "  detail: ");
    for (unsigned char c : detail) {
      if (c == '\r') std::fputs("\\r", stderr);
      else if (c == '\n') std::fputs("\\n\n          ", stderr);
      else if (c >= 32 && c < 127) std::fputc(c, stderr);
      else std::fprintf(stderr, "\\x%02X", c);
    }
    std::fputc('\n', stderr);
  }
  std::abort();
}

using fuzz::InWorkDir;


// ---- Requests as Chromium sends them -----------------------------------------

const char* const kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";

std::string BrowserPost(const std::string& path, const std::string& body,
                        const std::string& lengthText) {
  return "POST " + path + " HTTP/1.1\r\n"
         "Host: 127.0.0.1:8001\r\n"
         "Connection: keep-alive\r\n"
         "Content-Length: " + lengthText + "\r\n"
         "Cache-Control: max-age=0\r\n"
         "Upgrade-Insecure-Requests: 1\r\n"
         "Origin: http://127.0.0.1:8001\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n"
         "User-Agent: " + std::string(kUserAgent) + "\r\n"
         "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
         "Referer: http://127.0.0.1:8001/palaverix/\r\n"
         "Accept-Encoding: gzip, deflate, br\r\n"
         "Accept-Language: en-US,en;q=0.9\r\n\r\n" + body;
}

std::string BrowserGet(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\n"
         "Host: 127.0.0.1:8001\r\n"
         "Connection: keep-alive\r\n"
         "Upgrade-Insecure-Requests: 1\r\n"
         "User-Agent: " + std::string(kUserAgent) + "\r\n"
         "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
         "Accept-Encoding: gzip, deflate, br\r\n"
         "Accept-Language: en-US,en;q=0.9\r\n\r\n";
}

struct Template {
  const char* method;  // "POST" or "GET"
  const char* path;
  const char* body;
};

// $A $B $C: UniqueIDs of Alice, Bob and Carol; $a $b: public identifiers
// of Alice and Bob; $M: the payload of the input; $F: the param digit.
constexpr Template kTemplates[] = {
    {"POST", "/USERLOGIN.X", "UserName=$M"},
    {"POST", "/Forum.X", "Message=X000$F&UniqueID=$B&ForumPassword=$M"},
    {"POST", "/Forum.X", "UniqueID=$A&Message=$M&PRIVATELIST="},
    {"POST", "/Forum.X", "UniqueID=$A&Message=$M&PRIVATELIST=Q$b&XX$b=YES"},
    {"POST", "/SwitchForum.X", "UniqueID=$A&NewForum=$M"},
    {"POST", "/SwitchForum.X", "UniqueID=$A&NewForum=LOGOUT"},
    {"POST", "/SwitchForum.X", "UniqueID=$C&NewForum=$F"},
    {"POST", "/Forum.X", "UniqueID=$B&Message=$M"},
    {"POST", "/Forum.X", "UniqueID=$C&Message=$M&PRIVATELIST=Q$a"},
    {"POST", "/Forum.X", "$M"},
    {"POST", "/SwitchForum.X", "$M"},
    {"POST", "/USERLOGIN.X", "$M"},
    {"POST", "$M", "UniqueID=$A&Message=hello"},
    {"GET", "/palaverix/", ""},
    {"GET", "/stats/", ""},
    {"GET", "$M", ""},
};
constexpr size_t kTemplateCount = sizeof kTemplates / sizeof kTemplates[0];

// ---- The server every input starts from -----------------------------------------

// The identifiers of the three visitors of an input's server.
struct Visitors {
  std::string alice, bob, carol, alicePublic, bobPublic;
};
Visitors visitors;  // of the input under way

// Delivers a whole request on socket `i` and completes its send.
void Deliver(TestServer& ts, int i, const std::string& request) {
  ts.Connect(i);
  ts.sockets.elements.at(size_t(i)).incoming = request;
  pvx::OnDataArrival(ts.st, i, ts.http);
  if (ts.sockets.elements.at(size_t(i)).state == pvx::kConnected) pvx::OnSendComplete(ts.st, i);
  ts.host.RunDeferred();
}

std::string Login(TestServer& ts, int i, const std::string& name) {
  const std::string body = "UserName=" + name;
  Deliver(ts, i, BrowserPost("/USERLOGIN.X", body, std::to_string(body.size())));
  for (int slot = 1; slot <= ts.st.UserSlotCount; ++slot) {
    if (ts.st.UserTable.at(pvx::kUserName, slot) == name) return ts.st.UserTable.at(pvx::kUniqueId, slot);
  }
  Fail("baseline login failed", name);
}

int SlotOf(const State& st, const std::string& id) {
  for (int slot = 1; slot <= st.UserSlotCount; ++slot)
    if (st.UserTable.at(pvx::kUniqueId, slot) == id) return slot;
  return 0;
}

void Enter(TestServer& ts, int i, const std::string& id, int forum, const std::string& password = {}) {
  std::string body = "Message=X000" + std::to_string(forum) + "&UniqueID=" + id;
  if (!password.empty()) body += "&ForumPassword=" + password;
  Deliver(ts, i, BrowserPost("/Forum.X", body, std::to_string(body.size())));
}

// The server an input starts from. It is made anew for every input, which
// is the one reset that cannot miss a table, nor a cache, a counter or a
// setting some input changed; small tables make that cheap, and keep the
// full house in reach.
std::unique_ptr<TestServer> MakeServer(Visitors& v) {
  auto server = std::make_unique<TestServer>(
      TestServer::Capacities{.sockets = kSockets, .forums = 2, .usersPerForum = 4, .messages = 5});
  TestServer& ts = *server;
  ts.st.live.ForumsList = {"Main Forum", "Second Forum", "Locked Forum"};
  ts.st.ForumPasswords.at(2) = "secret";
  pvx::InitializeServer(ts.st);  // with the forums in the forum-choice form
  if (ts.st.UserSlotCount != kUserSlots) Fail("baseline: the user table is not 8 slots");
  // Alice enters before the others log in: logins that have entered no
  // forum hold a quarter of the table at most, two of these eight slots.
  v.alice = Login(ts, 1, "Alice");
  Enter(ts, 1, v.alice, 0);
  v.bob = Login(ts, 2, "Bob");
  v.carol = Login(ts, 3, "Carol");
  Enter(ts, 3, v.carol, 1);
  const std::string hello = "UniqueID=" + v.alice + "&Message=hello+all";
  Deliver(ts, 1, BrowserPost("/Forum.X", hello, std::to_string(hello.size())));
  pvx::IndexCountTimer(ts.st);
  ts.host.RunDeferred();
  v.alicePublic = ts.st.UserTable.PublicId(SlotOf(ts.st, v.alice));
  v.bobPublic = ts.st.UserTable.PublicId(SlotOf(ts.st, v.bob));
  if (ts.st.UserTable.at(pvx::kForum, SlotOf(ts.st, v.alice)) != "0") Fail("baseline: Alice did not enter");
  for (int i = 1; i <= kSockets; ++i)
    if (ts.sockets.State(i) != pvx::kClosed) Fail("baseline: socket left open");
  ts.host.notices.clear();
  ts.host.lights.clear();
  return server;
}

// ---- One input -------------------------------------------------------------

using fuzz::Reader;

struct Op {
  uint8_t kind = 0, param = 0;
  int socket = 1;
  std::string data;                 // raw data, or the whole crafted request
  std::vector<size_t> pieces;       // sizes the crafted request arrives in
};

std::string Substitute(const std::string& text, const std::string& payload, int param) {
  const Visitors& b = visitors;
  std::string out;
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] != '$' || k + 1 >= text.size()) {
      out += text[k];
      continue;
    }
    switch (text[++k]) {
      case 'A': out += b.alice; break;
      case 'B': out += b.bob; break;
      case 'C': out += b.carol; break;
      case 'a': out += b.alicePublic; break;
      case 'b': out += b.bobPublic; break;
      case 'M': out += payload; break;
      case 'F': out += char('0' + param); break;
      default: out += '$'; out += text[k]; break;
    }
  }
  return out;
}

Op ReadOp(Reader& r, bool& atYield) {
  const uint8_t code = r.Byte();
  Op op;
  op.kind = code & 7;
  op.socket = 1 + ((code >> 3) & 3);
  op.param = (code >> 5) & 3;
  atYield = (code & 0x80) != 0;
  if (op.kind == 0) {
    op.data = Substitute(r.Bytes(r.Byte()), {}, op.param);
  } else if (op.kind == 1) {
    const Template& t = kTemplates[r.Byte() % kTemplateCount];
    const std::string payload = r.Bytes(r.Byte());
    const size_t count = r.Byte() % 8;
    for (size_t k = 0; k < count; ++k) op.pieces.push_back(size_t(r.Byte()) + 1);
    const std::string path = Substitute(t.path, payload, op.param);
    if (std::string_view(t.method) == "GET") {
      op.data = BrowserGet(path);
    } else {
      const std::string body = Substitute(t.body, payload, op.param);
      // The param also makes the announced length wrong now and then.
      std::string length = std::to_string(body.size());
      if (op.param == 3) length = std::to_string(body.size() + 1);
      op.data = BrowserPost(path, body, length);
    }
  }
  return op;
}

struct Run {
  std::unique_ptr<TestServer> server;
  TestServer* ts = nullptr;
  std::deque<Op> atYield;
  int depth = 0;
  int sendsAtConnect[kSockets + 1] = {};
  size_t debugSeen = 0;
  int restarts = 0;
};
Run run;

void CheckDiagnostics() {
  const std::string& d = run.ts->st.DebugStatus;
  if (d.size() < run.debugSeen) run.debugSeen = 0;  // the sweep emptied it
  // Procedures that no request can make fail: a block from one of them is
  // a fault of the server, not of the input. (Dispatch, the GET pages, the
  // handlers and the filter fail on malformed requests by design.)
  static const char* const kNever[] = {
      "Error in KillConnection!", "Error in ClearSockets!", "Error in SendTheData!",
      "Error in TCPIPSendComplete-", "Error in CreateForumUsersList!", "Error in IndexCountTimer-",
      "Error in AddForumMessage!", "Error in FindPrivateCodes!", "Error in AssembleMessageWindow",
      "Error in Assmblefullpage", "Error in ProcessLog",
  };
  const std::string_view fresh = std::string_view(d).substr(run.debugSeen);
  run.debugSeen = d.size();
  // Two blocks quote the request itself (the filter's "TempString=", the
  // method after dispatch's "Command="), so the input can write any heading
  // into them: with one of those in the new text, nothing is concluded.
  if (fresh.find("TempString=") != std::string_view::npos ||
      fresh.find("Error in Process Request!") != std::string_view::npos) {
    return;
  }
  for (const char* heading : kNever)
    if (fresh.find(heading) != std::string_view::npos) Fail("diagnostic block from a sound procedure", fresh);
}

void CheckConnection(int i) {
  const int sends = run.ts->sockets.elements.at(size_t(i)).sends - run.sendsAtConnect[i];
  if (sends > 1) Fail("a connection was sent more than one response", run.ts->sockets.elements.at(size_t(i)).sent);
}

bool CanConnect(int i) {
  State& st = run.ts->st;
  return run.ts->sockets.State(i) == pvx::kClosed &&
         (size_t(i) >= st.SocketHandlers.size() || st.SocketHandlers[size_t(i)] == 0);
}

void Connect(int i) {
  CheckConnection(i);
  run.ts->Connect(i);
  run.sendsAtConnect[i] = run.ts->sockets.elements.at(size_t(i)).sends;
}

void Arrive(int i, const std::string& data) {
  TestServer& ts = *run.ts;
  if (ts.sockets.State(i) != pvx::kConnected) {
    if (!CanConnect(i)) return;
    Connect(i);
  }
  ts.sockets.elements.at(size_t(i)).incoming += data;
  pvx::OnDataArrival(ts.st, i, ts.http);
}

// FUZZ_TRACE=1 prints every operation as it runs, to read a finding.
bool Tracing() {
  static const bool on = std::getenv("FUZZ_TRACE") != nullptr;
  return on;
}

void Trace(const Op& op) {
  static const char* const kNames[] = {"data", "crafted", "peer-close", "send-complete",
                                       "clock", "sweep", "connect", "deferred/restart"};
  std::fprintf(stderr, "%*s[%s] socket %d param %d", run.depth * 2, "", kNames[op.kind], op.socket,
               op.param);
  if (!op.data.empty()) {
    std::fprintf(stderr, " data=");
    for (unsigned char c : op.data) {
      if (c == '\r') std::fputs("\\r", stderr);
      else if (c == '\n') std::fputs("\\n", stderr);
      else if (c >= 32 && c < 127) std::fputc(c, stderr);
      else std::fprintf(stderr, "\\x%02X", c);
    }
  }
  if (!op.pieces.empty()) {
    std::fprintf(stderr, " pieces=");
    for (size_t p : op.pieces) std::fprintf(stderr, "%zu ", p);
  }
  std::fputc('\n', stderr);
}

// Fills every free user slot with a visitor on the forum-choice page, as
// that many logins would (written directly: logins through the handler
// would cost more than the rest of an input), so that the next login meets
// the full house.
void FillUserTable() {
  State& st = run.ts->st;
  const std::string now = st.UserTable.at(pvx::kLastRequest, SlotOf(st, visitors.alice));
  for (int slot = 1; slot <= st.UserSlotCount; ++slot) {
    if (!st.UserTable.at(pvx::kUniqueId, slot).empty()) continue;
    std::string code;
    for (int n = slot, k = 0; k < 6; ++k, n /= 26) code += char('a' + n % 26);
    st.UserTable.at(pvx::kUniqueId, slot) = "Fz" + code;
    st.UserTable.PublicId(slot) = "Pz" + code;
    st.UserTable.at(pvx::kUserName, slot) = "Visitor " + std::to_string(slot);
    st.UserTable.at(pvx::kLastRequest, slot) = now;
    st.UserTable.at(pvx::kLoginTime, slot) = now;
    st.UserTable.at(pvx::kBrowser, slot) = kUserAgent;
    st.UserTable.at(pvx::kForum, slot) = "-1";
    st.UserTable.at(pvx::kLastSeen, slot) = "0";
    for (int f = pvx::kLastSeen + 1; f < st.UserTable.Fields(); ++f) st.UserTable.at(f, slot) = "??";
    ++st.TotalVisitors;
    ++st.CurrentVisitors;
  }
}

void Execute(const Op& op) {
  TestServer& ts = *run.ts;
  State& st = ts.st;
  const int i = op.socket;
  if (Tracing()) Trace(op);
  switch (op.kind) {
    case 0:
      Arrive(i, op.data);
      break;
    case 1: {
      size_t at = 0;
      for (size_t piece : op.pieces) {
        if (at >= op.data.size()) break;
        Arrive(i, op.data.substr(at, piece));
        at += piece;
      }
      if (at < op.data.size()) Arrive(i, op.data.substr(at));
      break;
    }
    case 2:
      if (ts.sockets.State(i) == pvx::kConnected) pvx::OnPeerClose(st, i);
      break;
    case 3:
      if (ts.sockets.State(i) == pvx::kConnected &&
          ts.sockets.elements.at(size_t(i)).sends > run.sendsAtConnect[i]) {
        pvx::OnSendComplete(st, i);
      }
      break;
    case 4: {
      static constexpr int kSeconds[] = {1, 6, 31, 125};
      ts.host.Advance(kSeconds[op.param]);
      break;
    }
    case 5:
      pvx::IndexCountTimer(st);
      break;
    case 6:
      if (op.param == 3) {
        FillUserTable();
      } else if (CanConnect(i)) {
        Connect(i);
      }
      break;
    case 7:
      if (op.param < 2) {
        ts.host.RunDeferred();
      } else if (run.restarts++ < 2) {  // dear: it rebuilds every table
        pvx::RestartServer(st);
      }
      break;
  }
  if (Tracing()) {
    const auto& e = ts.sockets.elements.at(size_t(i));
    const size_t last = e.sent.rfind("HTTP/1.0 200 OK");
    const size_t blank = last == std::string::npos ? last : e.sent.find("\r\n\r\n", last);
    const std::string page = blank == std::string::npos ? std::string() : e.sent.substr(blank + 4);
    std::fprintf(stderr, "%*s  -> socket %d state %d, %d responses, last page (%zu bytes): %.200s\n",
                 run.depth * 2, "", i, e.state, e.sends, page.size(), page.c_str());
  }
  CheckDiagnostics();
}

void AtLetEventsRun() {
  if (run.atYield.empty() || run.depth >= kMaxDepth) return;
  const Op op = std::move(run.atYield.front());
  run.atYield.pop_front();
  ++run.depth;
  Execute(op);
  --run.depth;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Log files land in the working directory: give the target its own.
  fuzz::MakeWorkDir("request");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InWorkDir inWorkDir;
  run = Run{};
  run.server = MakeServer(visitors);
  run.ts = run.server.get();
  TestServer& ts = *run.ts;
  for (int i = 1; i <= kSockets; ++i) run.sendsAtConnect[i] = ts.sockets.elements.at(size_t(i)).sends;

  Reader r(data, size);
  State& st = ts.st;
  const uint8_t a = r.Byte(), b = r.Byte();
  st.live.FilterAllHTML = pvx::CheckState((a & 3) % 3);
  st.live.NoFilterIMG = pvx::CheckState((a >> 2) & 1);
  st.live.NoFilterFONT = pvx::CheckState((a >> 3) & 1);
  st.live.ShowHostName = pvx::CheckState((a >> 4) & 1);
  st.live.ShowAllMessages = pvx::CheckState((a >> 5) & 1);
  st.live.VirtualPrivateRooms = pvx::CheckState((a >> 6) & 1);
  st.live.UseChatBox = pvx::CheckState((a >> 7) & 1);
  pvx::BuildChatBoxInput(st);
  st.live.LogOption = pvx::LogChoice((b & 3) % 3);
  static constexpr int kIdle[] = {120, 0, 1, 5, 30, -1, 32767, 2};
  st.IdleLimit = kIdle[(b >> 2) & 7];
  st.live.xIdleLimit = std::to_string(st.IdleLimit);
  if (b & 0x20) st.ForumMax.at(0) = 1;
  if (b & 0x40) {
    // Below the history already stored: it shifts at every message.
    st.MaxMessages = 1;
    st.live.xMaxMessages = "1";
  }
  st.live.SHUTDOWN = (b & 0x80) != 0;

  ts.host.onLetEventsRun = AtLetEventsRun;
  for (int n = 0; n < kMaxOps && !r.empty(); ++n) {
    bool later = false;
    Op op = ReadOp(r, later);
    if (later) run.atYield.push_back(std::move(op));
    else Execute(op);
  }
  while (!run.atYield.empty()) {
    Op op = std::move(run.atYield.front());
    run.atYield.pop_front();
    Execute(op);
  }
  ts.host.onLetEventsRun = nullptr;
  ts.host.RunDeferred();
  CheckDiagnostics();

  for (int i = 1; i <= kSockets; ++i) CheckConnection(i);
  for (size_t i = 0; i < st.SocketHandlers.size(); ++i)
    if (st.SocketHandlers[i] != 0) Fail("a socket still counts a running handler");
  for (int slot = 1; slot <= st.UserTable.Slots(); ++slot) {
    const std::string& id = st.UserTable.at(pvx::kUniqueId, slot);
    if (!id.empty() && id.size() != 8) Fail("a user slot holds a UniqueID that is not 8 characters", id);
  }
  // Log files would grow from input to input.
  ::unlink("PalaverixFull.LOG");
  ::unlink("PalaverixUsers.LOG");
  // Everything the input allocated is freed before it ends, so that
  // libFuzzer's leak check sees what the engine leaked, and only that.
  run = Run{};
  return 0;
}
