// Connecting servers: real ones from npm (installed by scripts/deps.sh into
// tests/mcp/node_modules) over stdio and streamable HTTP, small shell
// servers for failures and bounds, and a loopback HTTP server that shows
// what goes over the wire.
#include "mcp/connect.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fake_provider.h"
#include "llm/agent.h"
#include "llm/anthropic.h"
#include "llm/net_transport.h"
#include "mcp/tool_list.h"
#include "runtime/child.h"
#include "runtime/task.h"
#include "runtime/test_runtime.h"
#include "testing/http_test_server.h"
#include "testing/log_capture.h"
#include "testing/process_probe.h"
#include "testing/temp_dir.h"

namespace corvane::mcp {
namespace {

using namespace std::chrono_literals;
using config::McpServerConfig;
using config::McpTransportType;

// First executable match in PATH order. An empty element stands for the current directory, so
// "/bin::/usr/bin" also looks in ".". Without PATH the stream is empty and nothing is found.
std::optional<std::string> find_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const auto candidate = std::filesystem::path(dir.empty() ? "." : dir) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

// For "server-everything" the path ends in /@modelcontextprotocol/server-everything/dist/index.js;
// the root is a macro that must be set by the build.
std::string npm_server(std::string_view package) {
  return std::string(CORVANE_MCP_NODE_MODULES) + "/@modelcontextprotocol/" + std::string(package) + "/dist/index.js";
}

// Leaves the type at its default, which is the stdio transport.
McpServerConfig stdio(std::string name, std::string command, std::vector<std::string> args = {}) {
  McpServerConfig c;
  c.name = std::move(name);
  c.command = std::move(command);
  c.args = std::move(args);
  return c;
}

McpServerConfig http(std::string name, std::string url, McpTransportType type = McpTransportType::StreamableHttp) {
  McpServerConfig c;
  c.name = std::move(name);
  c.type = type;
  c.url = std::move(url);
  return c;
}

// The script travels as one argument after -c, so only the shell itself interprets its quotes and
// spaces.
McpServerConfig sh(std::string name, std::string script) {
  return stdio(std::move(name), "/bin/sh", {"-c", std::move(script)});
}

std::vector<std::string> names_of(const std::vector<std::shared_ptr<llm::Tool>>& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools) out.push_back(t->name());
  return out;
}

// Null if the server has no such tool; call() turns that into a readable text, so a test fails on
// its comparison and not on a null pointer.
std::shared_ptr<llm::Tool> tool_named(const McpServerHandle& server, std::string_view name) {
  for (auto& t : server.into_tools()) {
    if (t->name() == name) return t;
  }
  return nullptr;
}

// Waits up to 5 s for a script to write its own pid. The result stays 0 if the file never appears.
pid_t read_pid(const std::filesystem::path& file) {
  pid_t pid = 0;
  test::eventually([&] { return std::filesystem::exists(file); }, 5000ms);
  std::ifstream(file) >> pid;
  return pid;
}

// Shared set-up of the tests that talk to servers: node_ runs the npm packages, log_ records what
// the client logs, and dir_ holds the files, scripts and token caches of one test.
class McpConnect : public test::RuntimeTest {
 protected:
  void SetUp() override {
    node_ = find_on_path("node");
    // A missing node skips the test, while missing packages fail it. Either way the body does not
    // run, so tests may dereference node_ without a check.
    if (!node_) GTEST_SKIP() << "node is not installed: the tests against MCP servers from npm need it";
    ASSERT_TRUE(std::filesystem::exists(npm_server("server-everything")))
        << "the MCP servers from npm are missing: run scripts/deps.sh";
  }

  ConnectOptions options(std::chrono::milliseconds limit = 30s) {
    return ConnectOptions{.http = net::client_builder(net::Timeouts{10, 60}).build(),
                          .connect_time_limit = limit,
                          .tools = {},
                          .oauth = {}};
  }

  // The loader only sees a span over `configs`; that is enough because run() returns after the
  // coroutine has ended.
  std::vector<McpServerHandle> load(const std::vector<McpServerConfig>& configs, ConnectOptions o) {
    return run(load_mcp_servers(configs, std::move(o)));
  }

  // Folds both results into one string. A failure gets "error: " in front of the error's own text,
  // which explains the doubled "error: Error: " in some expectations.
  std::string call(const std::shared_ptr<llm::Tool>& tool, std::string arguments) {
    if (!tool) return "<no such tool>";
    auto r = run(tool->call(std::move(arguments)));
    return r ? *r : "error: " + r.error().to_string();
  }

  // The log lines of one level, without the stderr lines of servers.
  std::vector<std::string> lines(std::string_view level) {
    std::vector<std::string> out;
    // The stderr lines of servers are left out because they arrive at their own pace and would
    // disturb comparisons of whole lists.
    for (auto& line : log_.lines()) {
      if (line.starts_with(level) && line.find(" stderr: ") == std::string::npos) out.push_back(line);
    }
    return out;
  }

  std::optional<std::string> node_;
  // Debug level is needed here, as the stderr lines of servers are logged at that level.
  test::LogCapture log_{"corvane::mcp_client=debug"};
  test::TempDir dir_;
};

TEST_F(McpConnect, StdioServersFromNpmConnectInOrderAndAnswer) {
  std::ofstream(dir_ / "note.txt") << "hello from the file";
  // Were this entry started, it would exit at once and leave an error in the log, so a silent skip
  // can be told from an attempt.
  McpServerConfig off = stdio("off", "/bin/false");
  off.enabled = false;
  const std::vector<McpServerConfig> configs = {
      stdio("everything", *node_, {npm_server("server-everything"), "stdio"}),
      off,
      stdio("files", *node_, {npm_server("server-filesystem"), dir_.path().string()}),
  };
  auto servers = load(configs, options());
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0].name(), "everything");
  EXPECT_EQ(servers[1].name(), "files");
  // The whole list is compared, which also shows that one server is finished before the next is
  // begun. The tool count of 'everything' comes from its handle; that of 'files' is fixed at 14.
  EXPECT_EQ(lines(" INFO"), (std::vector<std::string>{
                                " INFO corvane::mcp_client: Connecting to MCP server: everything",
                                " INFO corvane::mcp_client: Connected to MCP server 'everything': "
                                "(mcp-servers/everything:2.0.0)",
                                " INFO corvane::mcp_client: MCP server 'everything' has " +
                                    std::to_string(servers[0].tool_count()) + " tools",
                                " INFO corvane::mcp_client: Connecting to MCP server: files",
                                " INFO corvane::mcp_client: Connected to MCP server 'files': "
                                "(secure-filesystem-server:0.2.0)",
                                " INFO corvane::mcp_client: MCP server 'files' has 14 tools",
                            }));
  EXPECT_TRUE(log_.matching("'off'").empty());
  // What a server writes to its standard error reaches the log.
  EXPECT_FALSE(log_.matching("DEBUG corvane::mcp_client: MCP server 'files' stderr: ").empty());

  EXPECT_EQ(call(tool_named(servers[0], "echo"), R"({"message":"hi there"})"), "Echo: hi there");
  // canonical() resolves symbolic links in the path of the temporary directory, so the request
  // names the real location of the note.
  const std::string note = (std::filesystem::canonical(dir_.path()) / "note.txt").string();
  EXPECT_EQ(call(tool_named(servers[1], "read_text_file"), Json{{"path", note}}.dump()), "hello from the file");
  // The server was given only the temporary directory, so a path outside it must come back as an
  // error.
  EXPECT_NE(call(tool_named(servers[1], "read_text_file"), R"({"path":"/etc/passwd"})").find("Error: "),
            std::string::npos);

  // Both children end with their handles, and are reaped.
  servers.clear();
  EXPECT_TRUE(test::eventually(test::no_children_left, 5000ms));
  EXPECT_TRUE(test::eventually([&] { return log_.matching("MCP service closed: cancelled").size() == 2; }, 5000ms));
}

TEST_F(McpConnect, FailingAndSilentServersAreSkippedWithTheirLogs) {
  // Answers the handshake and an empty tool list after 300 lines of errors,
  // then reads its input until it ends.
  const std::string noisy =
      "echo $$ > '" + (dir_ / "noisy.pid").string() +
      "'; i=0; while [ $i -lt 300 ]; do echo \"warning $i\" >&2; i=$((i+1)); done;"
      R"( read -r init; echo '{"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":{},)"
      R"("serverInfo":{"name":"sh-server","version":"0"}}}'; read -r initialized; read -r list;)"
      R"( echo '{"jsonrpc":"2.0","id":2,"result":{"tools":[]}}'; exec cat > /dev/null)";
  McpServerConfig invalid;
  invalid.name = "invalid";
  // Four ways to behave: a program that does not exist, an entry without a command, a process that
  // never answers, and one that floods its error output but then works. `exec` keeps the shell's
  // pid, so the number written by `echo $$` also names the sleep or cat that follows.
  const std::vector<McpServerConfig> configs = {
      stdio("missing", "/nonexistent/mcp-server"),
      invalid,
      sh("silent", "echo $$ > '" + (dir_ / "silent.pid").string() + "'; exec sleep 60"),
      sh("noisy", noisy),
  };
  // With 2 s the silent server, which sleeps for 60, runs into the limit and the test stays short.
  // The same value shows up in the expected message.
  auto servers = load(configs, options(2s));
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].name(), "noisy");
  EXPECT_EQ(servers[0].tool_count(), 0u);
  // The errors come in the order of the list, one for each failed entry, and each names the stage
  // that failed: spawning, validation or the handshake.
  EXPECT_EQ(lines("ERROR"),
            (std::vector<std::string>{
                "ERROR corvane::mcp_client: Failed to connect to MCP server 'missing': Failed to create child process: "
                "cannot start `/nonexistent/mcp-server`: No such file or directory",
                "ERROR corvane::mcp_client: Failed to connect to MCP server 'invalid': Invalid MCP server config: MCP "
                "server 'invalid': 'command' is required for stdio transport",
                "ERROR corvane::mcp_client: Failed to connect to MCP server 'silent': Failed to connect to MCP server: "
                "no answer to initialize within 2 s",
            }));
  EXPECT_EQ(log_.matching("MCP server 'noisy' has").back(),
            " INFO corvane::mcp_client: MCP server 'noisy' has 0 tools");
  // The silent server is gone by the time start-up goes on.
  const pid_t silent = read_pid(dir_ / "silent.pid");
  EXPECT_TRUE(test::eventually([&] { return test::live_group_members(silent).empty(); }, 1000ms));

  // Its error output: 200 lines, then one line saying the rest is dropped.
  EXPECT_TRUE(test::eventually([&] { return log_.matching("'noisy': its further").size() == 1; }, 5000ms));
  const auto errors = log_.matching("MCP server 'noisy' stderr: ");
  // The script writes warnings 0 to 299; the first 200 are kept, so the last one in the log is
  // number 199.
  ASSERT_EQ(errors.size(), 200u);
  EXPECT_EQ(errors.front(), "DEBUG corvane::mcp_client: MCP server 'noisy' stderr: warning 0");
  EXPECT_EQ(errors.back(), "DEBUG corvane::mcp_client: MCP server 'noisy' stderr: warning 199");

  const pid_t noisy_pid = read_pid(dir_ / "noisy.pid");
  // Dropping the handle closes the server's input, which ends the `cat` it has become.
  servers.clear();
  EXPECT_TRUE(test::eventually([&] { return test::live_group_members(noisy_pid).empty(); }, 5000ms));
  EXPECT_TRUE(test::eventually(test::no_children_left, 5000ms));
}

// A server whose answers cannot be read: one byte that is not UTF-8, an
// answer over the cap (which puts its id last, as some servers do), and a
// notification that is no JSON. Each fails only the call it answers, at
// once, and the session goes on.
TEST_F(McpConnect, AnAnswerThatCannotBeReadFailsOnlyItsCall) {
  const auto python = find_on_path("python3");
  if (!python) GTEST_SKIP() << "python3 is not installed";
  const auto script = dir_ / "unreadable.py";
  // The script answers by tool name. `bad_byte` first sends a broken notification and then an
  // answer with the byte 0xFF inside its text. `huge` sends 17 << 20 = 17825792 bytes of text,
  // over the cap of 16777216, with the id after them, so the call has to be found although its id
  // comes at the very end.
  std::ofstream(script) << R"(import json, sys
out = sys.stdout.buffer
def send(data): out.write(data + b"\n"); out.flush()
tools = [{"name": n, "inputSchema": {"type": "object"}} for n in ("echo", "bad_byte", "huge")]
for line in sys.stdin.buffer:
    m = json.loads(line)
    if "id" not in m: continue
    i, method = m["id"], m["method"]
    if method == "initialize":
        r = {"protocolVersion": "2025-06-18", "capabilities": {}, "serverInfo": {"name": "py", "version": "1"}}
    elif method == "tools/list":
        r = {"tools": tools}
    else:
        name = m["params"]["name"]
        if name == "bad_byte":
            send(b'{"jsonrpc":"2.0","method":"notifications/message","params":{"note":"\xff')
            send(b'{"jsonrpc":"2.0","id":%d,"result":{"content":[{"type":"text","text":"a\xffb"}]}}' % i)
            continue
        if name == "huge":
            send(b'{"result":{"content":[{"type":"text","text":"' + b"x" * (17 << 20) + b'"}]},"jsonrpc":"2.0","id":%d}' % i)
            continue
        r = {"content": [{"type": "text", "text": "echo " + m["params"]["arguments"].get("text", "")}]}
    send(json.dumps({"jsonrpc": "2.0", "id": i, "result": r}).encode())
)";
  auto servers = load({stdio("py", *python, {script.string()})}, options());
  ASSERT_EQ(servers.size(), 1u) << testing::PrintToString(log_.lines());
  const auto echo = tool_named(servers[0], "echo");
  EXPECT_EQ(call(echo, R"({"text":"one"})"), "echo one");
  // The column depends on the id having one digit. This is the fourth request, after initialize,
  // tools/list and one echo, so the id is 4 and column 72 is the quote that closes the text with
  // the bad byte. Further calls before this one could shift it.
  EXPECT_EQ(call(tool_named(servers[0], "bad_byte"), "{}"),
            "error: Error: MCP tool 'bad_byte' failed: the server's answer cannot be read: not JSON: invalid unicode "
            "code point at line 1 column 72");
  // An echo after each bad answer shows that the session is still in step: the next answer reaches
  // the next call.
  EXPECT_EQ(call(echo, R"({"text":"two"})"), "echo two");
  EXPECT_EQ(call(tool_named(servers[0], "huge"), "{}"),
            "error: Error: MCP tool 'huge' failed: a message of the server is larger than 16777216 bytes");
  EXPECT_EQ(call(echo, R"({"text":"three"})"), "echo three");
  // The notification names no call: it is logged.
  EXPECT_EQ(lines(" WARN").size(), 1u) << testing::PrintToString(lines(" WARN"));
  EXPECT_EQ(log_.matching("MCP server 'py' sent a message that was dropped: not JSON: ").size(), 1u);
}

TEST_F(McpConnect, NothingConfiguredAndEverythingDisabled) {
  EXPECT_TRUE(load({}, options()).empty());
  McpServerConfig off = stdio("off", "/bin/false");
  off.enabled = false;
  EXPECT_TRUE(load({off}, options()).empty());
  // Both loads share this log. Its single line comes from the empty list; the disabled entry adds
  // none.
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{" INFO corvane::mcp_client: No MCP servers configured"}));
}

// Binds to port 0, so the kernel picks an unused port, and asks for the number afterwards. The
// socket is closed again so that a server can take the port.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // The address holds the port in network byte order; callers need it in host order.
  return ntohs(addr.sin_port);
}

// Starts a node server and waits until its output holds `ready`; the
// child ends with the returned value.
boost::asio::awaitable<std::optional<runtime::Child>> start_node_server(
    std::string node, std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env,
    std::string ready) {
  // All parameters are taken by value, as the coroutine starts only when awaited, and
  // start_http_everything() has returned and dropped its temporaries by then.
  runtime::SpawnOptions o;
  o.program = std::move(node);
  o.args = std::move(args);
  o.env = std::move(env);
  o.io = runtime::SpawnOptions::Io::Pipes;
  auto child = runtime::Child::spawn(co_await boost::asio::this_coro::executor, o);
  if (!child) co_return std::nullopt;
  std::string output;
  const auto until = std::chrono::steady_clock::now() + 20s;
  // Searches everything read so far, because the text may be split over two chunks. The loop and
  // each read share one deadline, so the wait lasts about 20 s at most, however often output
  // arrives.
  while (output.find(ready) == std::string::npos && std::chrono::steady_clock::now() < until) {
    auto chunk = co_await child->read(until);
    if (!chunk) break;
    output += *chunk;
  }
  // Also reached when the output ended early. Returning nothing lets go of the child here, so a
  // failed start leaves no server behind.
  if (output.find(ready) == std::string::npos) co_return std::nullopt;
  co_return std::move(*child);
}

// `node everything streamableHttp` on `port`.
boost::asio::awaitable<std::optional<runtime::Child>> start_http_everything(std::string node, std::uint16_t port) {
  // Hands on the awaitable without awaiting it; nothing is started until the caller runs it.
  return start_node_server(std::move(node), {npm_server("server-everything"), "streamableHttp"},
                           {{"PORT", std::to_string(port)}}, "listening on port");
}

TEST_F(McpConnect, StreamableHttpServerFromNpmAndTheDeprecatedSseType) {
  const std::uint16_t port = free_port();
  // Declared before the handles, so it is destroyed after them and the sessions can still reach
  // the server while they close.
  auto server = run(start_http_everything(*node_, port));
  ASSERT_TRUE(server) << "the HTTP server did not start";
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  // Two entries with one URL make two separate sessions, which differ only in the configured type.
  auto servers = load({http("http", url), http("legacy", url, McpTransportType::Sse)}, options());
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(log_.matching("Connecting to MCP server '"),
            (std::vector<std::string>{" INFO corvane::mcp_client: Connecting to MCP server 'http' at " + url,
                                      " INFO corvane::mcp_client: Connecting to MCP server 'legacy' at " + url}));
  EXPECT_EQ(lines(" WARN"), (std::vector<std::string>{
                                " WARN corvane::mcp_client: MCP server 'legacy': transport_type 'sse' is deprecated; "
                                "routing through streamable-http. Set 'type: streamable-http' in your config to "
                                "silence this warning."}));
  EXPECT_EQ(servers[0].tool_count(), servers[1].tool_count());
  EXPECT_GT(servers[0].tool_count(), 0u);
  EXPECT_EQ(call(tool_named(servers[0], "echo"), R"({"message":"over http"})"), "Echo: over http");
  EXPECT_EQ(call(tool_named(servers[1], "echo"), R"({"message":"again"})"), "Echo: again");
  servers.clear();
  // One line for each of the two sessions, which confirms that clearing the handles ended both.
  EXPECT_TRUE(test::eventually([&] { return log_.matching("MCP service closed").size() == 2; }, 10000ms));
}

// A browser: follows `url` and its redirects, keeping the last status.
boost::asio::awaitable<void> visit_page(const net::HttpClient* http, std::atomic<int>* landed, std::string url) {
  auto r = co_await http->send(net::Request::get(std::move(url)));
  *landed = r ? r->status : -1;
}

// The OAuth example of the MCP SDK from npm: resource metadata on the MCP
// port, an authorisation server on another that registers clients and
// approves every authorisation at once (the injected browser follows its
// redirect to our callback), and tokens checked for this resource.
TEST_F(McpConnect, OauthServerFromNpmIsAuthorisedOnceAndThenFromTheCache) {
  const std::string example = std::string(CORVANE_MCP_NODE_MODULES) +
                              "/@modelcontextprotocol/sdk/dist/esm/examples/server/simpleStreamableHttp.js";
  ASSERT_TRUE(std::filesystem::exists(example)) << "the MCP SDK from npm is missing: run scripts/deps.sh";
  const std::uint16_t mcp_port = free_port();
  // Both servers run side by side, so the loop below draws again until the two ports differ.
  std::uint16_t auth_port = free_port();
  while (auth_port == mcp_port) auth_port = free_port();
  auto server =
      run(start_node_server(*node_, {example, "--oauth", "--oauth-strict"},
                            {{"MCP_PORT", std::to_string(mcp_port)}, {"MCP_AUTH_PORT", std::to_string(auth_port)}},
                            "MCP Streamable HTTP Server listening on port"));
  ASSERT_TRUE(server) << "the OAuth example did not start";

  // An empty Oauth entry is enough: the client is registered and the endpoints are found during
  // the flow.
  McpServerConfig c = http("demo", "http://localhost:" + std::to_string(mcp_port) + "/mcp");
  c.auth = config::McpAuth{config::McpAuth::Oauth{}};
  net::HttpClient browser = net::client_builder(net::Timeouts{5, 10}).build();
  // Atomic because the page visit runs as a task of its own while the test polls the value.
  std::atomic<int> opened = 0;
  std::atomic<int> landed = 0;  // the status of the page the browser ended on
  ConnectOptions o = options();
  o.oauth.cache_dir = dir_ / "mcp-auth";
  o.oauth.time_limit = 30s;
  o.oauth.browser.over_ssh = false;
  // Stands in for opening a real browser. It starts the visit as a separate task and returns at
  // once, so the flow can go on to wait for the callback while the redirects are still being
  // followed. The captured locals outlive both loads.
  o.oauth.browser.opener = [&](std::string url) -> boost::asio::awaitable<std::expected<void, std::string>> {
    ++opened;
    runtime::spawn(co_await boost::asio::this_coro::executor, visit_page(&browser, &landed, std::move(url)));
    co_return std::expected<void, std::string>{};
  };

  // Passes a copy of the options, so the second load below uses the same cache directory and the
  // same counting opener.
  auto first = load({c}, o);
  ASSERT_EQ(first.size(), 1u) << testing::PrintToString(log_.lines());
  const std::size_t tools = first[0].tool_count();
  EXPECT_GT(tools, 0u);
  EXPECT_EQ(opened, 1);
  // 0 means that no page has arrived yet; a failed visit would store -1 and fail the next check.
  EXPECT_TRUE(test::eventually([&] { return landed != 0; }, 5000ms));  // the page arrives as the flow goes on
  EXPECT_EQ(landed, 200);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "mcp-auth" / "demo.json").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the token cache may be read and
  // written by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  first.clear();

  // The first handle is gone by now, so this is a new session. The counter staying at 1 proves
  // that the token came from the cache.
  auto second = load({c}, o);
  ASSERT_EQ(second.size(), 1u) << testing::PrintToString(log_.lines());
  EXPECT_EQ(opened, 1) << "the cached token needs no browser";
  EXPECT_EQ(second[0].tool_count(), tools);
}

TEST_F(McpConnect, HeadersAndTheBearerTokenReachTheServerAndToolsArePaged) {
  test::HttpTestServer server;
  server.route("/mcp", [](const test::ReceivedRequest& r) {
    // Answered before the parse below, which needs a JSON body.
    if (r.method == "DELETE") return test::Reply::text("");
    const Json m = Json::parse(r.body);
    // A message without an id is a notification: it is accepted with 202 and gets no result.
    if (!m.contains("id")) return test::Reply::text("", 202);
    Json result;
    const std::string method = m["method"];
    // Null when the request has no cursor, which marks the first page. That page offers "one" and
    // the cursor "2"; a request with a cursor gets "two" and "three" and no further cursor, which
    // ends the listing.
    const Json cursor = m["params"].value("cursor", Json());
    if (method == "initialize") {
      result = {{"protocolVersion", "2025-03-26"}, {"serverInfo", {{"name", "paged"}, {"version", "9"}}}};
    } else if (cursor.is_null()) {
      result = {{"tools", {{{"name", "one"}, {"inputSchema", Json::object()}}}}, {"nextCursor", "2"}};
    } else {
      result = {
          {"tools",
           {{{"name", "two"}, {"inputSchema", Json::object()}}, {{"name", "three"}, {"inputSchema", Json::object()}}}}};
    }
    test::Reply reply = test::Reply::text(Json{{"jsonrpc", "2.0"}, {"id", m["id"]}, {"result", result}}.dump());
    // Replaces the headers of the text reply, so that the client is told it receives JSON.
    reply.headers = {{"Content-Type", "application/json"}};
    return reply;
  });
  // The host name "localhost" counts as loopback, so no clear-text warning joins the header
  // warning expected below.
  McpServerConfig c = http("h", server.url("/mcp", "localhost"));
  // The configured token already has the scheme in front and a space behind. The header must
  // arrive as "Bearer tok-9", with neither the scheme doubled nor the space kept.
  c.auth = config::McpAuth{config::McpAuth::Bearer{"Bearer tok-9 "}};
  // The map sorts by byte, and 'X' (0x58) comes before 'x' (0x78), so x-api-key is visited last
  // and its value k2 replaces k1. The line break makes X-Bad invalid.
  c.headers = std::map<std::string, std::string>{{"X-Api-Key", "k1"}, {"x-api-key", "k2"}, {"X-Bad", "a\nb"}};
  auto servers = load({c}, options());
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(names_of(servers[0].into_tools()), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(
      lines(" WARN"),
      (std::vector<std::string>{
          " WARN corvane::mcp_client: MCP server 'h': header 'X-Bad' is not a valid HTTP header and is skipped"}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);  // initialize, initialized, two pages
  for (const auto& r : requests) {
    EXPECT_EQ(r.header("authorization"), "Bearer tok-9");
    EXPECT_EQ(r.header("x-api-key"), "k2");
    EXPECT_EQ(r.header("x-bad"), std::nullopt);
    // The header's value must stay out of the message bodies, and by the loop below out of the log
    // as well, which is captured down to debug level.
    EXPECT_EQ(r.body.find("k2"), std::string::npos);
  }
  for (const auto& line : log_.lines()) EXPECT_EQ(line.find("k2"), std::string::npos) << line;
}

TEST(McpPlainHttpWarning, Table) {
  struct Case {
    std::string url;
    bool token;
    std::vector<std::string> headers;
    std::string want;  // empty: no warning
  };
  const Case cases[] = {
      {"http://mcp.example.com:8080/mcp",
       true,
       {},
       "MCP server 's': the bearer token go in clear text over plain http to mcp.example.com — use https"},
      {"http://10.1.2.3/mcp",
       false,
       {"x-api-key"},
       "MCP server 's': the header 'x-api-key' go in clear text over plain http to 10.1.2.3 — use https"},
      {"http://[fd00::1]/mcp",
       true,
       {"a", "b"},
       "MCP server 's': the bearer token and the headers 'a', 'b' go in clear text over plain http to [fd00::1] — "
       "use https"},
      {"https://mcp.example.com/mcp", true, {"a"}, ""},
      {"http://127.0.0.2:9/mcp", true, {}, ""},
      {"http://localhost/mcp", true, {}, ""},
      {"http://api.localhost/mcp", true, {}, ""},
      {"http://[::1]:3000/mcp", true, {}, ""},
      {"http://mcp.example.com/mcp", false, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    McpServerConfig server = http("s", c.url);
    net::Headers headers;
    // Every header has the value "secret". The warning is compared in full, so a value that
    // slipped into it would fail the test.
    for (const auto& h : c.headers) headers.add(h, "secret", true);
    const auto warning = plain_http_warning(server, c.token ? std::optional<std::string>("t") : std::nullopt, headers);
    // No warning and an empty text compare as equal here, which lets the table use "" for none.
    EXPECT_EQ(warning.value_or(""), c.want);
  }
}

TEST_F(McpConnect, AToolCallAnswersThroughAnAgentTurn) {
  auto provider = fake_provider::FakeProvider::start();
  ASSERT_TRUE(provider) << provider.error();
  (*provider)->push(
      {fake_provider::Reply::calls({{"call-1", "echo", Json{{"message", "from the model"}}}}, "let me echo"),
       fake_provider::Reply::message("The server said it back.")});
  // The two replies queued above are the script of the model: first a call of "echo", then a
  // closing message once the tool has answered.
  auto servers = load({stdio("everything", *node_, {npm_server("server-everything"), "stdio"})}, options());
  ASSERT_EQ(servers.size(), 1u);

  llm::ToolSet tools;
  for (auto& t : mcp_tools_for_profile(servers, nullptr, {})) ASSERT_TRUE(tools.add(t));
  auto transport = std::make_shared<llm::NetTransport>(net::client_builder(net::Timeouts{10, 60}).build());
  auto model = std::make_shared<llm::AnthropicModel>(
      llm::AnthropicConfig{(*provider)->base_url(), "sk-test", "model-test", "2023-06-01", 1024}, transport);
  llm::AgentSettings settings;
  // The turn needs two requests, so a limit of 4 leaves room and does not decide the result.
  settings.max_turns = 4;
  const llm::Agent agent(model, settings, std::move(tools));

  auto reply = run(agent.prompt(llm::Message::user("echo something"), {}));
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_EQ(reply->text, "The server said it back.");
  const auto requests = (*provider)->requests();
  // One request for each scripted reply; a third would mean that the closing message did not end
  // the turn.
  ASSERT_EQ(requests.size(), 2u);
  // The first request offers the server's tools; the second carries the
  // tool's answer back to the model.
  const Json first = requests[0].json();
  bool offered = false;
  // Other tools of the server are offered too, so the list is searched instead of compared.
  for (const auto& t : first["tools"]) offered = offered || t["name"] == "echo";
  EXPECT_TRUE(offered);
  const Json second = requests[1].json();
  // The tool's answer must be the last message, sent in the user role.
  const Json& last = second["messages"].back();
  ASSERT_EQ(last["role"], "user");
  EXPECT_EQ(last["content"][0]["type"], "tool_result");
  // The id ties the result to the call the model made; it is the one given in the first scripted
  // reply.
  EXPECT_EQ(last["content"][0]["tool_use_id"], "call-1");
  // dump() keeps the JSON quotes, so this also checks that the content is a plain string and not a
  // list of blocks.
  EXPECT_EQ(last["content"][0]["content"].dump(), R"("Echo: from the model")");
}

}  // namespace
}  // namespace corvane::mcp
