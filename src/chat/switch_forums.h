// Forum switching: "Change Forum", "Show Previous Messages", "Leave".
#pragma once

#include <string>

#include "chat/state.h"

namespace pvx {

// What a switch request comes to: a refusal for the handler to answer, and
// the body that RequestHandler answers next.
struct SwitchResult {
  enum class Refusal {
    kNone,
    kUnknownVisitor,     // no slot holds the UniqueID: the visit timed out
    kNoSuchForum,        // the forum is not in the list: as timed out
    kPasswordProtected,  // another protected forum: as a wrong password
  };
  Refusal refusal = Refusal::kNone;
  // The UniqueID the request carried (for kUnknownVisitor: whether it is
  // one of a visitor gone).
  std::string uniqueId;
  // "LOGOUT", a composed entry (or replay) body, or empty when the request
  // is refused or gets no page.
  std::string body;
};

SwitchResult SwitchForums(State& st, const std::string& body);

}  // namespace pvx
