/*
 * Keeps the store in one SQLite connection. Open makes or checks the file, migrates it, sees that
 * it holds an ID key and reads the highest message order; Read then copies the tables into a
 * StoreContents. Changes come as StoreChange values, which Apply runs through ApplyOne inside one
 * transaction, taking the whole batch back on a failure. ApplyOne's parameterized SQL is prepared
 * once and kept in prepared_, while Open and Read use statements that last for a scope. db_,
 * prepared_ and order_ belong together and move together.
 */
#include "store/store_file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/secrets.h"

namespace pvx {

namespace {

// Step n brings a store of version n-1 to version n.
constexpr const char* kMigrations[] = {
    // 1: the first schema.
    "CREATE TABLE meta(name TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE forums(forum INTEGER PRIMARY KEY, name TEXT NOT NULL, held TEXT NOT NULL);"
    "CREATE TABLE messages(forum INTEGER NOT NULL, number INTEGER NOT NULL, ord INTEGER NOT NULL,"
    " sender TEXT NOT NULL, text TEXT NOT NULL, sender_id TEXT NOT NULL, recipients TEXT NOT NULL,"
    " stored_at TEXT NOT NULL, PRIMARY KEY(forum, number));"
    "CREATE TABLE visitors(slot INTEGER PRIMARY KEY, id_hash TEXT NOT NULL, public_id TEXT NOT NULL,"
    " address TEXT NOT NULL, fields BLOB NOT NULL);"
    "CREATE TABLE totals(name TEXT PRIMARY KEY, value TEXT NOT NULL);",
};
static_assert(std::size(kMigrations) == kStoreSchemaVersion, "one migration for each version");

// A statement, finalized when it goes; or one of the prepared ones, reset
// for its next use.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  // The statement stays the property of StoreFile::prepared_, so the destructor resets it and does
  // not finalize it. Null stands for SQL that could not be prepared.
  explicit Statement(sqlite3_stmt* prepared) : stmt_(prepared), kept_(true) {}
  ~Statement() {
    if (!kept_) {
      sqlite3_finalize(stmt_);
    } else if (stmt_) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return stmt_ != nullptr; }
  // Parameters count from 1, the columns of Text and Int from 0. SQLITE_TRANSIENT makes SQLite
  // copy the bytes, so a temporary such as JoinFields's result may be gone before the statement
  // runs.
  Statement& Bind(int i, const std::string& text) {
    sqlite3_bind_text(stmt_, i, text.data(), int(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Bind(int i, int64_t n) {
    sqlite3_bind_int64(stmt_, i, n);
    return *this;
  }
  int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  bool Run() { return Step() == SQLITE_DONE; }
  // Read as a blob with its length, so zero bytes inside a value survive. SQLite gives a null
  // pointer for NULL and for an empty value; both become an empty string.
  std::string Text(int i) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_blob(stmt_, i));
    return p ? std::string(p, size_t(sqlite3_column_bytes(stmt_, i))) : std::string();
  }
  int64_t Int(int i) const { return sqlite3_column_int64(stmt_, i); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool kept_ = false;
};

}  // namespace

StoreChange StoreChange::Message(int forum, KeptMessage m) {
  StoreChange c;
  c.kind = kMessage;
  c.forum = forum;
  c.message = std::move(m);
  return c;
}

StoreChange StoreChange::MessageGone(int forum, int64_t number) {
  StoreChange c;
  c.kind = kMessageGone;
  c.forum = forum;
  c.message.number = number;
  return c;
}

StoreChange StoreChange::Forum(int forum, std::string name, std::string held) {
  StoreChange c;
  c.kind = kForum;
  c.forum = forum;
  c.name = std::move(name);
  c.value = std::move(held);
  return c;
}

StoreChange StoreChange::ForumGone(int forum) {
  StoreChange c;
  c.kind = kForumGone;
  c.forum = forum;
  return c;
}

StoreChange StoreChange::Visitor(int slot, KeptVisitor v) {
  StoreChange c;
  c.kind = kVisitor;
  c.slot = slot;
  c.visitor = std::move(v);
  return c;
}

StoreChange StoreChange::VisitorGone(int slot) {
  StoreChange c;
  c.kind = kVisitorGone;
  c.slot = slot;
  return c;
}

StoreChange StoreChange::EveryVisitorGone() {
  StoreChange c;
  c.kind = kEveryVisitorGone;
  return c;
}

StoreChange StoreChange::Total(std::string name, std::string value) {
  StoreChange c;
  c.kind = kTotal;
  c.name = std::move(name);
  c.value = std::move(value);
  return c;
}

// Closes its own connection first, then takes the other's together with the statements prepared on
// it. The other is left with a null db_ and an empty map, so its destructor closes nothing.
StoreFile& StoreFile::operator=(StoreFile&& other) noexcept {
  if (this != &other) {
    Close();
    db_ = std::exchange(other.db_, nullptr);
    order_ = other.order_;
    prepared_ = std::exchange(other.prepared_, {});
  }
  return *this;
}

StoreFile::~StoreFile() { Close(); }

// The statements go before the connection, which sqlite3_close_v2 would otherwise keep alive for
// them. May be called again, or on a store never opened.
void StoreFile::Close() {
  for (auto& [sql, stmt] : prepared_) sqlite3_finalize(stmt);
  prepared_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

// The map's key is the pointer, not the text, so callers must pass literals or other text that
// stays at its address. After a failed prepare the entry stays null and the next call tries again.
sqlite3_stmt* StoreFile::Prepared(const char* sql) {
  sqlite3_stmt*& stmt = prepared_[sql];
  if (!stmt) sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  return stmt;
}

// Has to be asked before Close, which drops the connection and its message. SQLite leaves the
// handle null when it has no memory for it.
std::string StoreFile::Cause() const { return db_ ? sqlite3_errmsg(db_) : "out of memory"; }

// Runs one or more statements separated by semicolons, stopping at the first that fails; the
// migrations and kEverything need this. The message is SQLite's allocation and must be freed with
// sqlite3_free.
bool StoreFile::Exec(const char* sql, std::string& error) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  error = message ? message : Cause();
  sqlite3_free(message);
  return false;
}

bool StoreFile::Open(const std::string& path, std::string& error) {
  Close();
  // Made by us with the service user's mode, which SQLite gives its -wal
  // and -shm files too; an older file is brought to it.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = std::string("cannot be opened for writing: ") + std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) == 0 && (info.st_mode & 0777) != 0600) ::fchmod(fd, 0600);
  ::close(fd);
  // The descriptor above is closed by now: POSIX drops a process's locks on a file when any
  // descriptor of it closes, SQLite's included. SQLITE_OPEN_NOMUTEX takes the locking out of the
  // connection, so two threads must not use it at once.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    error = Cause();
    Close();
    return false;
  }
  const auto fail = [&](std::string why) {
    error = std::move(why);
    Close();
    return false;
  };
  // SQLite may open a write-protected file read-only without an error, although writing was asked
  // for.
  if (sqlite3_db_readonly(db_, "main") == 1) return fail("cannot be opened for writing: read-only");
  sqlite3_busy_timeout(db_, 1000);
  int version = 0;
  {
    Statement read(db_, "PRAGMA user_version");
    if (!read.ok() || read.Step() != SQLITE_ROW) return fail(Cause());
    version = int(read.Int(0));
  }
  if (version > kStoreSchemaVersion) {
    return fail("of a newer schema (version " + std::to_string(version) + "; this program knows up to " +
                std::to_string(kStoreSchemaVersion) + ")");
  }
  {
    Statement check(db_, "PRAGMA quick_check");
    if (!check.ok() || check.Step() != SQLITE_ROW) return fail(Cause());
    if (check.Text(0) != "ok") return fail("damaged: " + check.Text(0));
  }
  {
    Statement wal(db_, "PRAGMA journal_mode=WAL");
    if (!wal.ok() || wal.Step() != SQLITE_ROW) return fail(Cause());
    if (wal.Text(0) != "wal") return fail("no write-ahead log (journal mode " + wal.Text(0) + ")");
  }
  std::string why;
  if (!Exec("PRAGMA synchronous=NORMAL", why)) return fail(why);
  if (version < kStoreSchemaVersion) {
    if (!Exec("BEGIN IMMEDIATE", why)) return fail(why);
    // A new file has version 0 and starts at kMigrations[0]; a file already at kStoreSchemaVersion
    // skips the block. The version number is written in the same transaction, so a failed step
    // leaves both the schema and the number as they were.
    for (int v = version + 1; v <= kStoreSchemaVersion; ++v) {
      if (!Exec(kMigrations[v - 1], why)) {
        std::string ignored;
        Exec("ROLLBACK", ignored);
        return fail(why);
      }
    }
    const std::string set = "PRAGMA user_version=" + std::to_string(kStoreSchemaVersion);
    if (!Exec(set.c_str(), why) || !Exec("COMMIT", why)) {
      std::string ignored;
      Exec("ROLLBACK", ignored);
      return fail(why);
    }
  }
  {
    // A key already there must stay, since the stored id_hash values were made with it; a store
    // without one gets a new token.
    Statement key(db_, "SELECT value FROM meta WHERE name='id_key'");
    if (!key.ok()) return fail(Cause());
    if (key.Step() != SQLITE_ROW) {
      Statement put(db_, "INSERT INTO meta(name, value) VALUES('id_key', ?1)");
      if (!put.ok() || !put.Bind(1, RandomToken()).Run()) return fail(Cause());
    }
  }
  // MAX over an empty table is NULL, hence the 0. With 7 as the highest ord, the next message
  // stored gets 8.
  Statement last(db_, "SELECT COALESCE(MAX(ord), 0) FROM messages");
  if (!last.ok() || last.Step() != SQLITE_ROW) return fail(Cause());
  order_ = last.Int(0);
  return true;
}

bool StoreFile::Read(StoreContents& contents, std::string& error) {
  contents = {};
  if (!db_) {
    error = "not open";
    return false;
  }
  {
    Statement key(db_, "SELECT value FROM meta WHERE name='id_key'");
    if (!key.ok() || key.Step() != SQLITE_ROW) return error = Cause(), false;
    contents.idKey = key.Text(0);
  }
  // Forums are read before messages, whose rows are hung on them; ORDER BY ord gives each forum's
  // list oldest first.
  Statement forums(db_, "SELECT forum, name, held FROM forums");
  Statement messages(db_,
                     "SELECT forum, number, sender, text, sender_id, recipients, stored_at FROM messages ORDER BY ord");
  Statement visitors(db_, "SELECT slot, id_hash, public_id, address, fields FROM visitors");
  Statement totals(db_, "SELECT name, value FROM totals");
  if (!forums.ok() || !messages.ok() || !visitors.ok() || !totals.ok()) return error = Cause(), false;
  int rc;
  // The loop ends on anything but a row, so rc is looked at afterwards: SQLITE_DONE is the end,
  // another code a failed read.
  while ((rc = forums.Step()) == SQLITE_ROW) {
    KeptForum& f = contents.forums[int(forums.Int(0))];
    f.name = forums.Text(1);
    f.held = forums.Text(2);
  }
  if (rc != SQLITE_DONE) return error = Cause(), false;
  while ((rc = messages.Step()) == SQLITE_ROW) {
    const auto f = contents.forums.find(int(messages.Int(0)));
    if (f == contents.forums.end()) continue;  // a forum's messages come with its row
    f->second.messages.push_back({messages.Int(1), messages.Text(2), messages.Text(3), messages.Text(4),
                                  messages.Text(5), messages.Text(6)});
  }
  if (rc != SQLITE_DONE) return error = Cause(), false;
  while ((rc = visitors.Step()) == SQLITE_ROW) {
    KeptVisitor v{visitors.Text(1), visitors.Text(2), visitors.Text(3), {}};
    // A visitor whose fields do not split is left out, and the reading goes on.
    if (!SplitFields(visitors.Text(4), v.fields)) continue;
    contents.visitors[int(visitors.Int(0))] = std::move(v);
  }
  if (rc != SQLITE_DONE) return error = Cause(), false;
  while ((rc = totals.Step()) == SQLITE_ROW) contents.totals[totals.Text(0)] = totals.Text(1);
  if (rc != SQLITE_DONE) return error = Cause(), false;
  return true;
}

// Runs one change inside the transaction Apply opened and neither begins nor ends one itself.
// Deleting a row that is not there succeeds, since the statement still ends with SQLITE_DONE.
bool StoreFile::ApplyOne(const StoreChange& c, std::string& error) {
  const auto run = [&](Statement& s) {
    if (s.ok() && s.Run()) return true;
    error = Cause();
    return false;
  };
  switch (c.kind) {
    case StoreChange::kMessage: {
      // A message stored again replaces its row and gets a new ord: one with ord 3, stored again
      // when order_ is 9, gets 10 and is read back as the newest.
      Statement s(Prepared("INSERT OR REPLACE INTO messages(forum, number, ord, sender, text, sender_id, recipients, stored_at)"
                  " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
      const KeptMessage& m = c.message;
      s.Bind(1, int64_t(c.forum)).Bind(2, m.number).Bind(3, ++order_).Bind(4, m.sender).Bind(5, m.text);
      s.Bind(6, m.senderId).Bind(7, m.recipients).Bind(8, m.storedAt);
      return run(s);
    }
    case StoreChange::kMessageGone: {
      Statement s(Prepared("DELETE FROM messages WHERE forum=?1 AND number=?2"));
      s.Bind(1, int64_t(c.forum)).Bind(2, c.message.number);
      return run(s);
    }
    case StoreChange::kForum: {
      Statement s(Prepared("INSERT OR REPLACE INTO forums(forum, name, held) VALUES(?1, ?2, ?3)"));
      s.Bind(1, int64_t(c.forum)).Bind(2, c.name).Bind(3, c.value);
      return run(s);
    }
    case StoreChange::kForumGone: {
      Statement a(Prepared("DELETE FROM messages WHERE forum=?1")), b(Prepared("DELETE FROM forums WHERE forum=?1"));
      a.Bind(1, int64_t(c.forum));
      b.Bind(1, int64_t(c.forum));
      return run(a) && run(b);
    }
    case StoreChange::kVisitor: {
      Statement s(Prepared("INSERT OR REPLACE INTO visitors(slot, id_hash, public_id, address, fields) VALUES(?1, ?2, ?3, ?4, ?5)"));
      const KeptVisitor& v = c.visitor;
      s.Bind(1, int64_t(c.slot)).Bind(2, v.idHash).Bind(3, v.publicId).Bind(4, v.address).Bind(5, JoinFields(v.fields));
      return run(s);
    }
    case StoreChange::kVisitorGone: {
      Statement s(Prepared("DELETE FROM visitors WHERE slot=?1"));
      s.Bind(1, int64_t(c.slot));
      return run(s);
    }
    case StoreChange::kEveryVisitorGone:
      return Exec("DELETE FROM visitors", error);
    case StoreChange::kTotal: {
      Statement s(Prepared("INSERT OR REPLACE INTO totals(name, value) VALUES(?1, ?2)"));
      s.Bind(1, c.name).Bind(2, c.value);
      return run(s);
    }
    // The tables are emptied and `then` is applied by recursion in the same transaction, so a
    // failure brings the old contents back. meta is spared, and with it the ID key; order_ counts
    // on.
    case StoreChange::kEverything:
      if (!Exec("DELETE FROM messages; DELETE FROM forums; DELETE FROM visitors; DELETE FROM totals", error)) {
        return false;
      }
      for (const StoreChange& next : c.then) {
        if (!ApplyOne(next, error)) return false;
      }
      return true;
  }
  return true;
}

bool StoreFile::Apply(const std::vector<StoreChange>& changes, std::string& error) {
  if (!db_) {
    error = "not open";
    return false;
  }
  if (changes.empty()) return true;
  // ApplyOne raises order_ in memory, which no ROLLBACK undoes, so the old value is kept for the
  // failure paths.
  const int64_t order = order_;
  if (!Exec("BEGIN IMMEDIATE", error)) return false;
  for (const StoreChange& c : changes) {
    if (!ApplyOne(c, error)) {
      // SQLite may have rolled back by itself already, and this then fails; its error goes to
      // `ignored` so that the first cause survives.
      std::string ignored;
      Exec("ROLLBACK", ignored);
      order_ = order;
      return false;
    }
  }
  if (!Exec("COMMIT", error)) {
    std::string ignored;
    Exec("ROLLBACK", ignored);
    order_ = order;
    return false;
  }
  return true;
}

// The fields "ab", "" and "c:d" become 2:ab0:3:c:d. No fields give an empty text, one empty field
// gives 0: alone.
std::string JoinFields(const std::vector<std::string>& fields) {
  std::string text;
  for (const std::string& f : fields) text.append(std::to_string(f.size())).append(":").append(f);
  return text;
}

// In 2:ab0: the first colon is at 1 and the length is 2, so the field starts at 2 and the next
// length at 4, which gives an empty field. On false, `fields` keeps what was split before the bad
// place.
bool SplitFields(const std::string& text, std::vector<std::string>& fields) {
  fields.clear();
  size_t at = 0;
  while (at < text.size()) {
    const size_t colon = text.find(':', at);
    // At most nine digits, so the length stays below 1,000,000,000 and cannot overflow.
    if (colon == std::string::npos || colon == at || colon - at > 9) return false;
    size_t length = 0;
    for (size_t i = at; i < colon; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      length = length * 10 + size_t(text[i] - '0');
    }
    if (length > text.size() - colon - 1) return false;
    fields.push_back(text.substr(colon + 1, length));
    at = colon + 1 + length;
  }
  return true;
}

}  // namespace pvx
