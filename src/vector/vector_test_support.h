// What the vector store's tests share: a fake embeddings endpoint on
// loopback (a hashed bag-of-words embedder with fault modes), a store built
// against it, and DOCX files made on the spot. Tests only.
#pragma once

#include <zip.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "testing/http_test_server.h"
#include "vector/store.h"

namespace corvane::vector::test {

enum class Fault {
  None,
  Unauthorized,   // 401 with a JSON error body
  ServerError,    // 500 with a long body
  WrongCount,     // one vector fewer than inputs
  WrongDim,       // the first vector one value short
  WrongDimLater,  // the last vector one value short
  ZeroLast,       // the last vector all zeros (the database refuses it)
  NotJson,
  Slow,  // the reply starts after a second
};

// Lower-cased words hashed into `dim` buckets; a text without words gets
// the first bucket, so that no vector is all zeros.
inline std::vector<float> bag_of_words(std::string_view text, std::size_t dim) {
  std::vector<float> v(dim, 0.0f);
  std::uint64_t h = 1469598103934665603ull;
  bool in_word = false;
  bool any = false;
  const auto flush = [&] {
    if (in_word) v[h % dim] += 1.0f, any = true;
    h = 1469598103934665603ull;
    in_word = false;
  };
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b) || b >= 0x80) {
      h = (h ^ static_cast<unsigned char>(std::tolower(b))) * 1099511628211ull;
      in_word = true;
    } else {
      flush();
    }
  }
  flush();
  if (!any) v[0] = 1.0f;
  return v;
}

class FakeEmbedder {
 public:
  explicit FakeEmbedder(std::size_t dim) : dim_(dim) {
    server_.route("/v1/embeddings", [this](const corvane::test::ReceivedRequest& r) { return answer(r); });
  }

  void set_fault(Fault fault) { fault_.store(fault); }
  [[nodiscard]] std::string base_url() const { return server_.url("/v1"); }
  [[nodiscard]] std::size_t requests() const { return server_.requests().size(); }
  [[nodiscard]] corvane::test::HttpTestServer& server() { return server_; }

 private:
  corvane::test::Reply answer(const corvane::test::ReceivedRequest& r) {
    const Fault fault = fault_.load();
    if (fault == Fault::Unauthorized) {
      return corvane::test::Reply::text(R"({"error":{"message":"Incorrect API key provided"}})", 401);
    }
    if (fault == Fault::ServerError) return corvane::test::Reply::text(std::string(3000, 'x') + "é", 500);
    if (fault == Fault::NotJson) return corvane::test::Reply::text("<html>gateway</html>");
    const auto body = nlohmann::json::parse(r.body, nullptr, false);
    if (body.is_discarded() || !body.contains("input")) return corvane::test::Reply::text("bad request", 400);
    nlohmann::json data = nlohmann::json::array();
    std::size_t i = 0;
    for (const auto& input : body["input"]) {
      std::vector<float> v = bag_of_words(input.get<std::string>(), dim_);
      const bool last = i + 1 == body["input"].size();
      if ((fault == Fault::WrongDim && i == 0) || (fault == Fault::WrongDimLater && last)) v.pop_back();
      if (fault == Fault::ZeroLast && last) v.assign(dim_, 0.0f);
      data.push_back({{"object", "embedding"}, {"index", i}, {"embedding", v}});
      ++i;
    }
    if (fault == Fault::WrongCount && !data.empty()) data.erase(data.size() - 1);
    corvane::test::Reply reply =
        corvane::test::Reply::text(nlohmann::json{{"object", "list"}, {"data", data}, {"model", "m"}}.dump());
    if (fault == Fault::Slow) {
      reply.pieces = {{std::chrono::milliseconds(1000), reply.body}};
      reply.headers.emplace_back("content-length", std::to_string(reply.body.size()));
    }
    return reply;
  }

  std::size_t dim_;
  std::atomic<Fault> fault_{Fault::None};
  corvane::test::HttpTestServer server_;
};

// Runs a shell command in `dir`; true when it exits with 0.
inline bool sh(const std::filesystem::path& dir, const std::string& command) {
  const std::string line = "cd '" + dir.string() + "' && " + command + " >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

// A repository with one empty commit; commits made with sh() need
// `git -c user.name=t -c user.email=t@t` or the repository's own identity,
// which this sets.
inline bool git_repo(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  return sh(dir, "git init -q -b main && git config user.name t && git config user.email t@t && "
                 "git config commit.gpgsign false && git commit -q --allow-empty -m one");
}

inline config::VectorSpec spec_for(const std::filesystem::path& db, std::string base_url, std::size_t dim,
                                   std::optional<std::string> key = std::nullopt) {
  config::VectorSpec spec;
  spec.db_path = config::DbPathSpec{config::DbPathSpec::Kind::Settled, db};
  spec.embeddings = config::EmbeddingsConfig{std::move(base_url), std::move(key), "test-embed", dim};
  return spec;
}

// The embeddings of `config` over a client with the default time-outs.
inline EmbeddingsClient embeddings_for(const config::EmbeddingsConfig& config) {
  return EmbeddingsClient::create(config, net::client_builder(net::Timeouts{30, 1800}).build());
}

// A client whose time-outs are short enough for a test of a slow endpoint.
inline net::HttpClient quick_client() {
  return net::ClientBuilder()
      .connect_timeout(std::chrono::seconds(5))
      .read_timeout(std::chrono::milliseconds(300))
      .build();
}

// A minimal DOCX: the main document part with one paragraph per text.
inline std::string make_docx(const std::vector<std::string>& paragraphs) {
  std::string xml = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)";
  for (const std::string& p : paragraphs) xml += "<w:p><w:r><w:t xml:space=\"preserve\">" + p + "</w:t></w:r></w:p>";
  xml += "</w:body></w:document>";
  const std::string types =
      R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)";
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  zip_source_keep(out);
  for (const auto& [name, text] : {std::pair<const char*, const std::string*>{"[Content_Types].xml", &types},
                                   std::pair<const char*, const std::string*>{"word/document.xml", &xml}}) {
    zip_source_t* part = zip_source_buffer(archive, text->data(), text->size(), 0);
    zip_file_add(archive, name, part, ZIP_FL_OVERWRITE);
  }
  zip_close(archive);
  std::string bytes;
  zip_source_open(out);
  zip_source_seek(out, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(out);
  zip_source_seek(out, 0, SEEK_SET);
  bytes.resize(static_cast<std::size_t>(size));
  zip_source_read(out, bytes.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(out);
  zip_source_free(out);
  zip_error_fini(&error);
  return bytes;
}

}  // namespace corvane::vector::test
