// The two keys for running on a server, "BindAddress=" and "TrustedProxy=":
// read with the other plain keys, written right after them only when set.
#include <gtest/gtest.h>

#include "core/settings_file.h"
#include "settings_fixture.h"

namespace pvx {
namespace {

using ServerKeysTest = SettingsFixture;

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
    State s{host, sockets};
    WriteFile(std::string(kPlainKeys) + c.keys + kRest);
    s.live.ForumsList = {"Main Forum"};
    LoadSettings(s);
    EXPECT_EQ(s.live.BindAddress, c.bind);
    EXPECT_EQ(s.live.TrustedProxy, c.proxies);
    ASSERT_TRUE(SaveSettings(s));
    EXPECT_EQ(ReadFile(), std::string(kPlainKeys) + c.saved + kRest);
  }
  EXPECT_TRUE(host.notices.empty());
}

}  // namespace
}  // namespace pvx
