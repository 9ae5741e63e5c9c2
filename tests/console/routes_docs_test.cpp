// The console's routes as scripts read them: docs/console.md's table of
// routes names every route of the console's table and no other, so that
// the contract written for scripts and the console cannot disagree.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "console/routes.h"

namespace pvx {
namespace {

// The checkout's top: the shipped templates lie just below it.
std::string SourceFile(const std::string& path) { return std::string(PALAVERIX_TEMPLATES) + "/../" + path; }

// "METHOD /path" of each row of the table headed "| Route |".
std::set<std::string> DocumentedRoutes() {
  std::ifstream in(SourceFile("docs/console.md"));
  EXPECT_TRUE(in) << "cannot read docs/console.md";
  static const std::regex row("\\| `([A-Z]+ /[^` ]*)` \\|.*");
  std::set<std::string> routes;
  bool inTable = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("| Route |", 0) == 0) {
      inTable = true;
      continue;
    }
    if (!inTable || line.rfind("|---", 0) == 0) continue;
    std::smatch m;
    if (!std::regex_match(line, m, row)) {
      inTable = !line.empty() && line[0] == '|';
      EXPECT_FALSE(inTable) << "a row of the table that names no route: " << line;
      continue;
    }
    EXPECT_TRUE(routes.insert(m[1]).second) << m[1] << " is written twice";
  }
  return routes;
}

TEST(ConsoleRoutesDocs, TheTableOfRoutesHasARowForEveryRouteAndNoOther) {
  const std::set<std::string> documented = DocumentedRoutes();
  std::set<std::string> known;
  for (const ConsoleRoute& route : ConsoleRoutes()) {
    // A route of every method is written as the one it is read with.
    known.insert((route.method.empty() ? std::string("GET") : std::string(route.method)) + " " +
                 std::string(route.path));
  }
  for (const std::string& route : known)
    EXPECT_TRUE(documented.count(route)) << route << " is missing from docs/console.md's table of routes";
  for (const std::string& route : documented)
    EXPECT_TRUE(known.count(route)) << "docs/console.md names " << route << ", which the console does not have";
}

}  // namespace
}  // namespace pvx
