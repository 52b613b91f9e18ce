/*
 * Works out how a remote is named in error texts and sorts transport failures into RemoteError
 * variants. The classifiers add the peer's own name, host or authority, so a caller passes only
 * the error. classify_http hands both TLS codes to classify_tls, while classify_ws maps its own
 * separate error type.
 */
#include "remote/peer.h"

namespace corvane::remote {

Peer Peer::of(std::string_view profile, const net::HttpUrl& url) {
  Peer p;
  p.name = std::string(profile);
  const net::UrlHost& host = url.host();
  p.host = host.text;
  const bool v6 = host.kind == net::UrlHost::Kind::Ipv6;
  // The size test comes first because front() and back() need a non-empty string. Text without
  // brackets passes unchanged, and the authority adds them again, so "::1" and "[::1]" both give
  // "[::1]:443" by default.
  if (v6 && p.host.size() >= 2 && p.host.front() == '[' && p.host.back() == ']')
    p.host = p.host.substr(1, p.host.size() - 2);
  // An explicit port wins. Without one, any scheme other than exactly "http" gets 443.
  p.port = url.port().value_or(url.scheme() == "http" ? 80 : 443);
  p.authority = (v6 ? "[" + p.host + "]" : p.host) + ":" + std::to_string(p.port);
  return p;
}

RemoteError Peer::tls(std::string reason) const { return RemoteError{RemoteError::Tls{name, std::move(reason)}}; }

RemoteError Peer::down(std::string reason) const {
  return RemoteError{RemoteError::Down{name, authority, std::move(reason)}};
}

RemoteError Peer::classify_tls(const net::Error& error) const {
  if (error.code == net::Error::Code::TlsName) return RemoteError{RemoteError::TlsName{name, host}};
  return tls(error.message);
}

RemoteError Peer::classify_http(const net::Error& error) const {
  using Code = net::Error::Code;
  switch (error.code) {
    case Code::Tls:
    case Code::TlsName: return classify_tls(error);
    case Code::ConnectTimeout:
    case Code::ReadTimeout:
    case Code::TimedOut: return RemoteError{RemoteError::Timeout{name, authority}};
    default: return down(error.message);
  }
}

RemoteError Peer::classify_ws(const net::WsError& error) const {
  using Code = net::WsError::Code;
  switch (error.code) {
    case Code::Tls: return tls(error.message);
    case Code::TlsName: return RemoteError{RemoteError::TlsName{name, host}};
    case Code::Refused:
      // Only 401 becomes Auth; a 403 stays Down and keeps the error's message.
      if (error.status == 401) return RemoteError{RemoteError::Auth{name}};
      return down(error.message);
    case Code::Handshake:
      // Beast's words ("bad version") say only that the answer was not an
      // upgrade: most often the address has the wrong scheme or port.
      return down("its answer was not a Corvane connection (" + error.message +
                  "); check the address, its port and whether it is http or https");
    case Code::Connect:
    case Code::Transport: return down(error.message);
  }
  // The switch has no default, so a code outside its cases ends here as Down.
  return down(error.message);
}

}  // namespace corvane::remote
