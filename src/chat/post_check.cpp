#include "chat/post_check.h"

#include "server/text.h"

namespace pvx {

namespace {

constexpr std::string_view kSecondsMarker = "<-SECONDS->";

PostHistory::Limits LimitsOf(const State& st) { return {MaxMessagesPerMinute(st), MinMsBetweenMessages(st)}; }

}  // namespace

PostHistory::Verdict CheckVisitorMessage(State& st, int slot, std::string_view uniqueId,
                                         const std::string& address, std::string_view stored) {
  return st.Posts.Check(slot, uniqueId, address, stored, st.host->TickMs(), LimitsOf(st));
}

void NoteVisitorMessage(State& st, int slot, std::string_view uniqueId, const std::string& address,
                        std::string_view stored) {
  st.Posts.Note(slot, uniqueId, address, stored, st.host->TickMs(), LimitsOf(st));
}

std::string RefusalLine(const State& st, const PostHistory::Verdict& verdict) {
  switch (verdict.kind) {
    case Refusal::kRepeat:
    case Refusal::kTooFast: {
      std::string line = st.LanguageText[kLangTooFast];
      ReplaceFirst(line, kSecondsMarker, std::to_string(verdict.waitSeconds));
      return line;
    }
    case Refusal::kWord: return st.LanguageText[kLangWordNotAllowed];
    case Refusal::kLinks: return st.LanguageText[kLangTooManyLinks];
    case Refusal::kReload:
    case Refusal::kNone: break;
  }
  return {};
}

}  // namespace pvx
