// Any manifest text: judging never crashes and gives one of the nine words.
// Objects that have a canonical text are also judged again after signing
// them with the test key, so the rules behind the signature are reached.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "ota/manifest.hpp"
#include "support/bundle_signer.hpp"

namespace {

void check(const std::optional<std::string_view>& word) {
  static const std::set<std::string_view> words = {
      "format", "malformed", "bad-signature", "sha-format", "url-not-allowed",
      "size", "old-seq", "needs-newer-native", "downgrade-below-bundled",
  };
  if (word && !words.count(*word)) {
    std::fprintf(stderr, "judge_fuzz: unknown word %.*s\n", static_cast<int>(word->size()), word->data());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  auto m = nlohmann::json::parse(data, data + size, nullptr, false);
  if (m.is_discarded()) return 0;
  check(ota::judge(m, 5, 1'700'000'000, "0.1.1"));
  if (auto text = ota::canonical(m)) {
    m["sig"] = signtest::sign(*text);
    auto word = ota::judge(m, 5, 1'700'000'000, "0.1.1");
    check(word);
    // Signed with the build's own key, the signature rule must pass.
    if (word == "bad-signature" || word == "malformed") {
      std::fprintf(stderr, "judge_fuzz: a signed manifest was refused as %.*s\n", static_cast<int>(word->size()),
                   word->data());
      std::abort();
    }
  }
  return 0;
}
