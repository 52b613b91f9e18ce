// The coroutine type of the program's asynchronous functions, named without
// Asio's headers. A header that only declares such functions includes this;
// a file that defines or awaits one includes <boost/asio/awaitable.hpp>,
// which completes the type (runtime::Awaitable<T> is exactly
// boost::asio::awaitable<T>). Keeps Asio out of widely included headers;
// it relies on Asio's default any_io_executor being a class, as it is
// unless BOOST_ASIO_USE_TS_EXECUTOR_AS_DEFAULT is set. Wait<T> (wait.h) is
// declared here for the same reason.
#pragma once

namespace boost::asio {
class any_io_executor;
template <typename T, typename Executor>
class awaitable;
}  // namespace boost::asio

namespace corvane::runtime {

template <class T>
using Awaitable = boost::asio::awaitable<T, boost::asio::any_io_executor>;

template <class T>
class Wait;

}  // namespace corvane::runtime
