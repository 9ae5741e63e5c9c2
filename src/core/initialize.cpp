/*
 * Builds the server's state at start and again at a restart: it sizes the tables, seeds each forum
 * with a welcome message, reads the page templates and prepares the response header and the forum
 * form. InitializeCore first copies the templates in use, because it overwrites them as it goes; a
 * problem on the way puts the copies back, or stops the program when none had been read before.
 * The raw text of each forum header is kept beside the finished one, so that a header can be named
 * again without reading its file.
 */
#include "core/initialize.h"

#include "base/files.h"
#include "base/settings_keys.h"
#include "core/settings_file.h"
#include "core/links.h"
#include "core/notice_page.h"
#include "base/text.h"

namespace pvx {

namespace {

// Reads a template file: NULs become spaces. False when there is no file,
// and when it cannot be read: then `failure` says so (the first one).
bool ReadTemplate(const std::string& headerDir, const std::string& name, std::string& text, std::string& failure) {
  const std::string path = FindTemplateFile(headerDir, name);
  // A missing template is allowed and leaves `failure` alone; only a file that is there but cannot
  // be read counts as a failure.
  if (path.empty()) return false;
  if (!ReadFile(path, text).ok()) {
    if (failure.empty()) failure = "Error 75 - Path/File access error (" + path + ")";
    return false;
  }
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return true;
}

}  // namespace

void BuildForumSelectForm(CoreState& st) {
  std::string& f = st.ForumSelectForm;
  f.clear();
  f.append("<FORM METHOD=").append(1, Quote).append("POST").append(1, Quote);
  f.append(" ACTION=").append(1, Quote).append(SiteLink(st, "HTTP://", "/SwitchForum.X"));
  f.append(1, Quote).append("><SELECT NAME=").append(1, Quote).append("NewForum");
  f.append(1, Quote).append(" SIZE=6 ARIA-LABEL=").append(1, Quote).append("Forums").append(1, Quote).append(">");
  for (size_t i = 0; i < st.live.ForumsList.size(); ++i) {
    f.append("<OPTION VALUE=").append(std::to_string(i));
    // Once forums have been deleted the value carries that count too: forum 3 after two deletions
    // is sent as "3:2", before any as "3".
    if (st.ForumDeletions != 0) f.append(":").append(std::to_string(st.ForumDeletions));
    f.append(">").append(st.live.ForumsList[i]);
  }
  f.append("</SELECT><INPUT TYPE=").append(1, Quote).append("SUBMIT").append(1, Quote);
  f.append(" VALUE=").append(1, Quote).append("Change Forum").append(1, Quote).append(" WIDTH=20>");
}

void NameForumHeader(CoreState& st, int forum) {
  if (forum < 0 || size_t(forum) >= st.ForumTemplates.size()) return;
  auto& templates = st.ForumTemplates[size_t(forum)];
  // Starts from the text as read, where the placeholder still stands; the finished header has lost
  // it and could not take a new name. A forum without a name in the list gets an empty one.
  std::string text = templates[kForumHeaderAsRead];
  const std::string name = size_t(forum) < st.live.ForumsList.size() ? st.live.ForumsList[size_t(forum)] : "";
  ReplaceFirst(text, "&&&&", name);
  templates[kForumHeader] = TrimSpaces(text);
}

std::string FindTemplateFile(const std::string& headerDir, const std::string& name) {
  std::string dir = headerDir;
  // The directory is held with backslashes, as InitializeCore ends it with one, so "html\" is
  // looked up as "html/".
  for (char& c : dir) {
    if (c == '\\') c = '/';
  }
  return FindFileAnyCase(dir, name);
}

void CheckTemplateDirectory(const CoreState& st) {
  const SettingsKey* row = FindSettingsKey("HTMLPath=");
  // A settings table without this key counts as no problem, and nothing is thrown.
  const std::string problem = row != nullptr ? SettingProblem(*row, st.live.HeaderDir) : std::string();
  if (!problem.empty()) {
    throw TemplatesError("The template directory of HTMLPath= in " + std::string(kSettingsFileName) +
                         " cannot serve the pages: " + problem);
  }
}

void InitializeCore(CoreState& st) {
  LiveSettings& live = st.live;
  // What a restart keeps when it cannot read the templates.
  const auto keptForums = st.ForumTemplates;
  const std::string keptTop = st.MainPageTop, keptBottom = st.MainPageBottom, keptLogin = st.LoginPage,
                    keptScript = st.LiveScript;
  const std::string keptNotice = st.NoticeTemplate;
  // The first problem met, from the directory or from a template. Once it is set the rest still
  // runs, but the templates read are thrown away at the end.
  std::string failure;
  // A directory that served a login page and holds none now (or cannot be
  // read) keeps the pages it served.
  if (st.TemplatesRead && !keptLogin.empty()) {
    const SettingsKey* row = FindSettingsKey("HTMLPath=");
    if (const std::string problem = row != nullptr ? SettingProblem(*row, live.HeaderDir) : std::string();
        !problem.empty()) {
      failure = problem;
    }
  }
  st.ServerVersion = kServerVersion;
  // At least one login field must exist, or the last index below would be -1.
  if (live.LoginFieldsList.empty()) live.LoginFieldsList.push_back("UserName");
  st.LastLoginField = int(live.LoginFieldsList.size()) - 1;
  st.WindowCaption = "Palaverix v." + st.ServerVersion;

  // Forums run from 0 to MaxForums inclusive, hence the one more.
  st.ForumTemplates.assign(size_t(st.MaxForums) + 1, {});
  // Room for one message at least, since the welcome below is written to the first place of each
  // forum.
  st.ForumMessages.Size(st.MaxMessages < 1 ? 1 : st.MaxMessages, st.MaxForums);
  st.ForumStatus.assign(size_t(st.MaxForums) + 1, {});
  // Resized, not assigned as the tables above: limits and passwords set before a restart stay, and
  // only added forums get a 0 or an empty password.
  st.ForumMax.resize(size_t(st.MaxForums) + 1, 0);
  st.ForumPasswords.resize(size_t(st.MaxForums) + 1);
  st.UserSlotCount = st.MaxForums * st.MaxUsersPerForum;
  st.UserTable.Size(LoginFieldColumn(st.LastLoginField) + 1, st.UserSlotCount);
  st.LoginFieldNames.assign(size_t(st.LastLoginField) + 2, std::string());
  for (int i = 0; i <= st.LastLoginField; ++i) {
    st.LoginFieldNames[size_t(i)] = live.LoginFieldsList[size_t(i)];
  }
  st.FormFieldNames = {"", "UniqueID", "Message"};
  ++st.Generation;

  // Added only when absent, so repeated restarts do not lengthen the path.
  if (live.HeaderDir.empty() || live.HeaderDir.back() != '\\') live.HeaderDir += '\\';
  for (int n = 0; n <= st.MaxForums; ++n) {
    st.ForumMessages.Count(n) = "1";
    st.ForumMessages.at(kSequence, 1, n) = "1";
    st.ForumMessages.at(kSender, 1, n) = "Administrator";
    st.ForumMessages.at(kMessageText, 1, n) = st.LanguageText[kLangWelcome];
    // A limit of 0 means none was set and becomes 20.
    if (st.ForumMax[size_t(n)] == 0) st.ForumMax[size_t(n)] = 20;
    st.ForumStatus[size_t(n)][kParticipants] = "0";
    st.ForumStatus[size_t(n)][kPeakParticipants] = "0";

    const std::string number = std::to_string(n);
    std::string text;
    if (ReadTemplate(live.HeaderDir, "HEAD" + number + ".htm", text, failure)) {
      // Must be stored before NameForumHeader runs, which works from it.
      st.ForumTemplates[size_t(n)][kForumHeaderAsRead] = text;
      NameForumHeader(st, n);
    }
    if (ReadTemplate(live.HeaderDir, "FOOT" + number + ".htm", text, failure)) {
      st.ForumTemplates[size_t(n)][kForumFooter] = TrimSpaces(text);
    }
  }
  std::string text;
  // These three pages keep their former text when the file is missing, unlike the script and the
  // notice page, which are cleared first and so vanish with their files.
  if (ReadTemplate(live.HeaderDir, "MAIN1.HTM", text, failure)) st.MainPageTop = TrimSpaces(text);
  if (ReadTemplate(live.HeaderDir, "MAIN2.HTM", text, failure)) st.MainPageBottom = TrimSpaces(text);
  if (ReadTemplate(live.HeaderDir, "LOGIN.HTM", text, failure)) st.LoginPage = TrimSpaces(text);
  st.LiveScript.clear();
  if (ReadTemplate(live.HeaderDir, "live.js", text, failure)) st.LiveScript = text;
  st.NoticeTemplate.clear();
  if (ReadTemplate(live.HeaderDir, kNoticeTemplateName, text, failure)) st.NoticeTemplate = TrimSpaces(text);
  if (!failure.empty()) {
    // At the first start there is nothing to fall back on, so the error ends the initialisation.
    if (!st.TemplatesRead) throw FatalError(failure);
    st.ForumTemplates = keptForums;
    // The copy has the size of the former forum count. If MaxForums has changed since, added
    // forums get empty templates and surplus ones are cut off.
    st.ForumTemplates.resize(size_t(st.MaxForums) + 1);
    st.MainPageTop = keptTop;
    st.MainPageBottom = keptBottom;
    st.LoginPage = keptLogin;
    st.LiveScript = keptScript;
    st.NoticeTemplate = keptNotice;
    st.host->Notice(failure + "; the templates read before are kept.", "Palaverix", true);
  } else if (!st.LoginPage.empty() && Contains(st.LoginPage, "<-IPADDRESS->")) {
    // Done only without a failure: a login page put back from the copy had its address filled in
    // when it was first read.
    ReplaceFirst(st.LoginPage, "<-IPADDRESS->", live.LocalServer + ":" + live.PortNumber);
  }

  // Ends without the blank line that closes an HTTP header, so further header lines can still
  // follow.
  st.ResponseHeader.clear();
  st.ResponseHeader.append("HTTP/1.0 200 OK").append(CrLf);
  st.ResponseHeader.append("Server: Palaverix v.").append(st.ServerVersion).append(CrLf);
  st.ResponseHeader.append("Content-Type: text/html").append(CrLf);
  st.ResponseHeader.append("Pragma: no-cache").append(CrLf);
  st.GmtSuffix = " GMT " + live.GMTAdjust;
  BuildForumSelectForm(st);
  // Set only once everything has succeeded or been put back; from then on a failure keeps the old
  // templates and no longer throws.
  st.TemplatesRead = true;
  st.host->SettingsChanged();
}

}  // namespace pvx
