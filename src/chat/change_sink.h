// What the chat tells a keeper of its tables (a store on disk) about the
// changes it cannot see by looking at the tables now and then: a forum's
// messages stored, deleted, cleared or moved, and the tables rebuilt by a
// restart. Called on the engine's thread, in the middle of the change's
// event; the sink copies what it needs and lets no events run.
#pragma once

namespace pvx {

struct State;

class ChangeSink {
 public:
  virtual ~ChangeSink() = default;
  // The messages of `forum` changed.
  virtual void ForumChanged(State& st, int forum) = 0;
  // A restart has just rebuilt the tables (InitializeServer), before it
  // listens again.
  virtual void TablesRebuilt(State& st) = 0;
};

// Tells st.Changes, when there is one.
void NoteForumChanged(State& st, int forum);

}  // namespace pvx
