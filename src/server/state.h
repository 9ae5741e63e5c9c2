// The server's state: every table, prebuilt text, counter and live setting.
// One State is the whole program's memory; each subsystem is handed a
// reference to it, so a test builds a server of its own.
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/files.h"
#include "server/host.h"
#include "server/limits.h"
#include "server/live_settings.h"
#include "server/socket_layer.h"

namespace pvx {

[[noreturn]] void OutOfRange();

inline constexpr const char* kServerVersion = "1.8.9";
inline constexpr int kLanguageEntries = 29;

// Fields of ForumMessages (cell (kMessageCount, 1, f) holds the count of
// forum f; the other fields belong to message k at slot k).
enum MessageField : int {
  kMessageCount = 1,
  kSequence = 2,
  kSender = 3,       // as shown on the chat page
  kMessageText = 4,
  kSenderId = 5,     // UniqueID of the sender; empty for none
  kRecipients = 6,   // PrivateCodes run together; empty: everyone
};

// ForumMessages: fields 0..6 x message slots 0..slots x forums 0..forums.
class MessageTable {
 public:
  void Size(int slots, int forums);
  int Slots() const { return slots_; }    // highest message slot
  int Forums() const { return forums_; }  // highest forum index
  bool Holds(int field, int slot, int forum) const {
    return field >= 0 && field <= kRecipients && slot >= 0 && slot <= slots_ &&
           forum >= 0 && forum <= forums_;
  }
  // Throws std::out_of_range outside the table.
  std::string& at(int field, int slot, int forum) {
    if (!Holds(field, slot, forum)) OutOfRange();
    return cells_[(size_t(forum) * size_t(slots_ + 1) + size_t(slot)) * (kRecipients + 1) + size_t(field)];
  }
  const std::string& at(int field, int slot, int forum) const {
    return const_cast<MessageTable*>(this)->at(field, slot, forum);
  }
  // The number of messages stored for `forum`, cell (kMessageCount, 1, forum).
  std::string& Count(int forum) { return at(kMessageCount, 1, forum); }
  const std::string& Count(int forum) const { return at(kMessageCount, 1, forum); }

 private:
  int slots_ = -1, forums_ = -1;
  std::vector<std::string> cells_;
};

// UserTable: fields 0..width-1 x slots 0..UserSlotCount.
class UserTableT {
 public:
  void Size(int fields, int slots);
  int Fields() const { return fields_; }
  int Slots() const { return slots_; }  // highest slot index
  bool Holds(int field, int slot) const {
    return field >= 0 && field < fields_ && slot >= 0 && slot <= slots_;
  }
  // Throws std::out_of_range outside the table.
  std::string& at(int field, int slot) {
    if (!Holds(field, slot)) OutOfRange();
    return cells_[size_t(field) * size_t(slots_ + 1) + size_t(slot)];
  }
  const std::string& at(int field, int slot) const {
    return const_cast<UserTableT*>(this)->at(field, slot);
  }
  // The field of every slot, side by side: slot i at [i]. Valid while the
  // table keeps its size (a restart sizes it anew).
  const std::string* Column(int field) const {
    if (field < 0 || field >= fields_) OutOfRange();
    return cells_.data() + size_t(field) * size_t(slots_ + 1);
  }
  // The visitor's public identifier, shown to others in place of the
  // UniqueID (ignore boxes, recipient list, private addressing).
  std::string& PublicId(int slot);
  const std::string& PublicId(int slot) const;
  const std::vector<std::string>& PublicIds() const { return publicIds_; }  // by slot
  // No slot above this one has held a public identifier since the table
  // was sized: a walk over the identifiers may stop there.
  int HighestPublicIdSlot() const { return publicIdsUpTo_; }
  void Free(int slot);  // empties every field of the slot
  // The address the visitor of `slot` logged in from, and how many slots
  // hold visitors from an address; Free forgets the slot's address.
  void SetAddress(int slot, const std::string& address);
  const std::string& Address(int slot) const;
  int VisitorsFrom(const std::string& address) const;

 private:
  int fields_ = 0, slots_ = -1;
  // Field by field: the scans over every slot read one or two fields, and
  // find them side by side.
  std::vector<std::string> cells_;
  std::vector<std::string> publicIds_;
  int publicIdsUpTo_ = 0;  // every writable access counts
  std::vector<std::string> addresses_;                 // by slot
  std::unordered_map<std::string, int> perAddress_;  // slots by address
};

// Fields of UserTable.
enum UserField : int {
  kUniqueId = 0,
  kUserName = 1,
  kLastRequest = 2,
  kLoginTime = 3,
  kBrowser = 4,
  kForum = 5,
  kLastSeen = 6,  // optional login field j lives in 6 + j
};

// The UserTable column of optional login field j (1..LastLoginField).
constexpr int LoginFieldColumn(int j) { return kLastSeen + j; }

// The length of a UniqueID, and of the identifier part of the codes built
// from it.
inline constexpr size_t kUniqueIdLength = 8;

// Fields of ForumStatus (1 and 3 carry nothing).
enum ForumStatusField : size_t {
  kParticipants = 0,
  kPeakParticipants = 2,
  kRecipientList = 4,  // the PRIVATELIST element of the chat page
};

// Fields of ForumTemplates (0 carries nothing).
enum ForumTemplateField : size_t {
  kForumHeader = 1,
  kForumFooter = 2,
};

// Entries of FormFieldNames.
enum FormField : size_t {
  kUniqueIdFormField = 1,
  kMessageFormField = 2,
};

// Entries of LanguageText, after their keys in the language file.
enum LanguageEntry : size_t {
  kLangPressChat = 1,
  kLangMessage = 2,
  kLangChatButton = 3,
  kLangListenButton = 4,
  kLangNoNewMessages = 5,
  kLangHasTimedOut = 6,
  kLangIdleLength = 7,
  kLangSeconds = 8,
  kLangSexAge = 9,
  kLangIdle = 10,
  kLangWelcome = 11,
  kLangNameRequired = 12,
  kLangGender = 13,
  kLangMale = 14,
  kLangFemale = 15,
  kLangNoGender = 16,
  kLangAge = 17,
  kLangChooseForumButton = 18,
  kLangTimedOut1 = 19,
  kLangTimedOut2 = 20,
  kLangTimedOut3 = 21,
  kLangUserNameMust = 22,
  kLangHasEntered = 23,
  kLangEnterForumButton = 24,
  kLangForumName = 25,
  kLangUserCount = 26,
  kLangMaxUsers = 27,
  kLangIgnore = 28,
  kLangPrivate = 29,
};

struct State {
  // The server of `host` and `sockets`, which must outlive it. One State is
  // the program's memory: it is handed round by reference, never copied.
  State(Host& host, SocketLayer& sockets) : host(&host), TCPIP(&sockets) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Capacities and sizing values.
  int SocketCount = 50;
  int MaxForums = 100;
  int MaxUsersPerForum = 100;
  int UserSlotCount = 10000;
  int MaxMessages = 25;
  int IdleLimit = 120;
  int LastLoginField = 0;

  // Per-socket tables, 0..SocketCount (0 is the listener).
  std::vector<std::string> SocketBuffer;
  std::vector<uint32_t> SocketStartTime;
  std::vector<bool> SocketDispatched;  // the request went to its handler
  // What the protocol on top of the pool keeps for the connection while
  // its request arrives; empty when a connection begins and when it ends.
  std::vector<std::any> SocketContext;
  // Handlers still running for the socket (they may be paused where events
  // run); a socket is not given to a new connection until they are done.
  std::vector<int> SocketHandlers;

  // Forum tables, 0..MaxForums.
  MessageTable ForumMessages;
  std::vector<std::array<std::string, 5>> ForumStatus;
  std::vector<std::array<std::string, 3>> ForumTemplates;
  std::vector<int> ForumMax;
  std::vector<std::string> ForumPasswords;

  UserTableT UserTable;
  // By user slot: how the participants table last showed the visitor held
  // there, worked out again only when his public identifier or his name
  // differs. Short plain names, the most, need nothing but the name here.
  struct ShownParticipant {
    std::string publicId;
    std::string name;    // as stored
    bool named = false;  // the forms below are made for `name`
    bool plain = false;  // both forms are the name itself
    std::string shown;   // as the recipient list shows it, unless plain
    std::string cell;    // as the participant's cell shows it, unless plain
  };
  std::vector<ShownParticipant> ShownParticipants;
  // The slot each UniqueID was last found in, tried before the walk over
  // every slot (checked against the table each time).
  std::unordered_map<std::string, int> VisitorSlots;
  std::vector<std::string> LoginFieldNames;
  std::vector<std::string> FormFieldNames;

  // Prebuilt texts.
  std::string ServerVersion = kServerVersion;
  std::string ResponseHeader;
  std::string GmtSuffix;
  std::string MainPageTop, MainPageBottom, LoginPage;
  std::string ForumSelectForm;
  std::string ChatBoxInput;
  std::string UserListTable;
  std::array<std::string, kLanguageEntries + 1> LanguageText;  // 1..29
  std::string WindowCaption = "Palaverix";

  // Counters and times.
  int32_t TotalConnections = 0;
  int32_t IntervalConnections = 0;
  double TotalResponseMs = 0;
  double TotalBytesSent = 0;
  int64_t IntervalBytesSent = 0;
  int32_t TotalVisitors = 0;
  int64_t TotalVisitorSeconds = 0;
  int32_t CurrentVisitors = 0;
  DateTime ServerStartTime;
  DateTime IntervalStart;

  // The diagnostic log (the hidden box DebugStatus).
  std::string DebugStatus;

  LiveSettings live;
  StatisticsLabels labels;

  // Connection requests waiting for a free serving socket, or for their
  // address to hold fewer sockets; `peer` is the request's peer address.
  struct WaitingRequest {
    intptr_t id;
    std::string peer;
  };
  std::deque<WaitingRequest> WaitingRequests;
  // By serving socket: the peer address of its connection, empty when
  // none is open.
  std::vector<std::string> SocketPeer;
  // By serving socket: the visitor address of the request last dispatched
  // on it, taken before its handler lets events run (the connection may
  // be gone by the time the handler asks).
  std::vector<std::string> RequestAddress;

  // Requests with UniqueIDs that no visitor holds, by visitor address.
  UnknownIdCounts UnknownIds;

  // A restart is under way (its listener is closed on purpose).
  bool Restarting = false;

  // Rises at every InitializeServer: code that let events run compares it
  // to know whether the tables it held were rebuilt meanwhile.
  uint64_t Generation = 0;

  // The arguments the program was started with ("Command=" in diagnostics).
  std::string CommandLine;

  // The transaction log and the visitor log, kept open between lines.
  AppendFile TransactionLog, VisitorLog;

  // Bound at construction and never null.
  Host* const host;
  SocketLayer* const TCPIP;
};

// Lets pending events run (see Host::LetEventsRun). Returns true when the
// tables are still the ones of before (no restart rebuilt them meanwhile).
bool LetEventsRun(State& st);

// Reads the numeric settings from their boxes.
void FollowMaxMessagesBox(State& st);  // MaxMessages follows xMaxMessages
void FollowIdleLimitBox(State& st);    // IdleLimit follows xIdleLimit

}  // namespace pvx
