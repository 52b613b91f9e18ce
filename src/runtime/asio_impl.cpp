// The compiled part of Boost.Asio (BOOST_ASIO_SEPARATE_COMPILATION), built
// once for the whole program. TLS support is added where networking needs it.
#include <boost/asio/impl/src.hpp>
