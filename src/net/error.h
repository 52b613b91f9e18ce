// Why an outgoing HTTP request failed. A status code such as 404 is not an
// error: the response carries it. A request whose awaiting task is cancelled
// ends with boost::system::system_error(operation_aborted), as every
// cancelled wait of the runtime does.
#pragma once

#include <string>
#include <string_view>

namespace corvane::net {

struct Error {
  enum class Code {
    InvalidRequest,    // a URL, method or header that cannot be sent
    Connect,           // the host was not found or refused the connection
    ConnectTimeout,    // no connection within the connect time-out
    ReadTimeout,       // no piece of the response within the read time-out
    TimedOut,          // the request's overall time limit ran out
    TooManyRedirects,  // an 11th redirect
    RedirectRefused,   // a redirect from https to http, or to another scheme
    BodyTooLarge,      // the decoded body grew past the request's cap
    Tls,               // handshake or certificate check failed
    TlsName,           // the server's certificate is not valid for the host asked for
    Decode,            // the body could not be decompressed
    EventTooLarge,     // an event-stream line or event grew past its cap
    Transport,         // anything else that broke the exchange
  };

  Code code;
  std::string message;  // e.g. "read timed out: nothing received for 300 ms"
  std::string context;  // what callers put in front, ending in ": "

  // context + message
  [[nodiscard]] std::string to_string() const { return context + message; }

  friend bool operator==(const Error&, const Error&) = default;
};

// "ReadTimeout", ...: for logs and test output.
[[nodiscard]] std::string_view code_name(Error::Code code);

}  // namespace corvane::net
