/*
 * Turns ban records into the lines of the ban file and back. Writing picks a key for each record
 * and escapes the names; reading cuts the text into lines, hands each to one entry reader, and
 * keeps the record only when that reader returns no complaint. The two directions share the key
 * constants and the escape pair, so a change to the form must be made on both sides.
 */
#include "base/ban_format.h"

#include "base/address.h"
#include "base/datetime.h"
#include "base/text.h"

namespace pvx {

namespace {

constexpr std::string_view kRemoveKey = "Remove=";
constexpr std::string_view kBanKey = "Ban=";
constexpr std::string_view kMuteKey = "Mute=";
constexpr std::string_view kUntilLifted = "UntilLifted";

// "%" is escaped too, so that a name holding the plain text "%0D" survives: it is written "%250D"
// and read back as "%0D". Commas need no escape, the name being the last field.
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
    // Near the end `rest` is shorter than three characters and matches nothing, so a stray "%" is
    // kept as it stands.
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
    r.removal = true;
    rest = line.substr(kRemoveKey.size());
  } else if (line.starts_with(kMuteKey)) {
    // A mute counts as a removal as well, which gives it the same three fields and checks.
    r.removal = r.mute = true;
    rest = line.substr(kMuteKey.size());
  } else if (line.starts_with(kBanKey)) {
    rest = line.substr(kBanKey.size());
  } else {
    return "neither Remove=, Mute= nor Ban=";
  }
  const size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return "no address after the time";
  const std::string_view time = rest.substr(0, comma);
  rest = rest.substr(comma + 1);
  // Zero means until lifted, so a written time that comes to 0 or less is refused.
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
    r.name = UnescapeName(rest.substr(next + 1));
    if (TrimSpaces(r.name).empty()) return "an empty name";
  }
  // A removal may lack an address (the visitor's was not known).
  if (r.removal) {
    if (!address.empty() && !IsIpAddress(address)) return "'" + std::string(address) + "' is not an IP address";
    r.address = address;
  } else {
    // A ban holds an address or a network; older files hold addresses only.
    r.address = CanonicalRange(address);
    if (r.address.empty()) return "'" + std::string(address) + "' is not an IP address, nor a network of at most /16 (IPv4) or /32 (IPv6)";
  }
  return {};
}

}  // namespace

std::string BanFileText(const std::vector<BanRecord>& records) {
  std::string text = "; Palaverix removals and bans, one a line: Remove=time,address,name, Mute=time,address,name or Ban=time,address or network";
  text += CrLf;
  for (const BanRecord& r : records) {
    // Mute is tested first because a mute record has `removal` set too.
    text += r.mute ? kMuteKey : r.removal ? kRemoveKey : kBanKey;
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
    // Without a last line feed `end` is npos, and npos + 1 wraps to 0, which would read the same
    // line for ever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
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
    // Counts accepted entries, not lines: after a comment and a bad line, the third line becomes
    // entry 1.
    r.entry = int(out.size()) + 1;
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace pvx
