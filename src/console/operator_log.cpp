/*
 * Appends the operator's actions to a log as comma-separated fields and reads the newest of them
 * back for display. Reading takes a bounded piece from the file's end, cuts it into lines, keeps
 * the last ones asked for and splits each into its fields, so its cost does not grow with the log.
 */
#include "console/operator_log.h"

#include "base/datetime.h"
#include "stats/logs.h"

namespace pvx {

namespace {

// Enough for the lines shown: a line is seldom above a few hundred bytes.
constexpr size_t kTailBytes = size_t{256} * 1024;

}  // namespace

void LogOperatorAction(State& st, AppendFile& log, std::string_view address, std::string_view action,
                       std::string_view whom, std::string_view detail) {
  const std::string line = LogLine()
                               .Field(FormatDateTime(st.host->Now(), kLogDatePattern))
                               .Field(address)
                               .Field(action)
                               .Field(whom)
                               .Field(detail)
                               .Done();
  AppendLogLine(st, log, kOperatorLogName, line);
}

// Undoes the quoting of a line: the text "a ""b""",c gives the two fields a "b" and c. A comma
// inside quotes belongs to the field, and an empty line gives no fields.
std::vector<std::string> ReadLogFields(std::string_view line) {
  std::vector<std::string> fields;
  size_t i = 0;
  while (i < line.size()) {
    std::string field;
    if (line[i] == '"') {
      ++i;
      while (i < line.size()) {
        if (line[i] == '"') {
          // Two quotes in a row inside a quoted field stand for one quote; a single one ends the
          // field.
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field.push_back(line[i++]);
      }
      while (i < line.size() && line[i] != ',') field.push_back(line[i++]);
    } else {
      while (i < line.size() && line[i] != ',') field.push_back(line[i++]);
    }
    fields.push_back(std::move(field));
    if (i < line.size()) ++i;  // the comma
  }
  return fields;
}

std::vector<std::vector<std::string>> LastOperatorLogLines(size_t count) {
  std::string bytes;
  if (!ReadFileTail(kOperatorLogName, bytes, kTailBytes).ok()) return {};
  std::vector<std::string_view> lines;
  std::string_view rest = bytes;
  // A tail cut inside a line starts at the next whole one.
  if (bytes.size() == kTailBytes) {
    // A full tail without a line end holds no whole line, so nothing of it is shown.
    const size_t lf = rest.find('\n');
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
  }
  while (!rest.empty()) {
    const size_t lf = rest.find('\n');
    // Without a further line end lf is npos and substr takes all that is left, so a last line
    // lacking its line end is still read.
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
  }
  // With 250 lines and a count of 200 the output starts at index 50; with 200 or fewer it starts
  // at 0.
  const size_t first = lines.size() > count ? lines.size() - count : 0;
  std::vector<std::vector<std::string>> out;
  for (size_t k = first; k < lines.size(); ++k) out.push_back(ReadLogFields(lines[k]));
  return out;
}

}  // namespace pvx
