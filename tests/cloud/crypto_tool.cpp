// Runs the cloud crypto on requests read from stdin, one JSON object per
// line, and writes one JSON object per line: the results as lower-case hex,
// or {"error": text}. The cross-check script feeds it the same inputs it
// gives an independent implementation. Byte fields are hex texts.
//
//   {"op":"ml_kem_keygen","d":"..","z":".."}  ->  {"ek":"..","dk":".."}
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "cloud/crypto/aead.h"
#include "cloud/crypto/hkdf.h"
#include "cloud/crypto/keccak.h"
#include "cloud/crypto/kem.h"
#include "cloud/crypto/ml_kem.h"
#include "cloud/crypto/test_support.h"

namespace crypto = corvane::cloud::crypto;
using crypto::testing::hex;
using nlohmann::json;

namespace {

struct BadRequest {
  std::string what;
};

std::vector<std::uint8_t> field(const json& req, const char* name) {
  const auto& v = req.at(name).get_ref<const std::string&>();
  auto bytes = crypto::testing::unhex(v);
  if (bytes.empty() && !v.empty()) throw BadRequest{std::string("bad hex in ") + name};
  return bytes;
}

template <std::size_t N>
std::array<std::uint8_t, N> fixed(const json& req, const char* name) {
  const auto bytes = field(req, name);
  if (bytes.size() != N) throw BadRequest{std::string(name) + " must be " + std::to_string(N) + " bytes"};
  std::array<std::uint8_t, N> out;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

json error(crypto::V1Error e) { return {{"error", std::string(crypto::text(e))}}; }

json run(const json& req) {
  const auto& op = req.at("op").get_ref<const std::string&>();
  if (op == "sha3_256") return {{"out", hex(crypto::sha3_256(field(req, "in")))}};
  if (op == "sha3_512") return {{"out", hex(crypto::sha3_512(field(req, "in")))}};
  if (op == "shake128" || op == "shake256") {
    std::vector<std::uint8_t> out(req.at("len").get<std::size_t>());
    (op == "shake128" ? crypto::shake128 : crypto::shake256)(field(req, "in"), out);
    return {{"out", hex(out)}};
  }
  if (op == "hmac") return {{"out", hex(crypto::hmac_sha3_256(field(req, "key"), field(req, "msg")).view())}};
  if (op == "hkdf") {
    auto r = crypto::hkdf_sha3_256(field(req, "ikm"), field(req, "salt"), field(req, "info"),
                                   req.at("len").get<std::size_t>());
    return r ? json{{"out", hex(r->view())}} : error(r.error());
  }
  if (op == "ml_kem_keygen") {
    const auto keys = crypto::ml_kem_keygen(fixed<32>(req, "d"), fixed<32>(req, "z"));
    return {{"ek", hex(keys.encaps_key)}, {"dk", hex(keys.decaps_key.view())}};
  }
  if (op == "ml_kem_encaps") {
    auto r = crypto::ml_kem_encaps(field(req, "ek"), fixed<32>(req, "m"));
    return r ? json{{"c", hex(r->ciphertext)}, {"k", hex(r->shared.view())}} : error(r.error());
  }
  if (op == "ml_kem_decaps") {
    auto r = crypto::ml_kem_decaps(field(req, "dk"), field(req, "c"));
    return r ? json{{"k", hex(r->view())}} : error(r.error());
  }
  if (op == "kem_generate" || op == "kem_encapsulate") {
    crypto::testing::ScriptedRng rng(field(req, "rng"));
    json out;
    if (op == "kem_generate") {
      auto r = crypto::kem_generate(rng);
      out = r ? json{{"secret", hex(r->secret.view())}, {"public", hex(r->public_key)}} : error(r.error());
    } else {
      auto r = crypto::kem_encapsulate(field(req, "public"), rng);
      out = r ? json{{"c", hex(r->ciphertext)}, {"secret", hex(r->secret.view())}} : error(r.error());
    }
    if (rng.overrun) throw BadRequest{"rng overrun"};
    return out;
  }
  if (op == "kem_decapsulate") {
    auto r = crypto::kem_decapsulate(field(req, "private"), field(req, "c"));
    return r ? json{{"secret", hex(r->view())}} : error(r.error());
  }
  if (op == "aead_seal" || op == "aead_open") {
    const auto key = fixed<32>(req, "key");
    const auto nonce = fixed<24>(req, "nonce");
    auto r = (op == "aead_seal" ? crypto::aead_seal : crypto::aead_open)(key, nonce, field(req, "ad"),
                                                                         field(req, "in"));
    return r ? json{{"out", hex(*r)}} : error(r.error());
  }
  throw BadRequest{"unknown op " + op};
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    json reply;
    try {
      reply = run(json::parse(line));
    } catch (const BadRequest& e) {
      reply = {{"bad_request", e.what}};
    } catch (const json::exception& e) {
      reply = {{"bad_request", e.what()}};
    }
    std::cout << reply.dump() << '\n';
  }
  return 0;
}
