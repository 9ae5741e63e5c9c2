#include "chat/operator_commands.h"

#include <algorithm>
#include <cstdint>

#include "chat/change_sink.h"
#include "chat/messages.h"
#include "core/initialize.h"
#include "core/settings_file.h"
#include "base/text.h"
#include "stats/logs.h"

namespace pvx {

namespace {

void Changed(State& st) { st.host->SettingsChanged(); }

bool IsForum(const State& st, int forum) {
  return forum >= 0 && size_t(forum) < st.live.ForumsList.size();
}

// The capacity of a forum added while the server runs (as a start gives a
// forum the file sets none for).
constexpr int kNewForumCapacity = 20;

// Forum `f`'s tables as a new forum finds them.
void ResetForum(State& st, int f) {
  MessageTable& m = st.ForumMessages;
  m.ClearForum(f);
  m.Count(f) = "1";
  m.at(kSequence, 1, f) = "1";
  m.at(kSender, 1, f) = "Administrator";
  m.at(kMessageText, 1, f) = st.LanguageText[kLangWelcome];
  st.ForumStatus.at(size_t(f)) = {};
  st.ForumStatus[size_t(f)][kParticipants] = "0";
  st.ForumStatus[size_t(f)][kPeakParticipants] = "0";
  st.ForumMax.at(size_t(f)) = kNewForumCapacity;
  st.ForumPasswords.at(size_t(f)).clear();
  NoteForumChanged(st, f);
}

// Everything forum `from` holds, onto index `to` (its templates stay).
void MoveForum(State& st, int from, int to) {
  st.ForumMessages.MoveForum(from, to);
  st.ForumStatus.at(size_t(to)) = std::move(st.ForumStatus.at(size_t(from)));
  st.ForumMax.at(size_t(to)) = st.ForumMax.at(size_t(from));
  st.ForumPasswords.at(size_t(to)) = std::move(st.ForumPasswords.at(size_t(from)));
  NoteForumChanged(st, from);
  NoteForumChanged(st, to);
}

// The forum list changed: the pages that show it follow.
void ForumListChanged(State& st, int fromForum) {
  ++st.ForumChanges;
  BuildForumSelectForm(st);
  for (int f = std::max(fromForum, 0); f <= st.MaxForums && size_t(f) < st.ForumTemplates.size(); ++f) {
    NameForumHeader(st, f);
  }
}

// The row of a setting the window and the console's form show.
const SettingsKey* FormRow(std::string_view key) {
  const SettingsKey* row = FindFormKey(key);
  return row != nullptr && row->onForm() ? row : nullptr;
}

}  // namespace

ForumAdd AddForum(State& st, const std::string& name) {
  if (name.empty()) return ForumAdd::kEmptyName;
  // The forum tables hold forums 0..MaxForums.
  const size_t f = st.live.ForumsList.size();
  if (f >= size_t(st.MaxForums) + 1 || f >= st.ForumMax.size() || !st.ForumMessages.Holds(kMessageCount, 1, int(f))) {
    return ForumAdd::kListFull;
  }
  ResetForum(st, int(f));
  st.live.ForumsList.push_back(name);
  ForumListChanged(st, int(f));
  Changed(st);
  return ForumAdd::kAdded;
}

ForumDelete DeleteForum(State& st, int forum) {
  if (!IsForum(st, forum)) return ForumDelete::kNoSuchForum;
  if (forum == 0 || st.live.ForumsList[size_t(forum)] == kMainForumName) return ForumDelete::kMainForum;
  const std::string name = st.live.ForumsList[size_t(forum)];
  const int last = int(st.live.ForumsList.size()) - 1;
  // Its visitors go to the Main Forum and see what comes after the line
  // that tells them why; those of the later forums move up with them.
  const std::string& mainCount = st.ForumMessages.Count(0);
  const std::string mainNewest = st.ForumMessages.at(kSequence, ReadInt(mainCount), 0);
  int moved = 0;
  const int lastSlot = st.UserTable.LastVisitorSlot(st.UserSlotCount);
  for (int slot = 1; slot <= lastSlot; ++slot) {
    std::string& field = st.UserTable.at(kForum, slot);
    if (field.empty() || st.UserTable.at(kUniqueId, slot).empty()) continue;
    const int f = ReadInt(field);
    if (f == forum) {
      field = "0";
      st.UserTable.at(kLastSeen, slot) = mainNewest.empty() ? std::string("1") : mainNewest;
      ++moved;
    } else if (f > forum) {
      field = std::to_string(f - 1);
    }
  }
  for (int f = forum; f < last; ++f) MoveForum(st, f + 1, f);
  ResetForum(st, last);
  st.live.ForumsList.erase(st.live.ForumsList.begin() + forum);
  if (moved > 0) {
    std::string& count = st.ForumStatus.at(0)[kParticipants];
    count = std::to_string(ReadInt(count) + moved);
    AddForumMessage(st, 0, 0, st.live.AdminUserName,
                    "The forum " + name + " was closed: its visitors are now in the Main Forum.", "ADMIN", 0);
  }
  ++st.ForumDeletions;
  ForumListChanged(st, forum);
  Changed(st);
  return ForumDelete::kDeleted;
}

bool RenameForum(State& st, int forum, const std::string& name) {
  if (!IsForum(st, forum) || name.empty()) return false;
  if (st.live.ForumsList[size_t(forum)] == name) return true;
  st.live.ForumsList[size_t(forum)] = name;
  ForumListChanged(st, forum);
  Changed(st);
  return true;
}

bool ChangeForum(State& st, int forum, const std::string& capacity, const std::string& password) {
  if (!IsForum(st, forum) || size_t(forum) >= st.ForumMax.size() || size_t(forum) >= st.ForumPasswords.size()) {
    return false;
  }
  const double typed = ReadLeadingDecimal(capacity);
  const int64_t max = typed == 0 ? 1 : RoundEven(typed);
  st.ForumMax[size_t(forum)] = int(std::clamp<int64_t>(max, -32768, 32767));
  st.ForumPasswords[size_t(forum)] = password;
  Changed(st);
  return true;
}

bool PostAsOperator(State& st, int forum, const std::string& sender, const std::string& message) {
  const bool exists = IsForum(st, forum) && st.ForumMessages.Holds(kMessageCount, 1, forum);
  // A forum that is not there is noted in the diagnostic log, as the
  // window's "&Post" with no forum selected does.
  AddForumMessage(st, 0, exists ? forum : -1, sender, message, "ADMIN", 0);
  return exists;
}

void AddLoginField(State& st, const std::string& name) {
  st.live.LoginFieldsList.push_back(name);
  Changed(st);
}

bool DeleteLoginField(State& st, int field) {
  if (field <= 0 || size_t(field) >= st.live.LoginFieldsList.size()) return false;
  st.live.LoginFieldsList.erase(st.live.LoginFieldsList.begin() + field);
  Changed(st);
  return true;
}

void SetShutdown(State& st, bool checked) {
  if (st.live.SHUTDOWN == checked) return;
  st.live.SHUTDOWN = checked;
  Changed(st);
}

bool SaveLiveSettings(State& st) { return SaveSettings(st); }

std::vector<LiveSettingKey> WindowSettingKeys() {
  std::vector<LiveSettingKey> keys;
  for (const SettingsKey& row : SettingsKeys()) {
    if (!row.onForm()) continue;
    const LiveSettingKey::Kind kind = row.form == ValueForm::kLogChoice ? LiveSettingKey::kChoice
                                      : row.form == ValueForm::kCheckBox || row.form == ValueForm::kThreeState
                                          ? LiveSettingKey::kCheck
                                          : LiveSettingKey::kText;
    keys.push_back({FormName(row), kind, row.caption, &row});
  }
  return keys;
}

std::string LiveSettingText(const State& st, std::string_view key) {
  const SettingsKey* row = FormRow(key);
  return row == nullptr ? std::string() : SettingText(st, *row);
}

std::string LiveSettingProblem(const State& st, std::string_view key, const std::string& value) {
  const SettingsKey* row = FormRow(key);
  if (row == nullptr) return "no such setting";
  // A setting holds one line: a line break would end its line in the
  // settings file and start a key of its own.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return "not one line";
  // A box takes no more than its limit, or than the longer value the
  // program put in it.
  if (row->boxLimit > 0 && value.size() > std::max(size_t(row->boxLimit), SettingText(st, *row).size())) {
    return "longer than its box takes, " + std::to_string(row->boxLimit) + " characters";
  }
  return SettingProblem(*row, value);
}

bool SetLiveSetting(State& st, std::string_view key, const std::string& value, std::string* why) {
  if (why != nullptr) why->clear();
  const SettingsKey* found = FormRow(key);
  // The value the setting holds already changes nothing; a click on the
  // chat box, though, runs its rebuild even when the value stays.
  if (found != nullptr && found->name != "ChatBox=" && SettingText(st, *found) == value) return true;
  const std::string problem = LiveSettingProblem(st, key, value);
  if (why != nullptr) *why = problem;
  if (!problem.empty()) return false;
  const SettingsKey& row = *found;
  StoreSetting(st, row, value);
  if (row.name == "ChatBox=") BuildChatBoxInput(st);
  if (row.name == "LogSettings=") CloseUnusedLogs(st);
  Changed(st);
  return true;
}

}  // namespace pvx
