// Runs our trust chain and check code over what another implementation
// built, for the cross-check script: reads one JSON object from stdin
// {"entries": [hex...], "sas_card": hex} and writes {"head_seq", "head_hash",
// "genesis", "active": [hex...], "revoked": [hex...], "sas": [words]} or
// {"error": text}.
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/protocol/chain.h"
#include "cloud/protocol/sas.h"
#include "util/hex.h"

using namespace corvane::cloud;

namespace {

using corvane::util::hex;

std::vector<std::uint8_t> unhex(const std::string& s) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace

int main() {
  const std::string input(std::istreambuf_iterator<char>(std::cin), {});
  const auto request = nlohmann::json::parse(input);
  std::vector<std::vector<std::uint8_t>> entries;
  for (const auto& e : request.at("entries")) entries.push_back(unhex(e.get<std::string>()));
  nlohmann::json out;
  auto chain = chain::extend(nullptr, entries, std::nullopt);
  if (!chain) {
    out["error"] = to_string(chain.error());
  } else {
    out["head_seq"] = chain->head.seq;
    out["head_hash"] = hex(chain->head.hash);
    out["genesis"] = hex(chain->genesis);
    out["active"] = nlohmann::json::array();
    for (const auto& [id, card] : chain->active) out["active"].push_back(hex(id));
    out["revoked"] = nlohmann::json::array();
    for (const auto& id : chain->revoked) out["revoked"].push_back(hex(id));
    if (request.contains("sas_card")) {
      const auto card = unhex(request.at("sas_card").get<std::string>());
      out["sas"] = nlohmann::json::array();
      for (auto w : sas::words(card, chain->head).words()) out["sas"].push_back(std::string(w));
    }
  }
  std::cout << out.dump() << "\n";
  return 0;
}
