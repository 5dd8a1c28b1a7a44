#include "net/store.hpp"

#include <algorithm>

#include "net/session.hpp"

namespace net {

namespace {

constexpr const char* count_account = "session-n";
// The highest piece count a start-up restore accepts.
constexpr std::uint64_t max_restore_pieces = 64;
// Deletions go further, so that the pieces of a session too long to restore
// (a long token, many large cookies) never stay behind in the keychain.
constexpr std::uint64_t max_delete_pieces = 1024;

std::string piece_account(std::uint64_t i) { return "session-" + std::to_string(i); }

}  // namespace

std::optional<std::string> Store::load() {
  auto count = keychain_.get(count_account);
  if (count.status != platform::Keychain::Status::ok) return std::nullopt;
  auto n = parse_piece_count(count.value);
  if (!n || *n == 0 || *n > max_restore_pieces) return std::nullopt;
  std::string text;
  for (std::uint64_t i = 0; i < *n; ++i) {
    auto piece = keychain_.get(piece_account(i));
    if (piece.status != platform::Keychain::Status::ok) return std::nullopt;
    text += piece.value;
  }
  return text;
}

void Store::save(const std::string& text) {
  std::uint64_t old = 0;
  auto count = keychain_.get(count_account);
  if (count.status == platform::Keychain::Status::ok) {
    old = std::min(parse_piece_count(count.value).value_or(0), max_delete_pieces);
  }
  auto pieces = split_pieces(text);
  for (std::size_t i = 0; i < pieces.size(); ++i) keychain_.set(piece_account(i), pieces[i]);
  for (std::uint64_t i = pieces.size(); i < old; ++i) keychain_.remove(piece_account(i));
  keychain_.set(count_account, std::to_string(pieces.size()));
}

void Store::clear() {
  auto count = keychain_.get(count_account);
  if (count.status == platform::Keychain::Status::ok) {
    if (auto n = parse_piece_count(count.value)) {
      std::uint64_t last = std::min(*n, max_delete_pieces);
      for (std::uint64_t i = 0; i < last; ++i) keychain_.remove(piece_account(i));
    }
  }
  keychain_.remove(count_account);
}

}  // namespace net
