/*
 * Compares user names with outer spaces left out and letters in any case, to tell whether a name
 * is in use and which slots hold it. Both searches pass over slots without a unique identifier.
 * NameTaken also counts the operator's name, which SlotsNamed does not.
 */
#include "chat/names.h"

#include <algorithm>

#include "base/text.h"
#include "core/notice_page.h"

namespace pvx {

namespace {

// Returns a view into `text`, which must outlive it. For "  Ann " the first letter is at 2 and the
// last at 4, giving a length of 3.
std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

bool NameTaken(const State& st, std::string_view name, int except) {
  const std::string_view wanted = Trimmed(name);
  // A blank name is not reported as taken, and past this point front() and back() have a character
  // to read.
  if (wanted.empty()) return false;
  if (SameInAnyCase(wanted, Trimmed(st.live.AdminUserName))) return true;
  const int last = st.UserTable.LastVisitorSlot(st.UserSlotCount);
  if (last < 1) return false;
  const auto names = st.UserTable.Column(kUserName);
  const auto ids = st.UserTable.Column(kUniqueId);
  const size_t size = wanted.size();
  const char first = AsciiLowerChar(wanted.front()), final = AsciiLowerChar(wanted.back());
  for (int slot = 1; slot <= last; ++slot) {
    const std::string& stored = names[slot];
    // Trimming only shortens: a shorter name is another one.
    const size_t n = stored.size();
    if (n < size) continue;
    // Most names differ in length, or in their first or last letter.
    if (n == size && (AsciiLowerChar(stored.front()) != first || AsciiLowerChar(stored.back()) != final)) continue;
    if (slot == except || ids[slot].empty()) continue;
    if (SameInAnyCase(wanted, Trimmed(stored))) return true;
  }
  return false;
}

std::vector<int> SlotsNamed(const State& st, std::string_view name) {
  std::vector<int> slots;
  const std::string_view wanted = Trimmed(name);
  if (wanted.empty()) return slots;
  const int last = st.UserTable.LastVisitorSlot(st.UserSlotCount);
  for (int slot = 1; slot <= last; ++slot) {
    if (st.UserTable.at(kUniqueId, slot).empty()) continue;
    if (SameInAnyCase(wanted, Trimmed(st.UserTable.at(kUserName, slot)))) slots.push_back(slot);
  }
  return slots;
}

std::string NameTakenPage(const State& st) {
  std::string text = "Sorry, that name is taken by another visitor.<BR>";
  text.append("Please choose another name on the <A HREF=").append(1, Quote).append("/Palaverix/");
  text.append(1, Quote).append(">Forum Selection form</A>.");
  return NoticePage(st, "Name taken", text);
}

}  // namespace pvx
