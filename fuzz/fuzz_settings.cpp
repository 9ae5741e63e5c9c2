// Fuzz target: the settings file and the language file on arbitrary
// contents. The input is written as Palaverix.INI and as Palaverix.LNG in a
// private working directory; LoadLanguage and LoadSettings read them. When
// the first byte is odd the settings are saved and loaded again.
//
// Whatever the file holds, the tables must stay within their bounds: no
// forum past MaxForums, capacities and passwords for forums 0..MaxForums,
// a socket count the pool can hold, check boxes and the logging choice in
// range, no value or text running over a line end, and every warning one
// line.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/language.h"
#include "core/settings_file.h"
#include "support/fakes.h"
#include "work_dir.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz_settings: %s %.*s\n", what, int(detail.size()), detail.data());
  std::abort();
}

using fuzz::InWorkDir;


void WriteFile(const char* name, const uint8_t* data, size_t size) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

bool HasLineEnd(std::string_view s) { return s.find("\r\n") != std::string_view::npos; }

void CheckBox(pvx::CheckState box, const char* name) {
  const int value = int(box);
  if (value < 0 || value > 2) Fail("check box out of range:", name);
}

void CheckSettings(const pvx::State& st) {
  const pvx::LiveSettings& l = st.live;
  if (l.ForumsList.empty() || l.ForumsList[0] != "Main Forum") Fail("forum 0 is not Main Forum");
  if (l.ForumsList.size() > size_t(st.MaxForums) + 1) Fail("more forums than the tables hold");
  if (st.ForumMax.size() != size_t(st.MaxForums) + 1) Fail("ForumMax not sized for every forum");
  if (st.ForumPasswords.size() != size_t(st.MaxForums) + 1) Fail("ForumPasswords not sized for every forum");
  if (st.SocketCount < 1 || st.SocketCount > pvx::kMaxSocketCount) Fail("socket count out of range");
  if (st.MaxMessages < 1 || st.MaxMessages > 32767) Fail("MaxMessages out of range");
  if (st.IdleLimit < -32768 || st.IdleLimit > 32767) Fail("IdleLimit out of 16 bits");
  if (int(l.LogOption) < 0 || int(l.LogOption) > 2) Fail("LogOption out of range");
  CheckBox(l.UseChatBox, "ChatBox");
  CheckBox(l.ShowHostName, "ShowHostName");
  CheckBox(l.FilterAllHTML, "FilterAllHTML");
  CheckBox(l.NoFilterIMG, "NoFilterIMG");
  CheckBox(l.NoFilterFONT, "NoFilterFONT");
  if (l.LoginFieldsList.empty() || l.LoginFieldsList[0] != "UserName") Fail("login field 0 is not UserName");
  for (const std::string& s : l.ForumsList)
    if (HasLineEnd(s)) Fail("forum name over a line end");
  for (const std::string& s : l.LoginFieldsList)
    if (HasLineEnd(s)) Fail("login field over a line end");
  for (const std::string& s : st.ForumPasswords)
    if (HasLineEnd(s)) Fail("password over a line end");
  for (const std::string* s : {&l.PortNumber, &l.HeaderDir, &l.LocalServer, &l.GMTAdjust,
                               &l.xMaxMessages, &l.xIdleLimit})
    if (HasLineEnd(*s)) Fail("setting over a line end");
  if (st.ChatBoxInput.empty()) Fail("no ChatBoxInput");
}

void LoadBoth(pvx::State& st) {
  pvx::LoadLanguage(st);
  for (int i = 1; i <= pvx::kLanguageEntries; ++i) {
    const std::string& text = st.LanguageText.at(size_t(i));
    if (HasLineEnd(text)) Fail("language text over a line end");
    if (text.size() > 10240) Fail("language text longer than the file's read limit");
  }
  pvx::test::FakeHost& host = static_cast<pvx::test::FakeHost&>(*st.host);
  host.warnings.clear();
  pvx::LoadSettings(st);
  CheckSettings(st);
  for (const std::string& warning : host.warnings) {
    for (char c : warning)
      if ((unsigned char)c < 32 && c != '\t') Fail("a warning of more than one line:", warning);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::MakeWorkDir("settings");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InWorkDir inWorkDir;
  static pvx::test::FakeHost host;
  static pvx::test::FakeSocketLayer sockets;
  host.notices.clear();

  WriteFile(pvx::kSettingsFileName, data, size);
  WriteFile(pvx::kLanguageFileName, data, size);

  // Loading starts from the state as start-up leaves it: a State of its own
  // for every input (without tables, which loading does not size, it costs
  // next to nothing).
  pvx::State st(host, sockets);
  LoadBoth(st);

  if (size > 0 && (data[0] & 1)) {
    if (!pvx::SaveSettings(st)) Fail("SaveSettings failed in a writable directory");
    pvx::State again(host, sockets);
    LoadBoth(again);
  }
  return 0;
}
