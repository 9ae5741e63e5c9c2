// The form of Palaverix.BAN, the file of the operator's removals and bans:
// CR LF text (a line feed alone is read too), one entry a line.
//
//   ; comment
//   Remove=20261221 013000,127.0.0.5,Alice
//   Ban=20261221 013000,127.0.0.9
//   Ban=UntilLifted,::1
//   Ban=20261221 013000,203.0.113.0/24
//   Mute=20261221 013000,127.0.0.6,Bob
//
// "Remove=" refuses a name and an address at login until its time, "Mute="
// the messages of a name and an address until its time, "Ban="
// every request from an address, or from a network written as
// base/address.h's ParseAddressRange reads it, until its time or until
// lifted. Files written before networks could be banned hold addresses
// alone and read as they did. The time
// is the server's local clock in the user table's form. In a name, "%",
// CR and LF are written as %25, %0D and %0A. A line that is none of these
// is left out (and told); the server drops an entry whose time has passed
// when it loads the file (core/ban_file.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pvx {

inline constexpr const char* kBanFileName = "Palaverix.BAN";

struct BanRecord {
  int entry = 0;       // numbered from 1 while the server runs; not in the file
  bool removal = false;  // "Remove=": a name and an address; else an address
  std::string name;    // removals only
  std::string address;  // a ban's: an address or a network (RangeText)
  int64_t until = 0;   // civil seconds (base/datetime.h); 0: until lifted (bans only)
  bool mute = false;   // with removal: "Mute=", his messages refused, not his login
  bool operator==(const BanRecord&) const = default;
};

// The file's text for `records` (CR LF lines, a comment first).
std::string BanFileText(const std::vector<BanRecord>& records);

// The entries of `text`, numbered from 1; each line that is no entry goes
// to `bad` as "Palaverix.BAN line N: <line>: <why>".
std::vector<BanRecord> ParseBanFile(std::string_view text, std::vector<std::string>* bad = nullptr);

}  // namespace pvx
