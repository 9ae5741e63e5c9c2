/*
 * Holds the table of settings keys, judges single values and checks a whole settings file.
 * SettingsWarnings cuts the file to what the server reads, asks FindSetting and
 * FindNumberedSettings which occurrences count, and walks those beside the lines, both in file
 * order. That tells whether a line sets its own key, sets one from its middle, repeats one or
 * names none that is known; the values go to SettingProblem. Row pointers and spans point into the
 * vector behind Rows, so they hold only until a ScopedSettingsKey is made or ends.
 */
#include "base/settings_keys.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <optional>

#include "base/address.h"
#include "base/files.h"
#include "base/settings_format.h"
#include "base/text.h"

namespace pvx {

namespace {

constexpr const char* kFileName = "Palaverix.INI";
// A line longer than this is shown cut, so that a warning stays one line
// that a terminal shows whole.
constexpr size_t kShownLength = 120;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Leaves CRs in place, unlike the function of the same name in base/http_request.h.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool AllDigits(std::string_view s) {
  // The empty text is refused by hand, since all_of is true for an empty range.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `s` is a whole number from `least` to `most`.
bool NumberIn(std::string_view s, int least, int most) {
  // Ten digits always fit a long long, so stoll cannot throw; a longer text is refused even when
  // it is only leading zeros.
  if (!AllDigits(s) || s.size() > 10) return false;
  const long long n = std::stoll(std::string(s));
  return n >= least && n <= most;
}

std::string RangeText(const SettingsKey& key) {
  // A limit this high is worded as no upper limit, though NumberIn still holds the value to it.
  if (key.most >= 1000000000) return "a whole number of " + std::to_string(key.least) + " or more";
  return "a whole number from " + std::to_string(key.least) + " to " + std::to_string(key.most);
}

// A copy of the constant table, so that ScopedSettingsKey can add rows while the program runs. The
// function-local static is filled on first use, whichever caller comes first.
std::vector<SettingsKey>& Rows() {
  static std::vector<SettingsKey> rows(std::begin(kSettingsKeys), std::end(kSettingsKeys));
  return rows;
}

}  // namespace

std::span<const SettingsKey> SettingsKeys() { return Rows(); }

ScopedSettingsKey::ScopedSettingsKey(const SettingsKey& key) {
  std::vector<SettingsKey>& rows = Rows();
  const auto families = std::find_if(rows.begin(), rows.end(), [](const SettingsKey& k) { return k.numbered(); });
  // The row goes just ahead of the first numbered family, or at the end if there is none.
  // Inserting may move the vector's storage, which leaves earlier row pointers dangling.
  rows.insert(families, key);
}

// Puts the constant table back whole instead of removing one row, so the end of one scope also
// drops the rows of any other still open.
ScopedSettingsKey::~ScopedSettingsKey() { Rows().assign(std::begin(kSettingsKeys), std::end(kSettingsKeys)); }

// "PortNumber=" gives "PortNumber"; a family such as "Forum#" has no "=" to lose and comes back
// whole.
std::string_view FormName(const SettingsKey& key) {
  return key.name.ends_with('=') ? key.name.substr(0, key.name.size() - 1) : key.name;
}

// Compares letters exactly. Null means that no plain key has this name; a numbered family is
// passed over even when its name matches.
const SettingsKey* FindFormKey(std::string_view field) {
  for (const SettingsKey& key : SettingsKeys()) {
    if (!key.numbered() && FormName(key) == field) return &key;
  }
  return nullptr;
}

// Returns an empty string for a value that will do, else a phrase that SettingsWarnings sets after
// the line. Blanks around the value are ignored, except by kDirectory, which takes `value`
// untrimmed.
std::string SettingProblem(const SettingsKey& key, std::string_view value) {
  const std::string_view v = TrimBlanks(value);
  switch (key.form) {
    case ValueForm::kText:
      return {};
    case ValueForm::kPort:
      return NumberIn(v, 1, 65535) ? std::string() : "not a port number from 1 to 65535";
    case ValueForm::kNumber:
      return NumberIn(v, key.least, key.most) ? std::string() : "not " + RangeText(key);
    case ValueForm::kNumberOrNone:
      return v.empty() || NumberIn(v, key.least, key.most) ? std::string()
                                                         : "not " + RangeText(key) + ", nor empty for the default";
    case ValueForm::kSecondsOrNone: {
      const size_t point = v.find('.');
      // A point needs digits on both sides: "0.5" passes, ".5" and "1." do not. Without a point,
      // substr(0, npos) takes the whole text. A second point fails as a character that is no
      // digit.
      const bool ok = v.empty() || (AllDigits(v.substr(0, point)) &&
                                    (point == std::string_view::npos || AllDigits(v.substr(point + 1))));
      return ok ? std::string() : "not a number of seconds (such as 1 or 0.5), nor empty for the default";
    }
    case ValueForm::kCheckBox:
      return v == "0" || v == "1" ? std::string() : "not 0 or 1";
    case ValueForm::kThreeState:
      return v == "0" || v == "1" || v == "2" ? std::string() : "not 0, 1 or 2 (greyed)";
    case ValueForm::kLogChoice:
      return v == "0" || v == "1" || v == "2" ? std::string() : "not 0, 1 or 2";
    case ValueForm::kAddress:
      return v.empty() || IsIpAddress(v, kWithScope) ? std::string() : "not an IP address (empty for every address)";
    case ValueForm::kAddresses: {
      if (v.empty()) return {};
      std::string_view rest = v;
      while (true) {
        const size_t comma = rest.find(',');
        // The last item has no comma after it, so the npos makes substr take all that is left. The
        // first item that fails ends the check and is the one named.
        const std::string_view item = TrimBlanks(rest.substr(0, comma));
        if (!IsIpAddress(item, kWithScope | kInBrackets)) return "'" + std::string(item) + "' is not an IP address";
        if (comma == std::string_view::npos) return {};
        rest = rest.substr(comma + 1);
      }
    }
    case ValueForm::kGmtOffset: {
      // The size is tested first, so the later characters are known to exist. "+0130" is read as
      // 01 hours and 30 minutes; "+0160" fails on its minutes.
      const bool ok = v.size() == 5 && (v[0] == '+' || v[0] == '-') && AllDigits(v.substr(1)) &&
                      NumberIn(v.substr(1, 2), 0, 23) && NumberIn(v.substr(3, 2), 0, 59);
      return ok ? std::string() : "not of the form +HHMM or -HHMM, such as +0100";
    }
    case ValueForm::kDirectory: {
      // As the server looks the templates up: the text as it stands, a
      // final "\" added, "\" read as "/".
      std::string dir(value);
      // "html" becomes "html/", and an empty value becomes "/". This form asks the file system, so
      // the same value may pass at one time and fail at another.
      if (dir.empty() || dir.back() != '\\') dir += '\\';
      std::replace(dir.begin(), dir.end(), '\\', '/');
      const Status status = ReadableDirectory(dir);
      if (!status.ok()) return "'" + dir + "' is no directory the server can read (" + status.Text() + ")";
      // Without its login page every visitor would be served an empty one.
      if (FindFileAnyCase(dir, kLoginTemplate).empty()) return "'" + dir + "' holds no " + kLoginTemplate + ", the login page";
      return {};
    }
  }
  return {};
}

namespace {

// Letters compared in any case; only the first kMostCompared characters of
// each, which is longer than any key.
constexpr size_t kMostCompared = 48;

// Counts the fewest insertions, deletions and replacements that turn one text into the other,
// keeping a single row of the usual table. "Prot" and "Port" are 2 apart, since swapped letters
// cost two replacements. The cut to kMostCompared is also what keeps the indexes within `row`.
size_t EditDistance(std::string_view a, std::string_view b) {
  a = a.substr(0, kMostCompared);
  b = b.substr(0, kMostCompared);
  size_t row[kMostCompared + 1];
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Holds the previous row's value at j - 1, which the loop has already overwritten in `row` by
    // the time it is needed.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      const size_t change = diagonal + (AsciiLowerChar(a[i - 1]) == AsciiLowerChar(b[j - 1]) ? 0 : 1);
      row[j] = std::min(std::min(row[j], row[j - 1]) + 1, change);
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The key nearest to `name` (the text before a line's "="), written as it
// would stand in the file ("PortNumber=", "Forum#001=").
std::string NearestKey(std::string_view name, const SettingsKey*& row) {
  name = TrimBlanks(name);
  std::string_view stem = name;
  while (!stem.empty() && stem.back() >= '0' && stem.back() <= '9') stem.remove_suffix(1);
  // For "Forun#003" the stem is "Forun#" and the digits "003". The stem is compared with the
  // families, so the number adds nothing to the distance, and the answer can be "Forum#003=".
  const std::string_view digits = name.substr(stem.size());
  size_t best = SIZE_MAX;
  std::string nearest;
  for (const SettingsKey& key : SettingsKeys()) {
    if (!key.inFile) continue;
    // A plain name drops its "=" here, because the text it is compared with ends before the line's
    // "=".
    const std::string_view word = key.numbered() ? key.name : key.name.substr(0, key.name.size() - 1);
    const std::string_view compared = (key.numbered() ? stem : name).substr(0, kMostCompared);
    // The distance is at least the difference of the lengths.
    const size_t least = compared.size() > word.size() ? compared.size() - word.size() : word.size() - compared.size();
    // Skips the full comparison where it cannot win. Equal distances are skipped too, so the
    // earliest row keeps a tie.
    if (least >= best) continue;
    const size_t d = EditDistance(compared, word);
    if (d >= best) continue;
    best = d;
    row = &key;
    // The reader's own number is kept when it has three digits; otherwise "001" shows the form
    // expected.
    nearest = std::string(key.name) + (key.numbered() ? (digits.size() == 3 ? std::string(digits) : "001") + "=" : "");
  }
  return nearest;
}

// The line as a warning shows it: the values of secret keys hidden, cut to
// a length a terminal shows.
std::string ShownLine(std::string_view line, bool hideValue) {
  std::string shown(line);
  size_t hideFrom = std::string::npos;
  if (hideValue) hideFrom = shown.find('=');
  for (const SettingsKey& key : SettingsKeys()) {
    if (!key.secret) continue;
    const size_t at = shown.find(key.name);
    if (at == std::string::npos) continue;
    hideFrom = std::min(hideFrom, shown.find('=', at + key.name.size()));
  }
  if (hideFrom != std::string::npos && hideFrom + 1 < shown.size()) shown.replace(hideFrom + 1, std::string::npos, "(hidden)");
  if (shown.size() > kShownLength) shown = shown.substr(0, kShownLength) + "...";
  return shown;
}

// Where the server takes a key from: the first occurrence of a plain key
// with a line end after it, and every line of a numbered family as its scan
// finds them.
struct Occurrence {
  size_t at;
  const SettingsKey* key;
};

// Rows that are not read from the file are left out. The sort matters: the keys are searched in
// table order, while SettingsWarnings passes through the result once, in file order.
std::vector<Occurrence> OccurrencesThatCount(std::string_view text) {
  std::vector<Occurrence> found;
  for (const SettingsKey& key : SettingsKeys()) {
    if (!key.inFile) continue;
    if (!key.numbered()) {
      if (const std::optional<FoundSetting> setting = FindSetting(text, key.name)) found.push_back({setting->at, &key});
      continue;
    }
    for (const FoundSetting& setting : FindNumberedSettings(text, key.name)) found.push_back({setting.at, &key});
  }
  std::sort(found.begin(), found.end(), [](const Occurrence& a, const Occurrence& b) { return a.at < b.at; });
  return found;
}

class Report {
 public:
  void Add(size_t lineNumber, std::string_view line, const std::string& what, bool hideValue = false) {
    std::string warning = std::string(kFileName) + " line " + std::to_string(lineNumber) + ": " +
                          ShownLine(line, hideValue) + ": " + what;
    // A warning is one line: a CR or another control character in the
    // file's text shows as "?".
    for (char& c : warning) {
      // Without the cast, bytes from 128 up would be negative where char is signed, and UTF-8
      // letters would turn into "?".
      if ((unsigned char)c < 32 && c != '\t') c = '?';
    }
    warnings_.push_back(std::move(warning));
  }
  // Moves the list out, so it is to be the last call on a report.
  std::vector<std::string> Take() { return std::move(warnings_); }

 private:
  std::vector<std::string> warnings_;
};

}  // namespace

// The name must carry its closing "=" or "#", unlike the field name that FindFormKey takes.
const SettingsKey* FindSettingsKey(std::string_view name) {
  for (const SettingsKey& key : SettingsKeys()) {
    if (key.name == name) return &key;
  }
  return nullptr;
}

std::vector<std::string> SettingsWarnings(std::string_view file) {
  const std::string_view text = file.substr(0, kSettingsReadLimit);
  const std::vector<Occurrence> counted = OccurrencesThatCount(text);

  // The start of every line of `text`, for the line number of a position.
  std::vector<size_t> starts{0};
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') starts.push_back(i + 1);
  }
  auto lineOf = [&starts](size_t at) {
    // Counts the line starts at or before `at`, which is the line's number from 1. With starts 0,
    // 10 and 25, position 12 gives 2.
    return size_t(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin());
  };

  Report report;
  std::map<std::string, size_t> numberedSeen;  // "ForumMax#003" -> its first line
  // Only ever moves forward; each line below takes the occurrences that fall within it.
  auto next = counted.begin();
  for (size_t n = 0; n < starts.size(); ++n) {
    const size_t start = starts[n];
    const size_t end = LineEndAt(text, start);
    const size_t lineNumber = n + 1;
    // A text that ends in a line end has an empty last piece, which gets no warning unless the
    // file goes on past the limit.
    if (end == std::string_view::npos) {
      // The last piece of the text, which no line end closes.
      if (file.size() > kSettingsReadLimit) {
        // Searched in `file`, not in `text`, so that the warning shows the line as it stands and
        // not cut at the limit.
        const size_t lineEnd = LineEndAt(file, start);
        const std::string_view whole = file.substr(start, lineEnd == std::string_view::npos ? file.npos : lineEnd - start);
        report.Add(lineNumber, whole,
                   "the server reads only the first " + std::to_string(kSettingsReadLimit) +
                       " bytes of the file: this line and those after it are ignored");
      } else if (!TrimBlanks(text.substr(start)).empty()) {
        std::string_view tail = text.substr(start);
        while (!tail.empty() && tail.back() == '\r') tail.remove_suffix(1);
        report.Add(lineNumber, tail, "the last line has no line end and is ignored: add one");
      }
      break;
    }
    const std::string_view line = text.substr(start, end - start);
    const size_t lead = line.find_first_not_of(" \t");
    if (lead == std::string_view::npos) continue;
    const bool comment = line[lead] == ';' || line[lead] == '#';
    const bool heading = line[lead] == '[';

    // The key the line starts with, if any.
    const SettingsKey* own = nullptr;
    for (const SettingsKey& key : SettingsKeys()) {
      // The names end in "=" or "#", so "ForumMax#001=" is not taken for a line of "Forum#".
      if (key.inFile && line.substr(lead, key.name.size()) == key.name) own = &key;
    }

    bool ownCounts = false;
    bool setsFromWithin = false;
    // The walk covers all the hits in the line, since a line may set its own key and, from within
    // its value, another.
    for (; next != counted.end() && next->at <= start + line.size(); ++next) {
      const std::string keyName(next->key->name);
      if (comment) {
        report.Add(lineNumber, line,
                   "looks like a comment, yet sets " + keyName + ": the server finds a key wherever it stands");
      } else if (next->key == own && next->at == start + lead) {
        ownCounts = true;
      } else {
        setsFromWithin = true;
        report.Add(lineNumber, line,
                   "sets " + keyName + " from the middle of the line: the server finds a key wherever it stands");
      }
    }
    if (comment) continue;

    if (own != nullptr && !own->numbered()) {
      if (!ownCounts) {
        // The occurrence that counts is looked up by its row, so that the warning can name the
        // line that wins.
        const auto first = std::find_if(counted.begin(), counted.end(),
                                        [own](const Occurrence& o) { return o.key == own; });
        const std::string where = first == counted.end() ? std::string("an earlier line")
                                                         : "line " + std::to_string(lineOf(first->at));
        report.Add(lineNumber, line,
                   std::string(own->name) + " stands twice: " + where + " sets it, and this one is ignored",
                   own->secret);
        continue;
      }
      const std::string problem = SettingProblem(*own, line.substr(lead + own->name.size()));
      if (!problem.empty()) report.Add(lineNumber, line, problem, own->secret);
      continue;
    }
    if (own != nullptr) {
      if (!ownCounts) continue;
      const std::string_view rest = line.substr(lead + own->name.size());
      const std::string_view number = rest.substr(0, 3);
      // In "Forum#1=Tea" the three characters are "1=T", which are not all digits. The sizes are
      // tested before rest[3] is read, as the line may end sooner.
      if (!AllDigits(number) || number.size() < 3 || rest.size() < 4 || rest[3] != '=') {
        report.Add(lineNumber, line,
                   std::string(own->name) + " takes a number of three digits and \"=\", as " + std::string(own->name) +
                       "001=",
                   own->secret);
        continue;
      }
      // Only after the test for three digits can stoi be called without a risk that it throws.
      if (own->forumIndex && std::stoi(std::string(number)) > kLastForumIndex) {
        report.Add(lineNumber, line,
                   "forum " + std::string(number) + " is past the last one, " + std::to_string(kLastForumIndex),
                   own->secret);
        continue;
      }
      const std::string id = std::string(own->name) + std::string(number);
      // emplace leaves an existing entry as it is, so a third line with the same number is still
      // pointed to the first one.
      const auto [seen, fresh] = numberedSeen.emplace(id, lineNumber);
      if (!fresh) {
        report.Add(lineNumber, line,
                   id + "= stands twice, on line " + std::to_string(seen->second) + " too: " +
                       (own->forumIndex ? "the later line counts"
                                        : "the number is not used, each line adds one more"),
                   own->secret);
        continue;
      }
      const std::string problem = SettingProblem(*own, rest.substr(4));
      if (!problem.empty()) report.Add(lineNumber, line, problem, own->secret);
      continue;
    }
    // A heading is no key, and a line that sets something from its middle already has its warning;
    // a guess at a misspelt name would only add a second.
    if (heading || setsFromWithin) continue;
    const size_t equals = line.find('=', lead);
    // Text without a "=" cannot be a misspelt key line and is passed over in silence.
    if (equals == std::string_view::npos) continue;
    const SettingsKey* nearestRow = nullptr;
    const std::string nearest = NearestKey(line.substr(lead, equals - lead), nearestRow);
    // When the nearest key is a secret one, the line is probably that key misspelt, so what
    // follows its "=" is hidden.
    report.Add(lineNumber, line, "no such key; did you mean " + nearest,
               nearestRow != nullptr && nearestRow->secret);
  }
  return report.Take();
}

}  // namespace pvx
