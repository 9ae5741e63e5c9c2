// The console's answer to a request that it answers at once: every request
// but a sign-in whose check is still under way (the console's own check
// answers at once).
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "console/console.h"

namespace pvx::test {

inline ConsoleResponse AnswerOf(Console& console, const ConsoleRequest& request) {
  std::optional<ConsoleResponse> answer;
  console.Handle(request, [&answer](ConsoleResponse r) { answer = std::move(r); });
  EXPECT_TRUE(answer.has_value()) << "no answer at once to " << request.method << " " << request.path;
  return answer ? *answer : ConsoleResponse{};
}

}  // namespace pvx::test
