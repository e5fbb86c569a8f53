// ValueReader: the abstract source of values, implemented once per input format.
#pragma once

#include <memory>

#include "error/error.hpp"
#include "reader/datatype.hpp"
#include "reader/value.hpp"

namespace tbx::reader {

class ValueReader {
 public:
  virtual ~ValueReader() = default;
  // Writes the next value into `out` and gives true, or gives false at the end. `out` may hold
  // the previous value: a reader may reuse its storage (an Object of the same shape, say).
  virtual Result<bool> next(Value& out) = 0;
  // The type of the values this reader gives (an Object for record data). A reader without a
  // schema of its own reads every value and rewinds before returning.
  virtual Result<DataType> infer_schema() = 0;
  // Rewinds so that the next `next` gives the first value again.
  virtual void reset() = 0;
};

using ValueReaderPtr = std::unique_ptr<ValueReader>;

}  // namespace tbx::reader
