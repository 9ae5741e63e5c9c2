/*
 * Keeps the list of removals and bans and its text file in step. BanFileText and ParseBanFile are
 * the two directions of the format, with names escaped so that one entry stays on one line.
 * LoadBanFile puts the file's entries in place of the list, keeps the numbers of those it already
 * knew, and drops the expired ones. Lines that cannot be read are reported as warnings and
 * skipped, without stopping the load.
 */
#include "core/ban_file.h"

#include <algorithm>

#include "base/address.h"
#include "base/datetime.h"
#include "base/files.h"
#include "core/state.h"
#include "base/text.h"

namespace pvx {

namespace {

constexpr std::string_view kRemoveKey = "Remove=";
constexpr std::string_view kBanKey = "Ban=";
constexpr std::string_view kUntilLifted = "UntilLifted";

// The percent sign is escaped too, or a name that literally holds "%0D" would come back with a
// line end. It is stored as "%250D" and read back as "%0D".
std::string EscapeName(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (c == '%') out += "%25";
    else if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else out += c;
  }
  return out;
}

std::string UnescapeName(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    // Near the end of the name this view is shorter than three characters and matches nothing.
    // Other sequences, such as "%41", stay as they are.
    const std::string_view rest = name.substr(i, 3);
    if (rest == "%25") out += '%';
    else if (rest == "%0D") out += '\r';
    else if (rest == "%0A") out += '\n';
    else {
      out += name[i];
      continue;
    }
    i += 2;
  }
  return out;
}

// Reads one entry; empty text when it is one, else what is wrong.
std::string ReadEntry(std::string_view line, BanRecord& r) {
  std::string_view rest;
  if (line.starts_with(kRemoveKey)) {
    // `removal` is set only here, so `r` must come in fresh. When an error text is returned, `r`
    // may be half filled and is to be dropped.
    r.removal = true;
    rest = line.substr(kRemoveKey.size());
  } else if (line.starts_with(kBanKey)) {
    rest = line.substr(kBanKey.size());
  } else {
    return "neither Remove= nor Ban=";
  }
  const size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return "no address after the time";
  const std::string_view time = rest.substr(0, comma);
  rest = rest.substr(comma + 1);
  // An `until` of 0 means no end, and only a ban may have it. That is why a parsed time of 0 or
  // less is refused below.
  if (time == kUntilLifted && !r.removal) {
    r.until = 0;
  } else if (!ParseStoredDateTime(time, r.until) || r.until <= 0) {
    return r.removal ? "no time of the form 20261221 013000" : "no time of the form 20261221 013000, nor UntilLifted";
  }
  std::string_view address = rest;
  if (r.removal) {
    const size_t next = rest.find(',');
    if (next == std::string_view::npos) return "no name after the address";
    address = rest.substr(0, next);
    // Everything after the second comma is the name, so commas in it need no escape: "a,b" is read
    // back whole.
    r.name = UnescapeName(rest.substr(next + 1));
    if (TrimSpaces(r.name).empty()) return "an empty name";
  }
  // A removal may lack an address (the visitor's was not known).
  if (!(r.removal && address.empty()) && !IsIpAddress(address)) return "'" + std::string(address) + "' is not an IP address";
  r.address = address;
  return {};
}

}  // namespace

int BanList::Add(BanRecord r) {
  r.entry = nextEntry++;
  records.push_back(std::move(r));
  // `r` has been moved from, so the number is read from the stored record.
  return records.back().entry;
}

bool BanList::DropExpired(int64_t now) {
  const size_t before = records.size();
  // Records with an `until` of 0 never expire; the others go in the very second they end.
  std::erase_if(records, [now](const BanRecord& r) { return r.until != 0 && r.until <= now; });
  std::erase_if(removedIds, [now](const auto& id) { return id.second.until <= now; });
  // Only dropped records count, not dropped removedIds: the file holds records alone, so only they
  // are a reason to write it again.
  return records.size() != before;
}

std::string BanFileText(const std::vector<BanRecord>& records) {
  std::string text = "; Palaverix removals and bans, one a line: Remove=time,address,name or Ban=time,address";
  text += CrLf;
  for (const BanRecord& r : records) {
    text += r.removal ? kRemoveKey : kBanKey;
    text += r.until == 0 ? std::string(kUntilLifted) : StoreDateTime(FromCivilSeconds(r.until));
    text.append(1, ',').append(r.address);
    if (r.removal) text.append(1, ',').append(EscapeName(r.name));
    text += CrLf;
  }
  return text;
}

std::vector<BanRecord> ParseBanFile(std::string_view text, std::vector<std::string>* bad) {
  std::vector<BanRecord> out;
  int lineNumber = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Blank and comment lines are counted too, so that a warning names the line an editor shows.
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The blank test comes first, since front() needs a line with at least one character. The
    // heading that BanFileText writes is passed over here by its ";".
    if (TrimSpaces(std::string(line)).empty() || line.front() == ';') continue;
    BanRecord r;
    const std::string why = ReadEntry(line, r);
    if (!why.empty()) {
      if (bad != nullptr) {
        bad->push_back(std::string(kBanFileName) + " line " + std::to_string(lineNumber) + ": " +
                       std::string(line.substr(0, 80)) + ": " + why);
      }
      continue;
    }
    // Numbers by place in the file, starting at 1; LoadBanFile replaces them with the list's own.
    r.entry = int(out.size()) + 1;
    out.push_back(std::move(r));
  }
  return out;
}

void LoadBanFile(CoreState& st) {
  BanList& list = st.Banned;
  std::string text;
  std::vector<BanRecord> read;
  if (const FileStatus status = ReadFile(kBanFileName, text); status.ok()) {
    std::vector<std::string> bad;
    read = ParseBanFile(text, &bad);
    for (const std::string& line : bad) st.host->Warning(line);
  }
  std::vector<BanRecord> kept;
  for (BanRecord& r : read) {
    // All four fields must agree for an entry to keep its number across a reload. One whose time
    // was edited in the file counts as new and takes the next number.
    const auto same = std::find_if(list.records.begin(), list.records.end(), [&r](const BanRecord& old) {
      return old.removal == r.removal && old.name == r.name && old.address == r.address && old.until == r.until;
    });
    r.entry = same != list.records.end() ? same->entry : list.nextEntry++;
    kept.push_back(std::move(r));
  }
  list.records = std::move(kept);
  // A load that finds nothing expired leaves the file untouched.
  if (list.DropExpired(CivilSeconds(st.host->Now()))) SaveBanFile(st);
}

// The file is written whole from the list each time. On failure the list in memory stays as it is,
// and the warning tells why.
bool SaveBanFile(CoreState& st) {
  const FileStatus status = ReplaceFile(kBanFileName, BanFileText(st.Banned.records));
  if (status.ok()) return true;
  st.host->Warning(std::string(kBanFileName) + ": could not be written (" + status.Text() + ")");
  return false;
}

}  // namespace pvx
