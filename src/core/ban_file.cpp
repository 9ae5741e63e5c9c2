#include "core/ban_file.h"

#include <algorithm>

#include "base/datetime.h"
#include "base/files.h"
#include "core/state.h"

namespace pvx {

int BanList::Add(BanRecord r) {
  r.entry = nextEntry++;
  records.push_back(std::move(r));
  return records.back().entry;
}

bool BanList::DropExpired(int64_t now) {
  const size_t before = records.size();
  std::erase_if(records, [now](const BanRecord& r) { return r.until != 0 && r.until <= now; });
  std::erase_if(removedIds, [now](const auto& id) { return id.second.until <= now; });
  return records.size() != before;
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
    const auto same = std::find_if(list.records.begin(), list.records.end(), [&r](const BanRecord& old) {
      return old.removal == r.removal && old.name == r.name && old.address == r.address && old.until == r.until;
    });
    r.entry = same != list.records.end() ? same->entry : list.nextEntry++;
    kept.push_back(std::move(r));
  }
  list.records = std::move(kept);
  if (list.DropExpired(CivilSeconds(st.host->Now()))) SaveBanFile(st);
}

bool SaveBanFile(CoreState& st) {
  const FileStatus status = ReplaceFile(kBanFileName, BanFileText(st.Banned.records));
  if (status.ok()) return true;
  st.host->Warning(std::string(kBanFileName) + ": could not be written (" + status.Text() + ")");
  return false;
}

}  // namespace pvx
