// The engine's side of the store (store/store_file.h): with
// "KeepConversation=1" it reads Palaverix.DB back once the server has
// started (the forums' messages, the visitors logged in, the totals of the
// statistics), and from then on hands the writer's thread
// (store/store_writer.h) every change as values:
// - a forum's messages when chat/ tells of a change (chat/change_sink.h),
//   compared with the copy of what was written, at once, in the event
//   that made it;
// - the visitors, the forums' names and the totals every kTickMs while
//   connections come (every kQuietMs when none do), compared field by
//   field with the copy of what was written.
// The copies are the store's, not the engine's: the writer's thread never
// reads a table. A write that fails is told (the diagnostic log, standard
// error, the console's Overview through State::StoreTrouble) and the chat
// goes on from memory; a few seconds later the whole copy is written anew.
//
// A visitor read back is known by the keyed hash of his UniqueID only: his
// slot awaits the ID (Visitors::AwaitId) and is his at his first request.
//
// Which thread owns what: every method, the copies and the timer belong to
// the engine's thread, which made the store, checked at every call.
#pragma once

#include <QTimer>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "chat/change_sink.h"
#include "chat/state.h"
#include "qt/thread_owner.h"
#include "store/store_file.h"
#include "store/store_writer.h"

namespace pvx {

class ConversationStore : public ChangeSink {
 public:
  static constexpr int kTickMs = 50;
  // After a failed write, the whole copy is written anew this much later.
  static constexpr uint32_t kRetryMs = 5000;
  // With no new connection, the tables are compared this often only.
  static constexpr uint32_t kQuietMs = 1000;
  // Failures are told at most this often.
  static constexpr uint32_t kTellEveryMs = 60000;

  // `st` must outlive the store.
  explicit ConversationStore(State& st);
  ~ConversationStore() override;
  ConversationStore(const ConversationStore&) = delete;
  ConversationStore& operator=(const ConversationStore&) = delete;

  // Once the server has started and before it serves: with
  // "KeepConversation=1", opens `path` (kStoreFileName in the working
  // directory), reads it back into the tables and keeps it from then on.
  // A store that cannot be used is told and left alone; the chat runs
  // without it. False when nothing is kept.
  bool Begin(const std::string& path = kStoreFileName);
  bool Keeping() const { return keeping_; }

  // Hands the writer what changed since the last time and tells what
  // failed; the timer calls it every kTickMs. The tables are compared
  // when connections came since, every kQuietMs otherwise, and always
  // with `everything`.
  void Tick(bool everything = false);
  // Writes what is left and stops keeping.
  void End();

  void ForumChanged(State& st, int forum) override;
  void TablesRebuilt(State& st) override;

 private:
  struct Visitor {
    std::string id;  // the slot's kUniqueId as written: the ID, or an awaiting slot's stand-in
    KeptVisitor kept;
  };

  void ReadBack(StoreContents& contents);
  void FillForum(int forum, const KeptForum& kept);
  void DiffForum(int forum);
  void DiffForumNames();
  void DiffVisitors();
  void DiffTotals();
  std::map<std::string, std::string> Totals() const;
  void RestoreTotals(const std::map<std::string, std::string>& totals);
  StoreChange Everything() const;
  void Tell(const std::string& line);

  State& st_;
  ThreadOwner owner_;
  bool keeping_ = false;
  std::string path_, idKey_;
  StoreWriter writer_;
  QTimer timer_;
  std::vector<StoreChange> pending_;
  std::vector<KeptMessage> next_;  // DiffForum's, kept for its room
  std::vector<int64_t> puts_;
  // What the store holds, as the engine's thread last handed it over.
  std::map<int, KeptForum> forums_;
  std::vector<std::optional<Visitor>> visitors_;  // by slot
  std::map<std::string, std::string> totals_;
  // After a failed write: the whole copy goes again at retryAtMs_.
  bool rewrite_ = false;
  uint32_t retryAtMs_ = 0;
  uint32_t toldAtMs_ = 0;
  int32_t connections_ = -1;
  uint32_t lookedAtMs_ = 0;
  bool told_ = false;
  int untold_ = 0;
  std::string lastFailure_;
};

}  // namespace pvx
