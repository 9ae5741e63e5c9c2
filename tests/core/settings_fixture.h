// Tests of the settings file: each runs in a fresh empty working directory,
// with a State as start-up leaves it before loading ("Main Forum" in the
// forum list).
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/settings_file.h"
#include "support/fakes.h"
#include "support/work_dir.h"

namespace pvx {

class SettingsFixture : public test::InFreshDirectory {
 protected:
  void SetUp() override {
    InFreshDirectory::SetUp();
  }

  void WriteFile(const std::string& text) const {
    std::ofstream(Path(kSettingsFileName), std::ios::binary) << text;
  }
  std::string ReadFile() const {
    std::ifstream in(Path(kSettingsFileName), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // `warnings` but those of "HTMLPath=": whether the default template
  // directory (the root, or the packaged one) holds the templates depends
  // on the machine.
  static std::vector<std::string> ButTemplateDir(const std::vector<std::string>& warnings) {
    std::vector<std::string> kept;
    for (const std::string& w : warnings) {
      if (w.find(": HTMLPath=") == std::string::npos) kept.push_back(w);
    }
    return kept;
  }

  test::FakeHost host;
  test::FakeSocketLayer sockets;
  State st{host, sockets};
};

}  // namespace pvx
