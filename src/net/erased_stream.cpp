/*
 * Defines ErasedStream's read and write and instantiates them for TCP and for TLS over it; reads
 * and writes on another stream type would not link.
 */
#include "net/erased_stream.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

namespace corvane::net {

template <class Next>
void ErasedStream<Next>::read_some(boost::asio::mutable_buffer into, executor_type ex, Handler handler) {
  // The stream below now finds ex as the handler's executor, not the erased handler's own.
  next_.async_read_some(into, boost::asio::bind_executor(std::move(ex), std::move(handler)));
}

template <class Next>
void ErasedStream<Next>::write_some(const GatheredBuffers& from, executor_type ex, Handler handler) {
  next_.async_write_some(from, boost::asio::bind_executor(std::move(ex), std::move(handler)));
}

template class ErasedStream<boost::beast::tcp_stream>;
template class ErasedStream<boost::beast::ssl_stream<ErasedStream<boost::beast::tcp_stream>>>;

}  // namespace corvane::net
