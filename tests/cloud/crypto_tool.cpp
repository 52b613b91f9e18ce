// Runs the cloud crypto on requests read from stdin, one JSON object per
// line, and writes one JSON object per line: the results as lower-case hex,
// or {"error": text}. The cross-check script feeds it the same inputs it
// gives an independent implementation. Byte fields are hex texts.
//
//   {"op":"ml_kem_keygen","d":"..","z":".."}  ->  {"ek":"..","dk":".."}
//
// Device keys are named by their seed and algorithm ("ml-dsa-65" or
// "ml-dsa-87"); `rng` scripts every random draw of a call:
//   {"op":"key_pair","alg":..,"seed":..}
//       -> {"sig_public","sig_secret","kem_public","kem_secret","identity"}
//   {"op":"sign","alg":..,"seed":..,"message":..,"rng":..}  -> {"signature"}
//   {"op":"verify","alg":..,"sig_public":..,"kem_public":..,"message":..,"signature":..}  -> {"ok":true}
//   {"op":"seal","alg":..,"sig_public":..,"kem_public":..,"plaintext":..,"ad":..,"rng":..}  -> {"blob"}
//   {"op":"open","alg":..,"seed":..,"ad":..,"blob":..}  -> {"plaintext"}
#include <iostream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cloud/crypto/aead.h"
#include "cloud/crypto/hkdf.h"
#include "cloud/crypto/keccak.h"
#include "cloud/crypto/kem.h"
#include "cloud/crypto/labels.h"
#include "cloud/crypto/ml_kem.h"
#include "cloud/crypto/seal.h"
#include "cloud/crypto/test_support.h"

namespace crypto = corvane::cloud::crypto;
using crypto::testing::hex;
using nlohmann::json;

namespace {

// Each line of stdin is parsed and passed to run, which picks the operation by its "op" text,
// decodes the fields it needs and turns the result into a JSON object. Refusals take two paths: a
// V1Error returned by the library becomes {"error": text}, while a request that is itself
// malformed throws this type, or a json exception, and main answers {"bad_request": text}. No
// state is kept from one request to the next.
struct BadRequest {
  std::string what;
};

// A missing member or one that is not a string throws a json exception, which main answers like a
// BadRequest.
std::vector<std::uint8_t> field(const json& req, const char* name) {
  const auto& v = req.at(name).get_ref<const std::string&>();
  auto bytes = crypto::testing::unhex(v);
  // An empty result stands for failed decoding, so the text must be looked at too: "" is a valid
  // empty field, while a non-empty text that decodes to nothing is refused.
  if (bytes.empty() && !v.empty()) throw BadRequest{std::string("bad hex in ") + name};
  return bytes;
}

// For inputs whose length is part of the parameter's type. A wrong length ends here as bad_request
// and never reaches the library, unlike fields passed on as vectors.
template <std::size_t N>
std::array<std::uint8_t, N> fixed(const json& req, const char* name) {
  const auto bytes = field(req, name);
  if (bytes.size() != N) throw BadRequest{std::string(name) + " must be " + std::to_string(N) + " bytes"};
  // Left uninitialised: the size check above guarantees that the copy fills all N bytes.
  std::array<std::uint8_t, N> out;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

json error(crypto::V1Error e) { return {{"error", std::string(crypto::text(e))}}; }

// Compares with the library's own names, so the accepted texts follow sig_alg_name. The match is
// exact, case included.
crypto::SigAlg alg(const json& req) {
  const auto& name = req.at("alg").get_ref<const std::string&>();
  for (const auto a : {crypto::SigAlg::MlDsa65, crypto::SigAlg::MlDsa87}) {
    if (name == crypto::sig_alg_name(a)) return a;
  }
  throw BadRequest{"unknown alg " + name};
}

// The device key operations, or nothing for another op.
std::optional<json> run_keys(const std::string& op, const json& req) {
  // These three ops need the private half, which is derived again from the seed on each request. A
  // refused seed is therefore answered the same way for all of them, before any other field is
  // read.
  if (op == "key_pair" || op == "sign" || op == "open") {
    auto pair = crypto::KeyPair::from_seed_with_alg(alg(req), field(req, "seed"));
    if (!pair) return error(pair.error());
    if (op == "key_pair") {
      const auto& pub = pair->public_key;
      // The identity is computed from the label, the algorithm and the two public keys alone, so a
      // peer holding just the public half can reproduce it.
      return json{{"sig_public", hex(pub.signature_key())},
                  {"sig_secret", hex(pair->private_key.signature_key())},
                  {"kem_public", hex(pub.kem_key())},
                  {"kem_secret", hex(pair->private_key.kem_key())},
                  {"identity", hex(crypto::identity(crypto::labels::bytes(crypto::labels::kIdentity), pub.alg(),
                                                    pub.signature_key(), pub.kem_key()))}};
    }
    // Handled before the rng field is read, so an open request needs no "rng".
    if (op == "open") {
      auto r = crypto::open(pair->private_key, field(req, "ad"), field(req, "blob"));
      return r ? json{{"plaintext", hex(*r)}} : error(r.error());
    }
    crypto::testing::ScriptedRng rng(field(req, "rng"));
    auto r = pair->private_key.sign_with_rng(field(req, "message"), rng);
    // Checked before r is looked at: once the script has been overrun, neither a signature nor an
    // error from that call is reported.
    if (rng.overrun) throw BadRequest{"rng overrun"};
    return r ? json{{"signature", hex(*r)}} : error(r.error());
  }
  if (op == "verify" || op == "seal") {
    // The key is built before the other fields are read, so a refused key gives its error even
    // when "message" or "plaintext" is missing.
    auto key = crypto::PublicKey::create(alg(req), field(req, "sig_public"), field(req, "kem_public"));
    if (!key) return error(key.error());
    if (op == "verify") {
      auto r = key->verify(field(req, "message"), field(req, "signature"));
      // A signature that does not verify is answered with {"error": text}, never with "ok": false.
      return r ? json{{"ok", true}} : error(r.error());
    }
    crypto::testing::ScriptedRng rng(field(req, "rng"));
    auto r = crypto::seal_with_rng(*key, field(req, "plaintext"), field(req, "ad"), rng);
    if (rng.overrun) throw BadRequest{"rng overrun"};
    return r ? json{{"blob", hex(*r)}} : error(r.error());
  }
  // Tells run that the op is not one of these. Failures use a json object or an exception instead,
  // so the two cases cannot be confused.
  return std::nullopt;
}

json run(const json& req) {
  const auto& op = req.at("op").get_ref<const std::string&>();
  if (op == "sha3_256") return {{"out", hex(crypto::sha3_256(field(req, "in")))}};
  if (op == "sha3_512") return {{"out", hex(crypto::sha3_512(field(req, "in")))}};
  if (op == "shake128" || op == "shake256") {
    // The vector's size is what tells the function how much to produce; a "len" of 0 gives an
    // empty "out".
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
    // There is no error branch: fixed has already settled both lengths, and the call returns the
    // keys directly.
    const auto keys = crypto::ml_kem_keygen(fixed<32>(req, "d"), fixed<32>(req, "z"));
    return {{"ek", hex(keys.encaps_key)}, {"dk", hex(keys.decaps_key.view())}};
  }
  if (op == "ml_kem_encaps") {
    // "ek" goes in at whatever length it has, so a wrong one shows the library's own error,
    // whereas a wrong "m" is a bad_request.
    auto r = crypto::ml_kem_encaps(field(req, "ek"), fixed<32>(req, "m"));
    return r ? json{{"c", hex(r->ciphertext)}, {"k", hex(r->shared.view())}} : error(r.error());
  }
  if (op == "ml_kem_decaps") {
    // ML-KEM rejects implicitly: an altered ciphertext of the right length still yields a "k",
    // just not the one encapsulation gave. Callers must compare keys rather than wait for an
    // error.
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
    // One check serves both branches; throwing here drops the reply already built in out.
    if (rng.overrun) throw BadRequest{"rng overrun"};
    return out;
  }
  if (op == "kem_decapsulate") {
    auto r = crypto::kem_decapsulate(field(req, "private"), field(req, "c"));
    return r ? json{{"secret", hex(r->view())}} : error(r.error());
  }
  // Both functions take the same arguments and return the same type, so one call covers them: "in"
  // is the plaintext when sealing and the sealed bytes when opening, and "out" is the other.
  if (op == "aead_seal" || op == "aead_open") {
    const auto key = fixed<32>(req, "key");
    const auto nonce = fixed<24>(req, "nonce");
    auto r =
        (op == "aead_seal" ? crypto::aead_seal : crypto::aead_open)(key, nonce, field(req, "ad"), field(req, "in"));
    return r ? json{{"out", hex(*r)}} : error(r.error());
  }
  // Tried last, so an op is unknown only once run_keys has declined it as well.
  if (auto r = run_keys(op, req)) return *r;
  throw BadRequest{"unknown op " + op};
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    // Blank lines get no reply, so a caller matching replies to requests by position must not
    // count them.
    if (line.empty()) continue;
    json reply;
    // Inside the loop, so a malformed request costs only its own reply and the next line is still
    // served.
    try {
      reply = run(json::parse(line));
    } catch (const BadRequest& e) {
      reply = {{"bad_request", e.what}};
    } catch (const json::exception& e) {
      reply = {{"bad_request", e.what()}};
    }
    // dump without an indent escapes line breaks inside strings, which keeps each reply on one
    // line. std::cin is tied to std::cout by default, so the reply is flushed before the next read
    // waits.
    std::cout << reply.dump() << '\n';
  }
  return 0;
}
