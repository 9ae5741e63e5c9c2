// Tests of the settings file: each runs in a fresh empty working directory,
// with a State as start-up leaves it before loading ("Main Forum" in the
// forum list).
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "server/settings_file.h"
#include "support/fakes.h"
#include "support/fresh_directory.h"

namespace pvx {

class SettingsFixture : public test::InFreshDirectory {
 protected:
  void SetUp() override {
    InFreshDirectory::SetUp();
  }

  static void WriteFile(const std::string& text) {
    std::ofstream(kSettingsFileName, std::ios::binary) << text;
  }
  static std::string ReadFile() {
    std::ifstream in(kSettingsFileName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  test::FakeHost host;
  test::FakeSocketLayer sockets;
  State st{host, sockets};
};

}  // namespace pvx
