// The two keys for running on a server, "BindAddress=" and "TrustedProxy=":
// read with the other plain keys, written right after them only when set.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "server/settings_file.h"
#include "support/fakes.h"

namespace pvx {
namespace {

namespace fs = std::filesystem;

// Runs settings text through a load and a save and compares the resulting file byte for byte. The
// settings file is opened by a relative name, so each test works inside its own temporary
// directory, entered in SetUp and left in TearDown. The test case places its lines between two
// fixed blocks, which a save must reproduce unchanged around them.
class ServerKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    std::string dir = (fs::temp_directory_path() / "pvx-cli-keys-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so it needs a writable buffer; dir_ is set only once
    // the directory exists.
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    dir_ = dir;
    fs::current_path(dir_);
    st.host = &host;
  }
  void TearDown() override {
    // Leaves the directory before deleting it, so that the process is not left in one that no
    // longer exists.
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }
  // The temporary stream closes at the end of the statement, so the text is on file before
  // LoadSettings reads it; binary mode keeps each CR LF as it is.
  static void WriteFile(const std::string& text) { std::ofstream(kSettingsFileName, std::ios::binary) << text; }
  static std::string ReadFile() {
    std::ifstream in(kSettingsFileName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  test::FakeHost host;
  State st;

 private:
  fs::path previous_, dir_;
};

constexpr const char* kPlainKeys =
    "[Palaverix]\r\nLogSettings=2\r\nPortNumber=8001\r\nMaxMessages=25\r\nHTMLPath=templates\\\r\n"
    "LocalServerName=\r\nShowHostName= 0\r\nIdleLimit=300\r\nGMTAdjust=+0100\r\nChatBox=0\r\n"
    "SocketCount=50\r\nFilterAllHTML=0\r\nNoFilterIMG=0\r\nNoFilterFONT=0\r\n";
constexpr const char* kRest =
    "[Forums]\r\nForumMax#000=020\r\nForumPassword#000=\r\nForum#001=Lounge\r\nForumMax#001=020\r\n"
    "ForumPassword#001=\r\n[LoginFields]\r\n";

TEST_F(ServerKeysTest, ReadAndWrittenBackOnlyWhenSet) {
  struct Case {
    const char* keys;     // lines between the plain keys and "[Forums]"
    const char* bind;     // what loading makes of them
    const char* proxies;
    const char* saved;    // what a save writes there
    const char* why;
  } cases[] = {
      {"", "", "", "", "a file without them is saved byte for byte as before"},
      {"BindAddress=127.0.0.1\r\n", "127.0.0.1", "", "BindAddress=127.0.0.1\r\n", "one address"},
      {"TrustedProxy=127.0.0.1, ::1\r\n", "", "127.0.0.1, ::1", "TrustedProxy=127.0.0.1, ::1\r\n",
       "a list of proxies, kept as written"},
      {"TrustedProxy=10.0.0.1\r\nBindAddress=::1\r\n", "::1", "10.0.0.1",
       "BindAddress=::1\r\nTrustedProxy=10.0.0.1\r\n", "in any order; written in the fixed one"},
      {"BindAddress=\r\nTrustedProxy=\r\n", "", "", "", "empty means unset, and is not written"},
      {"BindAddress= 192.0.2.1 \r\n", " 192.0.2.1 ", "", "BindAddress=192.0.2.1\r\n",
       "read as it stands, written trimmed, like the other text keys"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A new State keeps an address loaded by one case from showing up in the next; it also loses
    // the host pointer, which is therefore set again.
    st = State{};
    st.host = &host;
    WriteFile(std::string(kPlainKeys) + c.keys + kRest);
    // kRest has no "Forum#000=" line, so the first forum's name has to be in the list before
    // loading.
    st.live.ForumsList = {"Main Forum"};
    LoadSettings(st);
    EXPECT_EQ(st.live.BindAddress, c.bind);
    EXPECT_EQ(st.live.TrustedProxy, c.proxies);
    ASSERT_TRUE(SaveSettings(st));
    // Comparing the whole file also checks the place and order of the keys: in the fourth case
    // TrustedProxy is read first but saved second.
    EXPECT_EQ(ReadFile(), std::string(kPlainKeys) + c.saved + kRest);
  }
  // The host outlives the State of each case, so this one check covers the loads and saves of them
  // all.
  EXPECT_TRUE(host.notices.empty());
}

}  // namespace
}  // namespace pvx
