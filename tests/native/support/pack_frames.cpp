// Writes the shell's binary `vlt_http` answers for the page-side codec's
// tests: reads a JSON array of {status, statusText, headers, bodyB64} on
// stdin and prints a JSON array of the base64 of each net::pack frame.
#include <openssl/evp.h>

#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "net/request.hpp"

namespace {

std::string b64(const std::vector<std::uint8_t>& in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), in.data(), static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string unb64(const std::string& in) {
  std::string out(3 * (in.size() / 4) + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) throw std::runtime_error("bad base64");
  size_t len = static_cast<size_t>(n);
  if (!in.empty() && in.back() == '=') --len;
  if (in.size() > 1 && in[in.size() - 2] == '=') --len;
  out.resize(len);
  return out;
}

}  // namespace

int main() {
  std::stringstream input;
  input << std::cin.rdbuf();
  auto cases = nlohmann::json::parse(input.str());
  nlohmann::json frames = nlohmann::json::array();
  for (const auto& c : cases) {
    net::Meta m;
    m.status = c.at("status").get<std::uint16_t>();
    m.status_text = c.at("statusText").get<std::string>();
    for (const auto& h : c.at("headers"))
      m.headers.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
    frames.push_back(b64(net::pack(m, unb64(c.value("bodyB64", "")))));
  }
  std::cout << frames.dump() << "\n";
  return 0;
}
