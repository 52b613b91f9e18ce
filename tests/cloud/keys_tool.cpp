// The device keys, signatures and sealed blobs of the cloud crypto on
// requests read from stdin, one JSON object per line, answered one JSON
// object per line (byte fields as hex, failures as {"error": text}), for
// the signature cross-check against noble. Keys are named by their seed
// and algorithm ("ml-dsa-65" or "ml-dsa-87"); `rng` scripts every random
// draw of a call.
//
//   {"op":"key_pair","alg":"ml-dsa-65","seed":".."}
//       -> {"sig_public","sig_secret","kem_public","kem_secret","identity"}
//   {"op":"sign","alg":..,"seed":..,"message":..,"rng":..}  -> {"signature"}
//   {"op":"verify","alg":..,"sig_public":..,"kem_public":..,"message":..,"signature":..}  -> {"ok":true}
//   {"op":"seal","alg":..,"sig_public":..,"kem_public":..,"plaintext":..,"ad":..,"rng":..}  -> {"blob"}
//   {"op":"open","alg":..,"seed":..,"ad":..,"blob":..}  -> {"plaintext"}
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "cloud/crypto/labels.h"
#include "cloud/crypto/seal.h"
#include "cloud/crypto/test_support.h"

namespace crypto = corvane::cloud::crypto;
using crypto::testing::hex;
using nlohmann::json;

namespace {

// Requests go line by line from main to run, which rebuilds the keys from the request, performs
// one operation and returns its JSON answer. Library failures arrive as std::expected values and
// become {"error": text}; malformed requests are thrown as this type or as a json exception, and
// main turns them into {"bad_request": text}. Nothing carries over between requests.
struct BadRequest {
  std::string what;
};

// The decoder signals bad hex by returning nothing, so only an empty result from a non-empty text
// is refused; "" stays a valid empty field.
std::vector<std::uint8_t> bytes(const json& req, const char* name) {
  const auto& v = req.at(name).get_ref<const std::string&>();
  auto out = crypto::testing::unhex(v);
  if (out.empty() && !v.empty()) throw BadRequest{std::string("bad hex in ") + name};
  return out;
}

// Tries the two supported algorithms by the library's own names; any other spelling, case
// included, is a bad request.
crypto::SigAlg alg(const json& req) {
  const auto& name = req.at("alg").get_ref<const std::string&>();
  for (const auto a : {crypto::SigAlg::MlDsa65, crypto::SigAlg::MlDsa87}) {
    if (name == crypto::sig_alg_name(a)) return a;
  }
  throw BadRequest{"unknown alg " + name};
}

json error(crypto::V1Error e) { return {{"error", std::string(crypto::text(e))}}; }

// Turns a library result into an answer: ok builds the success object from the value and runs only
// when there is one, so it may use its argument freely.
template <class T, class F>
json reply(const std::expected<T, crypto::V1Error>& r, F ok) {
  return r ? ok(*r) : error(r.error());
}

json run(const json& req) {
  const auto& op = req.at("op").get_ref<const std::string&>();
  if (op == "key_pair" || op == "sign" || op == "open") {
    // Shared by the three ops that need the private half, so a refused seed or algorithm is
    // reported before their own fields are read.
    auto pair = crypto::KeyPair::from_seed_with_alg(alg(req), bytes(req, "seed"));
    if (!pair) return error(pair.error());
    if (op == "key_pair") {
      const auto& pub = pair->public_key;
      return {{"sig_public", hex(pub.signature_key())},
              {"sig_secret", hex(pair->private_key.signature_key())},
              {"kem_public", hex(pub.kem_key())},
              {"kem_secret", hex(pair->private_key.kem_key())},
              {"identity", hex(crypto::identity(crypto::labels::bytes(crypto::labels::kIdentity), pub.alg(),
                                                pub.signature_key(), pub.kem_key()))}};
    }
    // Answered before the script is read: opening draws no randomness and needs no "rng" field.
    if (op == "open") {
      return reply(crypto::open(pair->private_key, bytes(req, "ad"), bytes(req, "blob")),
                   [](const auto& p) { return json{{"plaintext", hex(p)}}; });
    }
    crypto::testing::ScriptedRng rng(bytes(req, "rng"));
    auto r = pair->private_key.sign_with_rng(bytes(req, "message"), rng);
    // Must come before the answer is built, so that a signature made after the script ran out is
    // never passed on as a valid result to compare.
    if (rng.overrun) throw BadRequest{"rng overrun"};
    return reply(r, [](const auto& s) { return json{{"signature", hex(s)}}; });
  }
  if (op == "verify" || op == "seal") {
    auto key = crypto::PublicKey::create(alg(req), bytes(req, "sig_public"), bytes(req, "kem_public"));
    if (!key) return error(key.error());
    if (op == "verify") {
      auto r = key->verify(bytes(req, "message"), bytes(req, "signature"));
      // Written out rather than sent through reply, which needs a value to hand to ok; success
      // here is only the fact that r holds no error.
      return r ? json{{"ok", true}} : error(r.error());
    }
    crypto::testing::ScriptedRng rng(bytes(req, "rng"));
    auto r = crypto::seal_with_rng(*key, bytes(req, "plaintext"), bytes(req, "ad"), rng);
    // The same rule as for signing: an overrun hides both the blob and any error.
    if (rng.overrun) throw BadRequest{"rng overrun"};
    return reply(r, [](const auto& b) { return json{{"blob", hex(b)}}; });
  }
  throw BadRequest{"unknown op " + op};
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    // Starts as null and is assigned on every path below, by run or by one of the two handlers.
    json answer;
    try {
      answer = run(json::parse(line));
    } catch (const BadRequest& e) {
      // Here what is the struct's field; the json exception below has a function of that name.
      // BadRequest has no base class, so it needs its own handler.
      answer = {{"bad_request", e.what}};
    } catch (const json::exception& e) {
      answer = {{"bad_request", e.what()}};
    }
    std::cout << answer.dump() << '\n';
  }
  return 0;
}
