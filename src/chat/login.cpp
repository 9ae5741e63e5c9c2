#include "chat/login.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <climits>
#include <exception>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "chat/chat_page.h"
#include "chat/moderation.h"
#include "chat/names.h"
#include "chat/participants.h"
#include "chat/sanitize.h"
#include "chat/text_limits.h"
#include "core/diagnostics.h"
#include "base/form_fields.h"
#include "base/status.h"
#include "net/pool.h"
#include "base/datetime.h"
#include "base/form_fields.h"
#include "core/limits.h"
#include "core/links.h"
#include "core/notice_page.h"
#include "base/text.h"

namespace pvx {

namespace {

constexpr std::string_view kNoBrowser = "Browser Type Not Found";
constexpr std::string_view kUserAgent = "User-Agent:";

struct LoginError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Fills `out` from the operating system's cryptographic source.
// The cause it gives, when neither can fill it, is the one the login's
// error block shows.
Status SystemRandom(void* out, size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::getrandom(bytes + got, size - got, 0);
    if (n > 0) {
      got += size_t(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (got == size) return {};
  // Without getrandom(2), the same source through its device.
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return Status{"open /dev/urandom", error, "No random source"};
  }
  int error = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, bytes + got, size - got);
    if (n > 0) {
      got += size_t(n);
    } else if (n == 0 || errno != EINTR) {
      error = n == 0 ? EIO : errno;
      break;
    }
  }
  ::close(fd);
  if (got != size) return Status{"read /dev/urandom", error, "No random source"};
  return {};
}

// A uniform number in [0, 1) from 53 random bits.
double Uniform(uint64_t bits) { return double(bits >> 11) * 0x1.0p-53; }

// Eight characters of RandomIdChar that no slot holds as its UniqueID or
// its public identifier, and that differ from `other`.
std::string FreshId(const State& st, const std::string& other) {
  std::string id;
  do {
    id.clear();
    while (id.size() < kUniqueIdLength) id.push_back(RandomIdChar());
  } while (id == other || st.UserTable.InUse(id));
  return id;
}

std::string BrowserText(const std::string& request) {
  const size_t p = request.find(kUserAgent);
  if (p == std::string::npos) return std::string(kNoBrowser);
  const size_t from = p + kUserAgent.size() + 1;
  const size_t e = request.find(CrLf, p);
  if (e == std::string::npos || e < from) throw LoginError(kInvalidCallError);
  return request.substr(from, e - from);
}

std::string NameRequiredPage(const State& st) {
  std::string text = "You MUST have User Name....<BR>Please use the <A HREF=";
  text.append(1, Quote).append(SiteLink(st, "http://", "/Palaverix/")).append(1, Quote);
  text.append(">Forum Selection form to login again.</A>");
  return NoticePage(st, "User name required", text);
}

std::string ChatFullPage(const State& st) {
  std::string text = "Sorry, the chat is full.<BR>Please try again later, with the <A HREF=";
  text.append(1, Quote).append(SiteLink(st, "http://", "/Palaverix/")).append(1, Quote);
  text.append(">Forum Selection form</A>.");
  return NoticePage(st, "Chat full", text);
}

std::string AddressFullPage(const State& st) {
  std::string text =
      "Sorry, too many visitors from your address are in the chat.<BR>"
      "Please try again later, with the <A HREF=";
  text.append(1, Quote).append(SiteLink(st, "http://", "/Palaverix/")).append(1, Quote);
  text.append(">Forum Selection form</A>.");
  return NoticePage(st, "Too many visitors", text);
}

// A login under the name of a visitor who logged in from the same address
// with the same browser and entered no forum (his entry was refused, and
// he followed the refusal's link back to log in again) takes the place of
// that login, which is let go.
void LetGoUnenteredLogins(State& st, const std::string& name, const Request& request) {
  const std::vector<int> slots = SlotsNamed(st, name);
  if (slots.empty()) return;
  const std::string& address = request.from.address;
  const std::string browser = CutPlainText(BrowserText(request.text), kMaxBrowserLength);
  const int64_t now = CivilSeconds(st.host->Now());
  for (const int slot : slots) {
    const Visitors& v = st.UserTable;
    if (v.at(kForum, slot) != "-1" || v.at(kLoginTime, slot).empty() ||
        v.at(kLastRequest, slot) != v.at(kLoginTime, slot) || v.Address(slot) != address ||
        v.at(kBrowser, slot) != browser) {
      continue;
    }
    int64_t last = now;
    ParseStoredDateTime(v.at(kLastRequest, slot), last);
    LogOffIdleVisitor(st, slot, now, std::max<int64_t>(0, now - last), GoneWhy::kLeft);
  }
}

// The slots 1..last that hold a visitor.
int TakenSlots(const State& st, int last) {
  const std::span<const std::string> ids = st.UserTable.Column(kUniqueId);
  int n = 0;
  for (int i = 1; i <= last; ++i) n += !ids[size_t(i)].empty();
  return n;
}

// Logs off the login of `network` that has waited longest without
// entering a forum, as the sweep would a minute after it; false when the
// network has none.
bool EndOldestWaitingLogin(State& st, const std::string& network) {
  const int slot = st.UserTable.OldestWaitingOf(network);
  if (slot <= 0) return false;
  int64_t loginTime = 0;
  if (ParseStoredDateTime(st.UserTable.at(kLoginTime, slot), loginTime)) {
    const int64_t now = CivilSeconds(st.host->Now());
    if (LogOffIdleVisitor(st, slot, now, now - loginTime)) return true;
  }
  // A login still in its yield, counted nowhere yet: it finds its slot gone.
  st.UserTable.Free(slot);
  return true;
}

// The login values as stored: the name and the optional fields cut to
// their lengths.
void CutLoginValues(std::vector<std::string>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] = CutVisitorText(std::move(values[i]), i == 0 ? kMaxUserNameLength : kMaxLoginFieldLength);
  }
}

}  // namespace

std::string ForumChoicePage(const State& st, const std::string& uniqueId) {
  const auto& text = st.LanguageText;
  std::string page = st.MainPageTop;
  page.append("<CENTER><TABLE Width=400 BORDER=1><TR><TD ALIGN=CENTER>").append(text[kLangForumName]);
  page.append("</TD><TD ALIGN=CENTER>").append(text[kLangUserCount]);
  page.append("</TD><TD ALIGN=CENTER>").append(text[kLangMaxUsers]);
  page.append("</TD><TD ALIGN=CENTER>Forum Password</TD><TD><A HREF=").append(1, Quote);
  page.append("#Who").append(1, Quote).append(">Who is Here?</A></TD></TR>");

  const std::vector<std::string>& forums = st.live.ForumsList;
  if (forums.empty()) page.append("Error, no forums...</TD></TR></TABLE>");
  for (size_t f = 0; f < forums.size(); ++f) {
    const double count = ReadNumber(st.ForumStatus.at(f)[kParticipants]);
    const int capacity = st.ForumMax.at(f);
    const bool room = count < double(capacity);
    page.append("<TR><TD ALIGN=CENTER>");
    if (room) {
      page.append("<FORM METHOD=").append(1, Quote).append("POST").append(1, Quote);
      page.append(" ACTION=").append(1, Quote).append(SiteLink(st, "http://", "/Forum.X"));
      page.append(1, Quote).append(">");
    }
    std::string entryCode = "X";
    if (st.ForumDeletions != 0) entryCode.append(std::to_string(st.ForumDeletions)).append(":");
    entryCode.append(ZeroPad(int64_t(f), 4));
    page.append(HiddenInput("Message", entryCode));
    page.append(HiddenInput("UniqueID", uniqueId));
    page.append(TrimSpaces(forums[f])).append("</TD><TD ALIGN=CENTER>");
    page.append(FormatPattern(count, "##0")).append("</TD><TD ALIGN=CENTER>");
    page.append(FormatPattern(capacity, "##0")).append("</TD>");
    if (!st.ForumPasswords.at(f).empty()) {
      page.append("<TD><INPUT NAME=").append(1, Quote).append("ForumPassword").append(1, Quote);
      page.append(" ARIA-LABEL=").append(1, Quote).append("Forum Password").append(1, Quote).append("></TD>");
    } else {
      page.append("<TD ALIGN=CENTER>No Password Required</TD>");
    }
    if (room) {
      page.append("<TD><INPUT TYPE=").append(1, Quote).append("SUBMIT").append(1, Quote);
      page.append(" VALUE=").append(1, Quote).append(text[kLangEnterForumButton]).append(1, Quote).append(">");
    } else {
      page.append("<TD><STRONG><I>Forum Full!</I></STRONG>");
    }
    page.append("</FORM></TD></TR>");
  }
  page.append("</TABLE><A NAME=").append(1, Quote).append("Who").append(1, Quote).append("></A>");
  page.append(st.UserListTable);
  page.append(st.MainPageBottom);
  return page;
}

char RandomIdChar() {
  uint64_t r[3];
  if (const Status random = SystemRandom(r, sizeof r); !random.ok()) throw LoginError(random.Text());
  const double r1 = Uniform(r[0]), r2 = Uniform(r[1]), r3 = Uniform(r[2]);
  switch (RoundEven(r3 * 2 + 1)) {
    case 1:
      return char(RoundEven(r1 * 8 + 48));
    case 2:
      return char(RoundEven(r2 * 25 + 65));
    default:
      return char(RoundEven(r2 * 25 + 97));
  }
}

// Runs on the UI thread, from request dispatch. Lets events run on entry
// and once the slot is claimed; a restart meanwhile ends the login, since
// it closed the connection and emptied the tables.
Answer UserLogin(State& st, const Request& request) {
  const std::string& body = request.body;
  int e = 0;
  try {
    if (!LetEventsRun(st)) return {};

    e = 1;
    std::vector<std::string> values(size_t(st.LastLoginField) + 1);
    for (int i = 0; i <= st.LastLoginField; ++i) {
      e = 2;
      if (ReadNamedFormField(body, st.LoginFieldNames.at(size_t(i)), values[size_t(i)]) ==
          FieldStatus::kError) {
        throw LoginError(kInvalidCallError);
      }
    }

    e = 3;
    // The name is stored as it is shown: markup that may not stay is text.
    values.at(0) = SanitizeVisitorText(values.at(0));
    CutLoginValues(values);
    if (TrimSpaces(values.at(0)).empty()) {
      return Answer::Page(NameRequiredPage(st));
    }
    LetGoUnenteredLogins(st, values.at(0), request);
    if (NameTaken(st, values.at(0))) {
      return Answer::Page(NameTakenPage(st));
    }

    e = 4;
    for (int i = 1; i <= st.LastLoginField; ++i) {
      std::string& value = values[size_t(i)];
      st.DebugStatus.append(st.LoginFieldNames.at(size_t(i))).append(":").append(value).append(CrLf);
      if (value.empty()) value = "??";
      value = SanitizeVisitorText(value);
    }

    e = 5;
    const std::string browser = CutPlainText(BrowserText(request.text), kMaxBrowserLength);
    const std::string& address = request.from.address;
    switch (LoginRefused(st, values.at(0), address)) {
      case LoginBar::kRemoved: return Answer::Page(RemovedPage(st));
      case LoginBar::kBanned: return Answer::Page(BannedPage(st));
      case LoginBar::kNone: break;
    }
    if (!address.empty() && (st.UserTable.VisitorsFrom(address) >= MaxVisitorsPerAddress(st) ||
                             st.UserTable.VisitorsFromNetwork(address) >= MaxVisitorsPerNetwork(st))) {
      return Answer::Page(AddressFullPage(st));
    }

    e = 6;
    const int last = std::min(st.UserSlotCount, st.UserTable.Slots());
    // Past three quarters of the table taken, a network's share falls to
    // a tenth.
    if (const int perNetwork = MaxVisitorsPerNetwork(st);
        !address.empty() && perNetwork != INT_MAX &&
        st.UserTable.VisitorsFromNetwork(address) >= std::max(1, perNetwork / 10) &&
        TakenSlots(st, last) >= last - last / 4) {
      return Answer::Page(AddressFullPage(st));
    }
    // Logins that have entered no forum hold a quarter of the table at
    // most: past it, the network holding most of them gives up the one
    // that has waited longest, unless that network is the visitor's own.
    if (st.UserTable.Waiting() >= std::max(1, last / 4)) {
      const auto [network, most] = st.UserTable.MostWaitingNetwork();
      if (most <= st.UserTable.WaitingFromNetwork(address) || !EndOldestWaitingLogin(st, network)) {
        return Answer::Page(ChatFullPage(st));
      }
    }

    int slot = 0;
    for (int i = 1; i <= last; ++i) {
      if (st.UserTable.at(kUniqueId, i).empty()) {
        slot = i;
        break;
      }
    }
    if (slot == 0) {
      return Answer::Page(ChatFullPage(st));
    }

    e = 7;
    const std::string uniqueId = FreshId(st, "");
    const std::string publicId = FreshId(st, uniqueId);
    st.UserTable.at(kUniqueId, slot) = uniqueId;
    st.UserTable.PublicId(slot) = publicId;
    st.UserTable.SetAddress(slot, address);
    st.UserTable.SetWaiting(slot, true);

    e = 8;
    if (!LetEventsRun(st)) return {};
    if (st.UserTable.at(kUniqueId, slot) != uniqueId ||
        st.UserTable.PublicId(slot) != publicId) {
      return Answer::Close();
    }
    // A login with the same name may have been completed meanwhile.
    if (NameTaken(st, values.at(0), slot)) {
      st.UserTable.Free(slot);
      return Answer::Page(NameTakenPage(st));
    }

    e = 9;
    const std::string now = StoreDateTime(st.host->Now());
    st.UserTable.at(kUserName, slot) = values[0];
    st.UserTable.at(kLastRequest, slot) = now;
    st.UserTable.at(kLoginTime, slot) = now;
    st.UserTable.at(kBrowser, slot) = browser;
    st.UserTable.at(kForum, slot) = "-1";
    // By count: GCC 12 takes `= "0"` on a table cell for an overlapping copy.
    st.UserTable.at(kLastSeen, slot).assign(1, '0');
    for (int i = 1; i <= st.LastLoginField; ++i) {
      st.UserTable.at(LoginFieldColumn(i), slot) = values.at(size_t(i));
    }

    ++st.TotalVisitors;
    ++st.CurrentVisitors;

    e = 11;
    return Answer::Page(ForumChoicePage(st, uniqueId));
  } catch (const std::exception& error) {
    AppendDiagnostic(st, Trap::kUserLogin, error.what(), {e});
  }
  return {};
}

}  // namespace pvx
