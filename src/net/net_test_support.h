// Shared by the net tests: a two-thread runtime that runs one coroutine to
// its end from the test thread, and short-hands for requests.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <stdexcept>
#include <string>
#include <utility>

#include "net/http_client.h"
#include "runtime/runtime.h"

namespace corvane::test {

class NetTest : public ::testing::Test {
 protected:
  template <class T>
  T run(boost::asio::awaitable<T> op) {
    auto r = rt_.block_on(std::move(op));
    if (!r) throw std::runtime_error("the test task ended early: " + r.error().message);
    return std::move(*r);
  }

  std::expected<net::Response, net::Error> send(const net::HttpClient& client, net::Request request) {
    return run(client.send(std::move(request)));
  }

  runtime::Runtime rt_{runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1}};
};

// "ReadTimeout: GET http://...: read timed out ..." or "200 body", for
// messages of failed expectations.
inline std::string describe(const std::expected<net::Response, net::Error>& r) {
  if (!r) return std::string(code_name(r.error().code)) + ": " + r.error().to_string();
  return std::to_string(r->status) + " " + r->body.substr(0, 200);
}

}  // namespace corvane::test
