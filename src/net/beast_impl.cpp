// The compiled parts of Asio's TLS streams and of Beast
// (BOOST_BEAST_SEPARATE_COMPILATION), built once for the program; Asio's
// core is in runtime/asio_impl.cpp.
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
