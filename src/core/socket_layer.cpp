/*
 * Measures and joins response pieces; the sizes are summed first so that joining allocates the
 * text at most once.
 */
#include "core/socket_layer.h"

namespace pvx {

size_t PiecesSize(const Pieces& pieces) {
  size_t bytes = 0;
  for (const Piece& p : pieces) bytes += p.size();
  return bytes;
}

std::string Joined(const Pieces& pieces) {
  std::string text;
  text.reserve(PiecesSize(pieces));
  for (const Piece& p : pieces) text.append(p.view());
  return text;
}

}  // namespace pvx
