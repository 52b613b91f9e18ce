/*
 * Turns an error code into its enumerator's spelling, as a view of a string literal that stays
 * valid for the whole run.
 */
#include "net/error.h"

namespace corvane::net {

std::string_view code_name(Error::Code code) {
  // Without a default label, compilers that check enum switches can report a code left out.
  switch (code) {
    case Error::Code::InvalidRequest: return "InvalidRequest";
    case Error::Code::Connect: return "Connect";
    case Error::Code::ConnectTimeout: return "ConnectTimeout";
    case Error::Code::ReadTimeout: return "ReadTimeout";
    case Error::Code::TimedOut: return "TimedOut";
    case Error::Code::TooManyRedirects: return "TooManyRedirects";
    case Error::Code::RedirectRefused: return "RedirectRefused";
    case Error::Code::BodyTooLarge: return "BodyTooLarge";
    case Error::Code::Tls: return "Tls";
    case Error::Code::TlsName: return "TlsName";
    case Error::Code::Decode: return "Decode";
    case Error::Code::EventTooLarge: return "EventTooLarge";
    case Error::Code::Transport: return "Transport";
  }
  // Reached only by a value that is no enumerator.
  return "Unknown";
}

}  // namespace corvane::net
