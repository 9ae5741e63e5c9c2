#include "server/page_keys.h"

#include "server/state.h"
#include "server/text.h"

namespace pvx {

std::string ContentSecurityPolicy(const State& st) {
  if (!st.live.ContentSecurityPolicyInFile) return kDefaultContentSecurityPolicy;
  // A control character (a stray CR) must not end the header line early.
  std::string policy = TrimSpaces(st.live.ContentSecurityPolicy);
  for (char& c : policy) {
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  }
  return policy;
}

}  // namespace pvx
