/*
 * Finds what changed in the engine's tables by comparing them with copies of what was last queued,
 * and passes the differences to the writer. Begin fills both tables and copies from the file;
 * after that, each Diff method queues its changes in pending_ and updates its copy in the same
 * step. ForumChanged only queues, and Tick does the pushing. The copies also refill the forums
 * after TablesRebuilt and supply Everything after a failed write, so a change that is queued but
 * not copied, or the reverse, would leave store and tables apart.
 */
#include "store/conversation_store.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <utility>

#include "base/datetime.h"
#include "base/secrets.h"
#include "base/text.h"
#include "core/live_settings.h"

namespace pvx {

namespace {

// Seventeen significant digits bring a double back exactly through ReadStored, and whole counts
// stay plain: 42 gives "42". DiffTotals compares these texts, so an unchanged value must give the
// same text each time.
std::string NumberText(double n) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", n);
  return text;
}

// Text that holds no number reads as 0.
double ReadStored(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// The totals the statistics count since the first start, by name.
struct Total {
  const char* name;
  double (*get)(const State&);
  void (*set)(State&, double);
};

// The lambdas capture nothing, so they convert to the plain function pointers of Total. Values
// pass through double, which is exact for whole numbers up to 2^53.
#define PVX_TOTAL(name, field, type)                               \
  Total {                                                          \
    name, [](const State& s) { return double(s.field); },          \
        [](State& s, double v) { s.field = static_cast<type>(v); } \
  }
// Each name is the key its value is stored under. With a changed name, RestoreTotals no longer
// finds the old value and the field keeps what it has at the start.
const Total kTotals[] = {
    PVX_TOTAL("connections", TotalConnections, int32_t),
    PVX_TOTAL("response_ms", TotalResponseMs, double),
    PVX_TOTAL("bytes_sent", TotalBytesSent, double),
    PVX_TOTAL("visitors", TotalVisitors, int32_t),
    PVX_TOTAL("visitor_seconds", TotalVisitorSeconds, int64_t),
    PVX_TOTAL("requests_banned", Requests.banned, int64_t),
    PVX_TOTAL("requests_page", Requests.page, int64_t),
    PVX_TOTAL("requests_script", Requests.script, int64_t),
    PVX_TOTAL("requests_login", Requests.login, int64_t),
    PVX_TOTAL("requests_change", Requests.change, int64_t),
    PVX_TOTAL("requests_forum", Requests.forum, int64_t),
    PVX_TOTAL("requests_wait", Requests.wait, int64_t),
    PVX_TOTAL("requests_other", Requests.other, int64_t),
    PVX_TOTAL("refused_too_fast", Refused.tooFast, int64_t),
    PVX_TOTAL("refused_repeats", Refused.repeats, int64_t),
    PVX_TOTAL("refused_words", Refused.words, int64_t),
    PVX_TOTAL("refused_links", Refused.links, int64_t),
    PVX_TOTAL("refused_too_long", Refused.tooLong, int64_t),
};
#undef PVX_TOTAL

// The statistics count from the first start the store remembers.
constexpr const char* kStartTotal = "start";
// Kept apart from kTotals because it is a label's text, not a number: it is stored and put back as
// it stands, even the "X" of a label not yet written.
constexpr const char* kPeakVisitorsTotal = "peak_visitors";

// Gives DiffForum something lasting to bind its reference to when a forum has no name in the list.
const std::string& Empty() {
  static const std::string empty;
  return empty;
}

// Leaves the number out: DiffForum has already matched it when it asks.
bool SameMessage(const MessageTable& m, int slot, int forum, const KeptMessage& k) {
  return m.at(kSender, slot, forum) == k.sender && m.at(kMessageText, slot, forum) == k.text &&
         m.at(kSenderId, slot, forum) == k.senderId && m.at(kRecipients, slot, forum) == k.recipients &&
         m.at(kStoredAt, slot, forum) == k.storedAt;
}

}  // namespace

// The timer is set up here but starts in Begin. It is also the connection's context object, so the
// connection ends with it.
ConversationStore::ConversationStore(State& st) : st_(st) {
  timer_.setInterval(kTickMs);
  QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { Tick(); });
}

ConversationStore::~ConversationStore() { End(); }

// The status text gathers every line, while StoreTrouble holds the latest one alone.
void ConversationStore::Tell(const std::string& line) {
  st_.DebugStatus.append(line).append(CrLf);
  st_.StoreTrouble = line;
  st_.host->Warning(line);
}

// The order matters: the tables are filled before Changes points here, so reading back is not
// reported as change, and keeping_ is set before Tick, which returns at once without it. The first
// Tick hands over what ReadBack found to be dropped.
bool ConversationStore::Begin(const std::string& path) {
  owner_.Check();
  if (keeping_ || SettingValue(st_.live, "KeepConversation=") != "1") return false;
  path_ = path;
  StoreFile file;
  std::string error;
  StoreContents contents;
  if (!file.Open(path, error) || !file.Read(contents, error)) {
    Tell(path + " cannot be used: " + error + "; the conversation is not kept");
    return false;
  }
  // DiffVisitors hashes new IDs with this same key, so the hashes read back and those written
  // later agree.
  idKey_ = contents.idKey;
  st_.UserTable.SetIdKey(idKey_);
  ReadBack(contents);
  writer_.Start(std::move(file));
  keeping_ = true;
  st_.Changes = this;
  timer_.start();
  Tick(true);
  return true;
}

// Tick needs keeping_ still set, so the flag falls last. The failure is asked for after Finish, so
// that one in the last batches is told too.
void ConversationStore::End() {
  owner_.Check();
  if (!keeping_) return;
  Tick(true);
  timer_.stop();
  writer_.Finish();
  if (std::string failed = writer_.TakeFailure(); !failed.empty()) Tell(path_ + ": not written: " + failed);
  // Another sink may have been put in place since; that one is left alone.
  if (st_.Changes == this) st_.Changes = nullptr;
  keeping_ = false;
}

// Keeps the newest messages when not all fit. With 130 kept, MaxMessages 100 and 120 slots, keep
// is 100 and first is 30, so messages[30] lands in slot 1. A negative limit counts as 0.
void ConversationStore::FillForum(int forum, const KeptForum& kept) {
  MessageTable& m = st_.ForumMessages;
  m.ClearForum(forum);
  const size_t keep = std::min(kept.messages.size(), size_t(std::max(0, std::min(st_.MaxMessages, m.Slots()))));
  const size_t first = kept.messages.size() - keep;
  for (size_t i = first; i < kept.messages.size(); ++i) {
    const KeptMessage& k = kept.messages[i];
    const int slot = int(i - first) + 1;
    m.at(kSequence, slot, forum) = std::to_string(k.number);
    m.at(kSender, slot, forum) = k.sender;
    m.at(kMessageText, slot, forum) = k.text;
    m.at(kSenderId, slot, forum) = k.senderId;
    m.at(kRecipients, slot, forum) = k.recipients;
    m.at(kStoredAt, slot, forum) = k.storedAt;
  }
  m.Count(forum) = std::to_string(keep);
  // Slot 0 holds no message: its kSequence carries the forum's `held` text, and DiffForum reads it
  // from there.
  m.at(kSequence, 0, forum) = kept.held;
}

// Uses up `contents`, whose parts are moved into the copies. Rows that no longer fit the settings
// are queued as gone, so the store drops them as well.
void ConversationStore::ReadBack(StoreContents& contents) {
  // The forums: by number, where the forum of that number still has its name.
  const int forums = int(st_.live.ForumsList.size());
  for (auto& [f, kept] : contents.forums) {
    // The range is checked before the name is looked up. A number whose name has changed is
    // refused, or old messages would show up in a different forum.
    if (f < 0 || f >= forums || f > st_.ForumMessages.Forums() || st_.live.ForumsList[size_t(f)] != kept.name) {
      pending_.push_back(StoreChange::ForumGone(f));
      continue;
    }
    FillForum(f, kept);
    // The copy takes the whole list, including what FillForum left out. DiffForum then misses
    // those in the table: with 130 kept and 100 fitting, it queues 30 removals.
    forums_[f] = std::move(kept);
    DiffForum(f);  // what did not fit goes
  }
  // The visitors: in their slotCount, awaiting their IDs.
  Visitors& table = st_.UserTable;
  const int slotCount = std::min(st_.UserSlotCount, table.Slots());
  // One entry more than there are slots, so that a slot number is its own index; entry 0 stays
  // unused.
  visitors_.assign(size_t(std::max(slotCount, 0)) + 1, std::nullopt);
  for (auto& [slot, kept] : contents.visitors) {
    // The stored list starts at field 1 of the table, hence the minus one here and below.
    const std::string forum = kept.fields.size() > size_t(kForum - 1) ? kept.fields[size_t(kForum - 1)] : "";
    const int f = ReadInt(forum);
    // "-1" marks a waiting visitor. Empty text is refused by itself, without relying on the number
    // read from it.
    const bool inForum = forum == "-1" || (!forum.empty() && f >= 0 && f < forums);
    if (slot < 1 || slot > slotCount || kept.fields.empty() || kept.fields[0].empty() || !inForum ||
        !table.at(kUniqueId, slot).empty()) {
      pending_.push_back(StoreChange::VisitorGone(slot));
      continue;
    }
    // A row with fewer fields than the table is filled up with empty ones; DiffVisitors then sees
    // the different size and writes the row again.
    for (int field = 1; field < table.Fields(); ++field) {
      table.at(field, slot) = size_t(field - 1) < kept.fields.size() ? kept.fields[size_t(field - 1)] : "";
    }
    table.PublicId(slot) = kept.publicId;
    table.SetAddress(slot, kept.address);
    table.AwaitId(slot, kept.idHash);
    if (forum == "-1") table.SetWaiting(slot, true);
    ++st_.CurrentVisitors;
    // The ID is read after AwaitId has set the slot up, so DiffVisitors finds it unchanged and
    // keeps the stored hash.
    visitors_[size_t(slot)] = Visitor{table.at(kUniqueId, slot), std::move(kept)};
  }
  RestoreTotals(contents.totals);
  // The stored texts become the copy, so the first DiffTotals queues just the totals that differ
  // from them.
  totals_ = std::move(contents.totals);
}

// A name the store lacks leaves its field as it is, so a newly added total needs no special
// handling.
void ConversationStore::RestoreTotals(const std::map<std::string, std::string>& totals) {
  for (const Total& t : kTotals) {
    if (const auto it = totals.find(t.name); it != totals.end()) t.set(st_, ReadStored(it->second));
  }
  if (const auto it = totals.find(kStartTotal); it != totals.end()) {
    st_.ServerStartTime = FromCivilSeconds(int64_t(ReadStored(it->second)));
  }
  if (const auto it = totals.find(kPeakVisitorsTotal); it != totals.end()) st_.labels.PeakVisitorCount = it->second;
}

std::map<std::string, std::string> ConversationStore::Totals() const {
  std::map<std::string, std::string> totals;
  for (const Total& t : kTotals) totals[t.name] = NumberText(t.get(st_));
  totals[kStartTotal] = std::to_string(CivilSeconds(st_.ServerStartTime));
  totals[kPeakVisitorsTotal] = st_.labels.PeakVisitorCount;
  return totals;
}

// The queued changes wait for the next Tick, which also compares the visitors and totals because
// pending_ is not empty.
void ConversationStore::ForumChanged(State&, int forum) {
  owner_.Check();
  if (keeping_) DiffForum(forum);
}

// Refills the new tables from the copies, as the old tables' contents are no longer there to read.
// DiffForum then drops what a smaller table cannot hold.
void ConversationStore::TablesRebuilt(State&) {
  owner_.Check();
  if (!keeping_) return;
  // The messages stay; every visitor was logged off.
  const int forums = int(st_.live.ForumsList.size());
  for (auto it = forums_.begin(); it != forums_.end();) {
    if (it->first < forums && it->first <= st_.ForumMessages.Forums() &&
        st_.live.ForumsList[size_t(it->first)] == it->second.name) {
      FillForum(it->first, it->second);
      DiffForum(it->first);
      ++it;
    } else {
      pending_.push_back(StoreChange::ForumGone(it->first));
      it = forums_.erase(it);
    }
  }
  visitors_.assign(size_t(std::max(0, std::min(st_.UserSlotCount, st_.UserTable.Slots()))) + 1, std::nullopt);
  // One change clears all the visitors' rows, matching the copy emptied just above.
  pending_.push_back(StoreChange::EveryVisitorGone());
  st_.UserTable.SetIdKey(idKey_);
}

// Example: the copy holds 5, 6, 7 and the table 6, 7, 8. Slot 1 matches 6 and queues 5 as gone,
// slot 2 matches 7, and slot 3 finds no 8 and queues it as new.
void ConversationStore::DiffForum(int forum) {
  const MessageTable& m = st_.ForumMessages;
  if (!m.Holds(kMessageCount, 1, forum)) return;
  // Must be asked before the next line, which creates the entry.
  const bool fresh = forums_.count(forum) == 0;
  KeptForum& kept = forums_[forum];
  std::vector<KeptMessage>& old = kept.messages;
  // Both lists are in the order of storing, and a message only ever comes
  // in as the newest: one pass over both finds what went and what came.
  next_.clear();
  puts_.clear();
  size_t from = 0;  // the first message of `old` not yet matched
  const int count = std::min(ReadInt(m.Count(forum)), m.Slots());
  for (int slot = 1; slot <= count; ++slot) {
    const int64_t number = RoundEven(ReadNumber(m.at(kSequence, slot, forum)));
    size_t at = from;
    while (at < old.size() && old[at].number != number) ++at;
    if (at < old.size() && SameMessage(m, slot, forum, old[at])) {
      for (size_t gone = from; gone < at; ++gone) pending_.push_back(StoreChange::MessageGone(forum, old[gone].number));
      next_.push_back(std::move(old[at]));
      from = at + 1;
      continue;
    }
    KeptMessage k{number,
                  m.at(kSender, slot, forum),
                  m.at(kMessageText, slot, forum),
                  m.at(kSenderId, slot, forum),
                  m.at(kRecipients, slot, forum),
                  m.at(kStoredAt, slot, forum)};
    puts_.push_back(number);
    pending_.push_back(StoreChange::Message(forum, k));
    next_.push_back(std::move(k));
  }
  for (size_t gone = from; gone < old.size(); ++gone) {
    // A number stored anew above replaces its row already.
    if (std::find(puts_.begin(), puts_.end(), old[gone].number) != puts_.end()) continue;
    pending_.push_back(StoreChange::MessageGone(forum, old[gone].number));
  }
  // The new list becomes the copy, and next_ takes over the old list's room for the next call.
  old.swap(next_);
  const std::string& name =
      size_t(forum) < st_.live.ForumsList.size() ? st_.live.ForumsList[size_t(forum)] : Empty();
  const std::string& held = m.at(kSequence, 0, forum);
  // A new entry starts with empty texts, which could equal the real ones; `fresh` makes sure its
  // forum row is queued anyway.
  if (kept.name != name || kept.held != held || fresh) {
    kept.name = name;
    kept.held = held;
    pending_.push_back(StoreChange::Forum(forum, name, held));
  }
}

// A forum past the end of the list goes; one that was renamed keeps its messages and has its row
// written again.
void ConversationStore::DiffForumNames() {
  const size_t forums = st_.live.ForumsList.size();
  for (auto it = forums_.begin(); it != forums_.end();) {
    if (size_t(it->first) >= forums) {
      pending_.push_back(StoreChange::ForumGone(it->first));
      it = forums_.erase(it);
      continue;
    }
    if (it->second.name != st_.live.ForumsList[size_t(it->first)]) {
      it->second.name = st_.live.ForumsList[size_t(it->first)];
      pending_.push_back(
          StoreChange::Forum(it->first, it->second.name, it->second.held));
    }
    ++it;
  }
}

void ConversationStore::DiffVisitors() {
  const Visitors& table = st_.UserTable;
  const int slotCount = std::min(st_.UserSlotCount, table.Slots());
  if (visitors_.size() != size_t(std::max(slotCount, 0)) + 1) visitors_.resize(size_t(std::max(slotCount, 0)) + 1);
  int last = table.LastVisitorSlot(slotCount);
  // Looks beyond the table's last visitor for slots the copy still holds. If the table ends at 6
  // and the copy at 9, slots 7 to 9 must be visited too, or their logoffs would go unnoticed.
  for (int slot = int(visitors_.size()) - 1; slot > last; --slot) {
    if (visitors_[size_t(slot)]) {
      last = slot;
      break;
    }
  }
  const int fields = table.Fields();
  for (int slot = 1; slot <= last; ++slot) {
    std::optional<Visitor>& held = visitors_[size_t(slot)];
    const std::string& id = table.at(kUniqueId, slot);
    // A slot with an ID but no user name counts as empty and is not stored.
    if (id.empty() || table.at(kUserName, slot).empty()) {
      if (held) {
        pending_.push_back(StoreChange::VisitorGone(slot));
        held.reset();
      }
      continue;
    }
    // The number of fields is compared before the loop below indexes them.
    if (held && held->id == id && held->kept.publicId == table.PublicId(slot) &&
        held->kept.address == table.Address(slot) && held->kept.fields.size() == size_t(fields - 1)) {
      bool same = true;
      for (int field = 1; field < fields && same; ++field) same = held->kept.fields[size_t(field - 1)] == table.at(field, slot);
      if (same) continue;
    }
    Visitor v;
    v.id = id;
    // An awaiting slot keeps the hash it was read back with.
    v.kept.idHash = held && held->id == id ? held->kept.idHash : KeyedHash(idKey_, id);
    v.kept.publicId = table.PublicId(slot);
    v.kept.address = table.Address(slot);
    v.kept.fields.reserve(size_t(fields - 1));
    for (int field = 1; field < fields; ++field) v.kept.fields.push_back(table.at(field, slot));
    // The row goes out whole even if one field changed, and is queued before v is moved into the
    // copy.
    pending_.push_back(StoreChange::Visitor(slot, v.kept));
    held = std::move(v);
  }
}

// Compares texts: when connections go from "41" to "42", that one total is queued.
void ConversationStore::DiffTotals() {
  std::map<std::string, std::string> now = Totals();
  for (const auto& [name, value] : now) {
    const auto it = totals_.find(name);
    if (it == totals_.end() || it->second != value) {
      pending_.push_back(StoreChange::Total(name, value));
    }
  }
  totals_ = std::move(now);
}

// Built from the copies, not the tables, as a single change with the rest in `then`; each forum
// comes before its messages.
StoreChange ConversationStore::Everything() const {
  StoreChange all;
  all.kind = StoreChange::kEverything;
  for (const auto& [f, kept] : forums_) {
    all.then.push_back(StoreChange::Forum(f, kept.name, kept.held));
    for (const KeptMessage& k : kept.messages) all.then.push_back(StoreChange::Message(f, k));
  }
  for (size_t slot = 1; slot < visitors_.size(); ++slot) {
    if (visitors_[slot]) all.then.push_back(StoreChange::Visitor(int(slot), visitors_[slot]->kept));
  }
  for (const auto& [name, value] : totals_) all.then.push_back(StoreChange::Total(name, value));
  return all;
}

void ConversationStore::Tick(bool everything) {
  owner_.Check();
  if (!keeping_) return;
  // Times are unsigned, so a difference such as now - lookedAtMs_ stays right when the clock wraps
  // past 2^32.
  const uint32_t now = st_.host->TickMs();
  // The tables change with the visitors' requests; between them only the
  // sweep, the window and the console change them: looked at every
  // kQuietMs then.
  if (everything || st_.TotalConnections != connections_ || now - lookedAtMs_ >= kQuietMs || !pending_.empty()) {
    connections_ = st_.TotalConnections;
    lookedAtMs_ = now;
    DiffForumNames();
    DiffVisitors();
    DiffTotals();
  }
  int batches = 0;
  // Each new failure puts the retry off by another kRetryMs.
  if (std::string failed = writer_.TakeFailure(&batches); !failed.empty()) {
    untold_ += batches;
    lastFailure_ = std::move(failed);
    rewrite_ = true;
    retryAtMs_ = now + kRetryMs;
  }
  // told_ lets the first failure be told at once; later ones add up in untold_ until kTellEveryMs
  // has passed.
  if (untold_ > 0 && (!told_ || now - toldAtMs_ >= kTellEveryMs)) {
    Tell(path_ + ": " + std::to_string(untold_) + " batches of changes not written, the last: " + lastFailure_ +
         "; the chat goes on from memory");
    untold_ = 0;
    told_ = true;
    toldAtMs_ = now;
  }
  if (rewrite_) {
    // What was handed over since the failure is in the copy: it goes with
    // the whole of it.
    pending_.clear();
    // The signed difference copes with a wrapped clock: with now at 2^32 - 256, retryAtMs_ becomes
    // 4744, and the result is still -5000, so it waits.
    if (int32_t(now - retryAtMs_) < 0) return;
    rewrite_ = false;
    pending_.push_back(Everything());
  }
  writer_.Push(pending_);
}

}  // namespace pvx
