// The engine's own tables: capacities, forums, visitors, prebuilt texts,
// live settings, the word list and bans. The floors above add their own
// tables by deriving from CoreState, one floor at a time:
//   CoreState (core/state.h) <- PoolState (net/pool_state.h)
//   <- StatsState (stats/stats_state.h) <- State (chat/state.h).
// One State is the whole program's memory, handed round by reference; a
// function of a floor takes that floor's type and so cannot reach the
// tables of the floors above it. A test builds a server of its own.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ban_file.h"
#include "base/language_format.h"
#include "core/host.h"
#include "core/live_settings.h"
#include "core/socket_layer.h"
#include "core/visitors.h"
#include "rules/word_list.h"

namespace pvx {

inline constexpr const char* kServerVersion = "1.8.9";
// Fields of ForumMessages (cell (kMessageCount, 1, f) holds the count of
// forum f; the other fields belong to message k at slot k).
enum MessageField : int {
  kMessageCount = 1,
  kSequence = 2,
  kSender = 3,       // as shown on the chat page
  kMessageText = 4,
  kSenderId = 5,     // UniqueID of the sender; empty for none
  kRecipients = 6,   // PrivateCodes run together; empty: everyone
  kStoredAt = 7,     // when it was stored, seconds since 1970 UTC; empty for none
};

// ForumMessages: fields 0..7 x message slots 0..slots x forums 0..forums.
// A forum's cells are made as its messages come: the table is sized for
// `slots` messages a forum, but holds only the slots up to the highest one
// written, so a long history costs memory only where it is used. A cell
// not made yet reads as empty.
class MessageTable {
 public:
  void Size(int slots, int forums);
  int Slots() const { return slots_; }    // highest message slot
  int Forums() const { return forums_; }  // highest forum index
  bool Holds(int field, int slot, int forum) const {
    return field >= 0 && field <= kStoredAt && slot >= 0 && slot <= slots_ &&
           forum >= 0 && forum <= forums_;
  }
  // Throws std::out_of_range outside the table. Makes the forum's cells
  // up to `slot`: references to its cells from before may then be stale.
  std::string& at(int field, int slot, int forum) {
    if (!Holds(field, slot, forum)) OutOfRange();
    std::vector<std::string>& cells = forumCells_[size_t(forum)];
    const size_t i = size_t(slot) * (kStoredAt + 1) + size_t(field);
    if (i >= cells.size()) Make(cells, slot);
    return cells[i];
  }
  // Makes nothing: a cell not made yet is the empty text.
  const std::string& at(int field, int slot, int forum) const {
    if (!Holds(field, slot, forum)) OutOfRange();
    const std::vector<std::string>& cells = forumCells_[size_t(forum)];
    const size_t i = size_t(slot) * (kStoredAt + 1) + size_t(field);
    return i < cells.size() ? cells[i] : Empty();
  }
  // The number of messages stored for `forum`, cell (kMessageCount, 1, forum).
  std::string& Count(int forum) { return at(kMessageCount, 1, forum); }
  const std::string& Count(int forum) const { return at(kMessageCount, 1, forum); }
  // The message slots made for `forum` (0..MadeSlots()-1).
  int MadeSlots(int forum) const;
  // Forum `forum` holds nothing, every field of every message empty, and
  // its cells are given back.
  void ClearForum(int forum);
  // Every cell of forum `from`, every field, becomes forum `to`'s; `from`
  // is then cleared.
  void MoveForum(int from, int to);

 private:
  // Grows `cells` to hold slot `slot`, by doubling, never past the table.
  void Make(std::vector<std::string>& cells, int slot) const;
  static const std::string& Empty();
  int slots_ = -1, forums_ = -1;
  std::vector<std::vector<std::string>> forumCells_;  // by forum: slot by slot, 7 fields each
};

// Fields of ForumStatus (1 and 3 carry nothing).
enum ForumStatusField : size_t {
  kParticipants = 0,
  kPeakParticipants = 2,
  kRecipientList = 4,  // the PRIVATELIST element of the chat page
};

// Fields of ForumTemplates.
enum ForumTemplateField : size_t {
  kForumHeaderAsRead = 0,  // HEADn.htm as read, before the forum's name goes in
  kForumHeader = 1,
  kForumFooter = 2,
};

// Entries of FormFieldNames.
enum FormField : size_t {
  kUniqueIdFormField = 1,
  kMessageFormField = 2,
};

struct CoreState {
  // The server of `host` and `sockets`, which must outlive it. Handed round
  // by reference, never copied.
  CoreState(Host& host, SocketLayer& sockets) : host(&host), TCPIP(&sockets) {}
  CoreState(const CoreState&) = delete;
  CoreState& operator=(const CoreState&) = delete;

  // Capacities and sizing values.
  int SocketCount = 50;
  int MaxForums = 100;
  int MaxUsersPerForum = 100;
  int UserSlotCount = 10000;
  int MaxMessages = 25;
  int IdleLimit = 120;
  int LastLoginField = 0;

  // Forum tables, 0..MaxForums.
  MessageTable ForumMessages;
  std::vector<std::array<std::string, 5>> ForumStatus;
  std::vector<std::array<std::string, 3>> ForumTemplates;
  std::vector<int> ForumMax;
  std::vector<std::string> ForumPasswords;

  // The user table, with the visitors' public identifiers and addresses.
  Visitors UserTable;
  std::vector<std::string> LoginFieldNames;
  std::vector<std::string> FormFieldNames;

  // Prebuilt texts.
  std::string ServerVersion = kServerVersion;
  std::string ResponseHeader;
  std::string GmtSuffix;
  std::string MainPageTop, MainPageBottom, LoginPage;
  // The pages' script, LIVE.JS of the template directory as it stands;
  // empty when there is none (http/get_pages.h serves it).
  std::string LiveScript;
  // NOTICE.HTM of the template directory, what the notices to visitors go
  // into (core/notice_page.h); empty when there is none.
  std::string NoticeTemplate;
  std::string ForumSelectForm;
  std::string ChatBoxInput;
  std::string UserListTable;
  std::array<std::string, kLanguageEntries + 1> LanguageText;  // 1..kLanguageEntries
  std::string WindowCaption = "Palaverix";

  // The diagnostic log (the hidden box DebugStatus).
  std::string DebugStatus;

  LiveSettings live;

  // The word list's rules (rules/word_list.h, read by core/word_list_file.h).
  WordList Words;
  // The operator's removals and bans (core/ban_file.h).
  BanList Banned;

  // A restart is under way (its listener is closed on purpose).
  bool Restarting = false;
  // The templates have been read once: a restart that cannot read them
  // keeps these.
  bool TemplatesRead = false;

  // Rises at every InitializeCore (every start and restart): code that let events run compares it
  // to know whether the tables it held were rebuilt meanwhile.
  uint64_t Generation = 0;

  // Rises at every deletion of a forum while the server runs, which moves
  // the later forums to other numbers. Once it is not 0, the pages carry it
  // beside every forum number they post (the forum choice's entry codes,
  // the chat page's switch forms), so that a page made before a deletion
  // takes nobody into another forum.
  uint64_t ForumDeletions = 0;

  // The arguments the program was started with ("Command=" in diagnostics).
  std::string CommandLine;

  // Bound at construction and never null.
  Host* const host;
  SocketLayer* const TCPIP;
};

// Lets pending events run (see Host::LetEventsRun). Returns true when the
// tables are still the ones of before (no restart rebuilt them meanwhile).
bool LetEventsRun(CoreState& st);

// Reads the numeric settings from their boxes.
void FollowMaxMessagesBox(CoreState& st);  // MaxMessages follows xMaxMessages
void FollowIdleLimitBox(CoreState& st);    // IdleLimit follows xIdleLimit

}  // namespace pvx
