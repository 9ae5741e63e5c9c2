#include "chat/request_handler.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <climits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "chat/chat_page.h"
#include "chat/filter.h"
#include "chat/login.h"
#include "chat/message_window.h"
#include "chat/messages.h"
#include "chat/moderation.h"
#include "chat/post_check.h"
#include "chat/sanitize.h"
#include "chat/text_limits.h"
#include "core/diagnostics.h"
#include "base/form_fields.h"
#include "base/address.h"
#include "base/datetime.h"
#include "base/form_fields.h"
#include "core/limits.h"
#include "core/links.h"
#include "core/notice_page.h"
#include "base/text.h"
#include "stats/logs.h"

namespace pvx {

namespace {

constexpr std::string_view kPasswordRefused =
    "Sorry, that forum is password protected and the password you "
    "entered is invalid.  Try another forum, or re-enter the correct password. <A HREF=";

struct HandlerError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The link to the login page that ends a refusal: a quoted URL, ">",
// language entry 21 and "</A>". While no server address is set the link is
// host-relative, so it works behind any address; otherwise it names the
// address the connection reached.
std::string LoginLinkTail(State& st, const Request& request) {
  std::string tail(1, Quote);
  if (!TrimSpaces(st.live.LocalServer).empty()) {
    tail.append("http://").append(request.from.local).append(":").append(TrimSpaces(st.live.PortNumber));
  }
  tail.append("/Palaverix/").append(1, Quote).append(">");
  tail.append(st.LanguageText[kLangTimedOut3]).append("</A>");
  return tail;
}

// A notice that says why, then language entry 20 and the link to log in
// again.
std::string LogInAgainPage(State& st, const Request& request, std::string_view title, std::string why) {
  why.append("<BR>").append(st.LanguageText[kLangTimedOut2]);
  why.append(" <A HREF=").append(LoginLinkTail(st, request));
  return NoticePage(st, title, why);
}

// The forum password as typed, from the field "ForumPassword" of the body
// as it arrived, where a typed "&" is still escaped: decoded as the filter
// decodes, but with no tag taken out of it. A body the switch composed
// (`decoded`) holds it as it is. Nothing on a malformed escape, which no
// password equals.
std::optional<std::string> TypedPassword(const std::string& field, bool decoded) {
  if (decoded) return field;
  std::string typed;
  if (!DecodeFormText(field, typed)) return std::nullopt;
  return typed;
}

// An entry code may enter only a forum of the list, within the tables...
bool IsListedForum(const State& st, int forum) {
  if (forum < 0 || forum >= int(st.live.ForumsList.size())) return false;
  return size_t(forum) < st.ForumStatus.size() && size_t(forum) < st.ForumMax.size();
}

// ...that has room by the count the forum-choice page shows.
bool MayEnter(const State& st, int forum) {
  return ReadNumber(st.ForumStatus[size_t(forum)][kParticipants]) < double(st.ForumMax[size_t(forum)]);
}

// The count of forum deletions an entry code was made under: the number
// between its "X" and a ":" before the forum's four digits; 0 for a code
// without it.
uint64_t EntryCodeDeletions(std::string_view code) {
  if (code.size() < 6 || code[code.size() - 5] != ':') return 0;
  const std::string_view count = code.substr(1, code.size() - 6);
  uint64_t n = 0;
  for (const char c : count) {
    if (c < '0' || c > '9' || n > UINT64_MAX / 10 - 1) return UINT64_MAX;
    n = n * 10 + uint64_t(c - '0');
  }
  return count.empty() ? UINT64_MAX : n;
}

// No network takes more than a quarter of a forum's places (rounded up):
// whether the visitor of `slot` may take one more in `forum`.
bool NetworkMayEnter(const State& st, int slot, int forum) {
  if (MaxVisitorsPerNetwork(st) == INT_MAX) return true;
  const std::string& address = st.UserTable.Address(slot);
  if (address.empty()) return true;
  const int share = std::max(1, (st.ForumMax.at(size_t(forum)) + 3) / 4);
  const std::string network = NetworkOf(address);
  const std::string forumText = std::to_string(forum);
  const std::span<const std::string> forums = st.UserTable.Column(kForum);
  const int last = st.UserTable.LastVisitorSlot(st.UserSlotCount);
  int in = 0;
  for (int i = 1; i <= last; ++i) {
    if (i != slot && forums[size_t(i)] == forumText && NetworkOf(st.UserTable.Address(i)) == network && ++in >= share) {
      return false;
    }
  }
  return true;
}

std::string NetworkFullPage(State& st, const Request& request) {
  return NoticePage(st, "Forum full",
                    "Sorry, too many visitors from your network are in that forum.  Try another forum. <A HREF=" +
                        LoginLinkTail(st, request));
}

// The message as the visitor typed it, for his message box when it was
// not stored: the field of the body as it arrived, decoded as the filter
// decodes but with nothing taken out, so that a typed "&" or tag comes
// back too. `filtered` (the value the handler read) when there is no such
// body or its field cannot be read.
std::string TypedMessage(const State& st, std::string_view arrived, const std::string& filtered) {
  if (arrived.empty()) return filtered;
  std::string raw, typed;
  if (ReadFormField(arrived, st.FormFieldNames.at(kMessageFormField), raw) != FieldStatus::kFound) return filtered;
  if (!DecodeFormText(raw, typed) || typed.empty()) return filtered;
  return typed;
}

// "X" and a forum number in four digits, as the forum-choice page posts it.
bool IsEntryCode(std::string_view message) {
  return message.size() == 5 && message[0] == 'X' &&
         std::all_of(message.begin() + 1, message.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The answer to a chat page asked for too often: the page's script waits
// the second that Retry-After names before it asks again; a visitor who
// pressed "Listen" himself gets a button to press once more.
constexpr std::string_view kRefreshLater = "Retry-After: 1\r\n";

std::string RefreshLaterPage(const State& st, const std::string& uniqueId) {
  std::string page = "<HR><FONT SIZE=+2>Please wait a moment before you refresh the page again.</FONT>";
  page.append("<FORM METHOD=").append(1, Quote).append("POST").append(1, Quote).append(" ACTION=");
  page.append(1, Quote).append(SiteLink(st, "http://", "/Forum.X")).append(1, Quote).append(">");
  page.append(HiddenInput("UniqueID", uniqueId)).append(HiddenInput("Message", ""));
  page.append("<INPUT TYPE=").append(1, Quote).append("SUBMIT").append(1, Quote).append(" VALUE=");
  page.append(1, Quote).append(st.LanguageText[kLangListenButton]).append(1, Quote).append("></FORM>");
  page.append(CrLf);
  return page;
}

}  // namespace

Answer AnswerSwitch(State& st, const SwitchResult& result, const Request& request) {
  switch (result.refusal) {
    case SwitchResult::Refusal::kUnknownVisitor:
      if (const std::optional<GoneWhy> why = st.Former.Why(result.uniqueId)) {
        return Answer::Page(FormerVisitorPage(st, *why, request));
      }
      // An address that keeps guessing gets no answer for a while.
      if (!AllowUnknownId(st, request)) return Answer::Close();
      return Answer::Page(TimedOutPage(st, request));
    case SwitchResult::Refusal::kNoSuchForum:
      return Answer::Page(TimedOutPage(st, request));
    case SwitchResult::Refusal::kPasswordProtected:
      return Answer::Page(PasswordRefusedPage(st, request));
    case SwitchResult::Refusal::kNone:
      break;
  }
  return {};
}

Answer SwitchForumRequest(State& st, const Request& request) {
  if (std::string id; ReadFormField(request.body, "UniqueID", id) == FieldStatus::kFound && WasRemoved(st, id)) {
    return Answer::Page(RemovedPage(st));
  }
  const SwitchResult result = SwitchForums(st, request.body);
  if (result.refusal != SwitchResult::Refusal::kNone) return AnswerSwitch(st, result, request);
  return RequestHandler(st, result.body, request);
}

std::string TimedOutPage(State& st, const Request& request) {
  std::string why = st.LanguageText[kLangTimedOut1];
  if (st.IdleLimit != 0) why.append(std::to_string(st.IdleLimit));
  why.append(" ").append(st.LanguageText[kLangSeconds]).append(".)");
  return LogInAgainPage(st, request, "Timed out", std::move(why));
}

std::string FormerVisitorPage(State& st, GoneWhy why, const Request& request) {
  switch (why) {
    case GoneWhy::kNeverEntered: {
      const int within = std::min(st.IdleLimit, kEnterWithinSeconds);
      return LogInAgainPage(st, request, "Timed out",
                            "You have timed out...(No forum was entered within " + std::to_string(within) +
                                " seconds of logging in.)");
    }
    case GoneWhy::kLoggedOff:
      return LogInAgainPage(st, request, "Logged off", "You were logged off by the operator.");
    case GoneWhy::kLeft:
      return LogInAgainPage(st, request, "Left the chat", "You have left the chat.");
    case GoneWhy::kTimedOut:
    case GoneWhy::kRestarted:
      break;
  }
  return TimedOutPage(st, request);
}

std::string ForumFullPage(State& st, const Request& request) {
  return LogInAgainPage(st, request, "Forum full",
                        "Forum Full!  That forum filled up meanwhile: try another forum, or try again later.");
}

bool AllowUnknownId(State& st, const Request& request) {
  const std::string& address = request.from.address;
  if (address.empty()) return true;
  return st.UnknownIds.Allow(address, st.host->TickMs(), MaxUnknownIDsPerAddress(st), MaxUnknownIDsPerSecond(st));
}

std::string PasswordRefusedPage(State& st, const Request& request) {
  return NoticePage(st, "Wrong password", std::string(kPasswordRefused) + LoginLinkTail(st, request));
}

// Runs on the UI thread, from request dispatch. Building the message window
// lets events run: the visitor's slot is checked again afterwards.
Answer RequestHandler(State& st, const std::string& BHead, const Request& request, std::string_view arrived) {
  int step = 0;
  int currentUser = 0;
  // Reads `name` from `body`: empty when missing; a value that would end
  // before it starts fails the request.
  const auto field = [&step](std::string_view body, std::string_view name) {
    std::string value;
    step = 7;
    const FieldStatus status = ReadFormField(body, name, value);
    step = 9;
    if (status == FieldStatus::kError) throw HandlerError(kInvalidCallError);
    return value;
  };
  try {
    if (BHead == "LOGOUT") {
      return Answer::Page(st.LoginPage);
    }

    step = 6;
    const std::string uniqueId = field(BHead, st.FormFieldNames.at(kUniqueIdFormField));
    std::string message = field(BHead, st.FormFieldNames.at(kMessageFormField));
    if (uniqueId.empty()) return Answer::Close();

    step = 92;  // 91 to 93: the search for the visitor's slot
    currentUser = st.UserTable.Find(uniqueId, st.UserSlotCount);
    if (currentUser < 0) {
      step = 94;
      if (WasRemoved(st, uniqueId)) return Answer::Page(RemovedPage(st));
      // A visitor gone is told why, and is no guess.
      if (const std::optional<GoneWhy> why = st.Former.Why(uniqueId)) {
        return Answer::Page(FormerVisitorPage(st, *why, request));
      }
      // An address that keeps guessing gets no answer for a while.
      if (!AllowUnknownId(st, request)) return Answer::Close();
      return Answer::Page(TimedOutPage(st, request));
    }

    step = 10;
    // A visitor who left the chat (field 5 empty) is in no forum, as one
    // on the forum-choice page is.
    const std::string& forumField = st.UserTable.at(kForum, currentUser);
    int forum = forumField.empty() ? -1 : ReadInt(forumField);
    const bool entry = !message.empty() && message[0] == 'X' && forum == -1;
    if (entry) {
      const size_t digits = std::min<size_t>(4, message.size());
      const int target = ReadInt(std::string_view(message).substr(message.size() - digits));
      const bool composed = arrived.empty();
      // A forum-choice page made before a forum was deleted names forums by
      // their numbers of then: its visitor chooses again.
      if (!composed && EntryCodeDeletions(message) != st.ForumDeletions) {
        return Answer::Page(ForumChoicePage(st, uniqueId));
      }
      if (!IsListedForum(st, target)) return Answer::Close();
      if (!MayEnter(st, target)) return Answer::Page(ForumFullPage(st, request));
      const std::string& password = st.ForumPasswords.at(size_t(target));
      if (!password.empty() &&
          TypedPassword(field(composed ? std::string_view(BHead) : arrived, "ForumPassword"), composed) != password) {
        return Answer::Page(PasswordRefusedPage(st, request));
      }
      if (!NetworkMayEnter(st, currentUser, target)) return Answer::Page(NetworkFullPage(st, request));
      step = 10;
      forum = target;
      st.UserTable.at(kForum, currentUser) = std::to_string(forum);
      st.UserTable.SetWaiting(currentUser, false);
      std::string& count = st.ForumStatus.at(size_t(forum))[kParticipants];
      count = std::to_string(ReadInt(count) + 1);
      message.clear();
    }

    // The forum-choice page's entry sent again by a visitor who is in a
    // forum already (a reload of the page it brought): nothing to post.
    // Its form sends the code first and no recipient list, which the chat
    // form always sends.
    if (forum != -1 && IsEntryCode(message) && BHead.rfind("Message=", 0) == 0 &&
        BHead.find("PRIVATELIST=") == std::string::npos) {
      message.clear();
    }

    // A chat page asked for with nothing to post, past the visitor's share
    // of them: a short answer, no page built, nothing logged.
    if (!entry && forum != -1 && message.empty() && !st.Listens.Allow(uniqueId, st.host->TickMs(), MaxListensPerSecond(st))) {
      return Answer::Page(RefreshLaterPage(st, uniqueId), std::string(kRefreshLater));
    }

    step = 11;
    if (st.live.LogOption == LogChoice::kAllTransactions && forum != -1) {
      ProcessLog(st, forum, currentUser, request.from.peer, request.from.address, LogKind::kTransaction);
    }

    step = 12;
    const int64_t now = CivilSeconds(st.host->Now());
    int64_t lastRequest = 0;
    if (!ParseStoredDateTime(st.UserTable.at(kLastRequest, currentUser), lastRequest)) {
      throw HandlerError(kTypeMismatchError);
    }
    step = 13;
    if (now - lastRequest > st.IdleLimit) return Answer::Page(TimedOutPage(st, request));
    st.UserTable.at(kLastRequest, currentUser) = StoreDateTime(st.host->Now());

    if (forum == -1) return Answer::Page("");

    PostNotice notice;
    if (!message.empty()) {
      step = 20;
      bool store = true;
      const std::string& address = request.from.address;  // for a visitor's own text, which the rules judge
      bool judged = false;
      if (ReadNumber(st.UserTable.at(kLastSeen, currentUser)) == 0) {
        message = st.LanguageText[kLangHasEntered];
      } else {
        const std::string filtered = message;
        PostHistory::Verdict verdict;
        // Longer than MaxMessageLength as the visitor typed it (the box
        // counts the same): refused whole, never cut.
        // A muted visitor is told so whatever he writes.
        if (const int64_t mutedUntil = MutedUntil(st, currentUser); mutedUntil != 0) {
          verdict.kind = Refusal::kMuted;
          verdict.until = mutedUntil;
        } else if (TypedLength(filtered) > size_t(MaxMessageLength(st))) {
          verdict.kind = Refusal::kTooLong;
        } else {
          // Stored as it is shown: markup that may not stay becomes text.
          // Only a stray closing tag can vanish; nothing is left to show then.
          message = SanitizeVisitorText(message);
          store = !message.empty();
        }
        if (store && verdict.kind == Refusal::kNone) {
          judged = true;
          verdict = CheckVisitorMessage(st, currentUser, uniqueId, address, message);
        }
        if (verdict.kind != Refusal::kNone) {
          store = false;
          st.Refused.Count(verdict.kind);
          LogRefusal(st, forum, currentUser, address, verdict.kind);
          notice.line = RefusalLine(st, verdict);
          // A reload's copy is stored already: his box stays empty.
          if (verdict.kind != Refusal::kReload) notice.typed = TypedMessage(st, arrived, filtered);
        }
      }
      if (store) {
        step = 212;
        const std::string codes = FindPrivateCodes(st, BHead);
        step = 22;
        AddForumMessage(st, address, forum, st.UserTable.at(kUserName, currentUser), message, codes,
                        currentUser);
        if (judged) NoteVisitorMessage(st, currentUser, uniqueId, address, message);
      }
    }

    step = 23;
    const uint64_t generation = st.Generation;
    bool wholeHistory = false;
    Pieces window;
    for (int pass = 0;; ++pass) {
      const uint64_t forumChanges = st.ForumChanges;
      // Whether the page holds the whole history, as the message window reads
      // the box before it lets events run: the page's script then puts the
      // history in place of the messages shown rather than on top of them.
      wholeHistory = st.live.ShowAllMessages == CheckState::kChecked;
      window = MessageWindowPieces(st, forum, currentUser, BHead);
      // A restart meanwhile closed this connection; a time-out meanwhile may
      // have handed the slot to someone else, whose UniqueID must not go out.
      if (st.Generation != generation) return {};
      if (st.UserTable.at(kUniqueId, currentUser) != uniqueId) return Answer::Page(TimedOutPage(st, request));
      // The forum list changed meanwhile: his forum may stand at another
      // index now, and its page is built once more.
      const std::string& now = st.UserTable.at(kForum, currentUser);
      const int forumNow = now.empty() ? -1 : ReadInt(now);
      if (st.ForumChanges == forumChanges || pass > 0 || forumNow < 0 || forumNow == forum) break;
      forum = forumNow;
      window.clear();
    }

    step = 24;
    Pieces page = ChatPagePieces(st, forum, currentUser, window, notice);
    window.clear();
    step = 26;
    // The newest message the page is up to, for the page's script.
    std::string lines = wholeHistory ? "X-Palaverix-Messages: all\r\n" : "X-Palaverix-Messages: new\r\n";
    lines.append("X-Palaverix-Last: ").append(std::to_string(RoundEven(ReadNumber(st.UserTable.at(kLastSeen, currentUser))))).append("\r\n");
    return Answer::PagePieces(std::move(page), std::move(lines));
  } catch (const std::exception& e) {
    AppendDiagnostic(st, Trap::kRequestHandler, e.what(), {step, {}, currentUser});
  }
  return Answer::Close();
}

}  // namespace pvx
