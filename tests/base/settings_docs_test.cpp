// The settings keys as the operator reads them: docs/settings.md's table
// and the manual page's SETTINGS hold every key of kSettingsKeys, and name
// no key the program does not know, so that the program, the page and the
// manual cannot disagree on which keys there are.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/settings_keys.h"

namespace pvx {
namespace {

// The checkout's top: the shipped templates lie just below it.
std::string SourceFile(const std::string& path) { return std::string(PALAVERIX_TEMPLATES) + "/../" + path; }

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(SourceFile(path));
  EXPECT_TRUE(in) << "cannot read " << path;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::set<std::string> KnownKeys() {
  std::set<std::string> keys;
  for (const SettingsKey& key : kSettingsKeys) {
    if (key.inFile) keys.insert(std::string(key.name));
  }
  return keys;
}

// A key as the documents write it: "PortNumber=" as it stands, a numbered
// family as "Forum#nnn=" (the page) or "Forum#" (the manual), named by its
// prefix "Forum#" as in kSettingsKeys.
std::string KeyName(const std::string& written) {
  static const std::regex family("([A-Za-z]+#)(nnn=)?");
  std::smatch m;
  if (std::regex_match(written, m, family)) return m[1];
  return written;
}

// The first cells of the rows of the table headed "| Key |", in the
// backticks they stand in.
std::vector<std::string> PageKeys(const std::vector<std::string>& lines) {
  static const std::regex row("\\| `([^`]+)` \\|.*");
  std::vector<std::string> keys;
  bool inTable = false;
  for (const std::string& line : lines) {
    if (line.rfind("| Key |", 0) == 0) {
      inTable = true;
      continue;
    }
    if (!inTable || line.rfind("|---", 0) == 0) continue;
    std::smatch m;
    if (!std::regex_match(line, m, row)) {
      if (line.empty() || line[0] != '|') inTable = false;
      continue;
    }
    keys.push_back(m[1]);
  }
  return keys;
}

// Every "Key=" or "Family#" on the tag lines (the line after .TP or .TQ)
// of the section SETTINGS.
std::vector<std::string> ManualKeys(const std::vector<std::string>& lines) {
  static const std::regex key("[A-Za-z]+[=#]");
  std::vector<std::string> keys;
  bool inSettings = false;
  bool tagNext = false;
  for (const std::string& line : lines) {
    if (line.rfind(".SH", 0) == 0) {
      inSettings = line == ".SH SETTINGS";
      continue;
    }
    if (!inSettings) continue;
    if (line == ".TP" || line == ".TQ") {
      tagNext = true;
      continue;
    }
    if (!tagNext) continue;
    tagNext = false;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), key); it != std::sregex_iterator(); ++it)
      keys.push_back(it->str());
  }
  return keys;
}

// Both ways: every known key documented, every documented key known.
void ExpectSameKeys(const std::vector<std::string>& written, const std::string& where) {
  const std::set<std::string> known = KnownKeys();
  std::set<std::string> documented;
  for (const std::string& w : written) {
    const std::string name = KeyName(w);
    EXPECT_TRUE(known.count(name)) << where << " names " << w << ", which the program does not know";
    documented.insert(name);
  }
  for (const std::string& name : known)
    EXPECT_TRUE(documented.count(name)) << name << " (kSettingsKeys) is missing from " << where;
}

TEST(SettingsDocs, TheSettingsPageHasARowForEveryKeyAndNoOther) {
  ExpectSameKeys(PageKeys(Lines("docs/settings.md")), "docs/settings.md's table");
}

TEST(SettingsDocs, TheManualPageHasAnEntryForEveryKeyAndNoOther) {
  ExpectSameKeys(ManualKeys(Lines("packaging/palaverix.1")), "packaging/palaverix.1's SETTINGS");
}

}  // namespace
}  // namespace pvx
