// The store on disk, Palaverix.DB: an SQLite database in the working
// directory, in WAL mode, readable and writable by the service's user
// alone (mode 0600). It keeps the forums' messages, the visitors logged in
// (a keyed hash of each UniqueID, never the ID), and the totals the
// statistics count. StoreFile is the file itself: opening it (made and
// migrated to the schema this program writes), reading it back whole, and
// applying a batch of changes in one transaction. It knows no thread and
// no table of the engine: the engine's side (store/conversation_store.h)
// hands it value copies through the writer's thread (store/store_writer.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace pvx {

inline constexpr const char* kStoreFileName = "Palaverix.DB";

// The schema this program writes (PRAGMA user_version). A file of a lower
// version is brought up to it at opening, one step a version; one of a
// higher version is refused and left as it is.
inline constexpr int kStoreSchemaVersion = 1;

// One stored message of a forum, as the message table holds it.
struct KeptMessage {
  int64_t number = 0;  // kSequence
  std::string sender, text, senderId, recipients, storedAt;
  bool operator==(const KeptMessage&) const = default;
};

// One visitor logged in: his slot, the keyed hash of his UniqueID and the
// other fields of his slot (kUserName onwards, login fields included).
struct KeptVisitor {
  std::string idHash, publicId, address;
  std::vector<std::string> fields;  // field 1.. of the user table, [0] kUserName
  bool operator==(const KeptVisitor&) const = default;
};

struct KeptForum {
  std::string name;
  std::string held;  // slot 0's kSequence: the number a deleted newest message left
  std::vector<KeptMessage> messages;  // oldest first
};

// What a store holds, read back whole.
struct StoreContents {
  std::string idKey;  // the key of the visitors' ID hashes
  std::map<int, KeptForum> forums;      // by forum index
  std::map<int, KeptVisitor> visitors;  // by user slot
  std::map<std::string, std::string> totals;
};

// One change to the store, a value that owns everything it carries.
struct StoreChange {
  enum Kind {
    kMessage,          // forum, message: stored (or stored anew)
    kMessageGone,      // forum, message.number
    kForum,            // forum, name, held
    kForumGone,        // forum: the forum and every message of it
    kVisitor,          // slot, visitor
    kVisitorGone,      // slot
    kEveryVisitorGone,
    kTotal,            // name, value
    kEverything,       // all the store holds goes, `then` is written instead
  };
  Kind kind = kMessage;
  int forum = 0, slot = 0;
  KeptMessage message;
  KeptVisitor visitor;
  std::string name, value;  // kForum: name and held; kTotal: name and value
  std::vector<StoreChange> then;

  static StoreChange Message(int forum, KeptMessage m);
  static StoreChange MessageGone(int forum, int64_t number);
  static StoreChange Forum(int forum, std::string name, std::string held);
  static StoreChange ForumGone(int forum);
  static StoreChange Visitor(int slot, KeptVisitor v);
  static StoreChange VisitorGone(int slot);
  static StoreChange EveryVisitorGone();
  static StoreChange Total(std::string name, std::string value);
};

class StoreFile {
 public:
  StoreFile() = default;
  ~StoreFile();
  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;
  StoreFile(StoreFile&& other) noexcept { *this = std::move(other); }
  // Moved before any batch is applied: the prepared statements stay.
  StoreFile& operator=(StoreFile&& other) noexcept;

  // Opens `path`, making it (mode 0600) when it is not there, with a key
  // for the ID hashes of its own, and migrating it to kStoreSchemaVersion.
  // False, with the cause in `error`, when it cannot be opened or written,
  // is of a newer schema or is no database: then the store is closed.
  bool Open(const std::string& path, std::string& error);
  bool IsOpen() const { return db_ != nullptr; }
  void Close();

  // Everything the store holds; false with `error` when it cannot be read.
  bool Read(StoreContents& contents, std::string& error);

  // Applies `changes` in one transaction: all or, on failure, nothing.
  bool Apply(const std::vector<StoreChange>& changes, std::string& error);

 private:
  bool Exec(const char* sql, std::string& error);
  bool ApplyOne(const StoreChange& c, std::string& error);
  std::string Cause() const;

  // The statements of ApplyOne, prepared once (by their text's address).
  sqlite3_stmt* Prepared(const char* sql);

  sqlite3* db_ = nullptr;
  int64_t order_ = 0;
  std::map<const char*, sqlite3_stmt*> prepared_;  // the last message's place in the order of storing
};

// A visitor's fields as one text, and back (lengths before each field, so
// that any byte may stand in a field).
std::string JoinFields(const std::vector<std::string>& fields);
bool SplitFields(const std::string& text, std::vector<std::string>& fields);

}  // namespace pvx
