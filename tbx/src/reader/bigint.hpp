// Arbitrary-precision signed integer: the unscaled value of a Decimal.
#pragma once

#include <boost/multiprecision/cpp_int.hpp>

namespace tbx {
using BigInt = boost::multiprecision::cpp_int;
}  // namespace tbx
