// Shared by the net tests: a fixture that sends requests on a runtime of its
// own, and a short-hand for describing their results.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "net/http_client.h"
#include "runtime/test_runtime.h"
#include "testing/test_certs.h"

namespace corvane::test {

class NetTest : public RuntimeTest {
 protected:
  std::expected<net::Response, net::Error> send(const net::HttpClient& client, net::Request request) {
    return run(client.send(std::move(request)));
  }
};

// A client (or its builder) that trusts only the CA certificate(s) in
// `ca_pem`.
inline net::ClientBuilder builder_trusting(std::string ca_pem) {
  net::ClientBuilder b;
  b.tls_hook([pem = std::move(ca_pem)](ssl_ctx_st* ctx) -> std::expected<void, std::string> {
    if (!trust_only(ctx, pem)) return std::unexpected("bad CA");
    return {};
  });
  return b;
}
inline net::HttpClient client_trusting(std::string ca_pem) { return builder_trusting(std::move(ca_pem)).build(); }

// "ReadTimeout: GET http://...: read timed out ..." or "200 body", for
// messages of failed expectations.
inline std::string describe(const std::expected<net::Response, net::Error>& r) {
  if (!r) return std::string(code_name(r.error().code)) + ": " + r.error().to_string();
  return std::to_string(r->status) + " " + r->body.substr(0, 200);
}

}  // namespace corvane::test
