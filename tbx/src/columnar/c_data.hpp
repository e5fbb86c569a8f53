// Import through the Arrow C data interface (ArrowSchema, ArrowArray), as the SQL engine hands
// out its query results.
//
// Ownership follows the interface: importing takes the structure over (its release callback is
// set to null in the caller's copy). A schema is copied into our types and released at once; an
// array's buffers are used in place and its release callback runs when the last Array that
// refers to them is gone. An imported array is validated before it is returned; the interface
// does not carry buffer sizes, so they are derived from lengths and offsets as the format defines.
#pragma once

#include <cstdint>

#include "columnar/array.hpp"
#include "columnar/types.hpp"
#include "error/error.hpp"

#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE

#define ARROW_FLAG_DICTIONARY_ORDERED 1
#define ARROW_FLAG_NULLABLE 2
#define ARROW_FLAG_MAP_KEYS_SORTED 4

struct ArrowSchema {
  const char* format;
  const char* name;
  const char* metadata;
  int64_t flags;
  int64_t n_children;
  struct ArrowSchema** children;
  struct ArrowSchema* dictionary;
  void (*release)(struct ArrowSchema*);
  void* private_data;
};

struct ArrowArray {
  int64_t length;
  int64_t null_count;
  int64_t offset;
  int64_t n_buffers;
  int64_t n_children;
  const void** buffers;
  struct ArrowArray** children;
  struct ArrowArray* dictionary;
  void (*release)(struct ArrowArray*);
  void* private_data;
};

#endif  // ARROW_C_DATA_INTERFACE

namespace tbx::columnar {

// The field `schema` describes; `schema` is released (also on failure).
Result<Field> import_field(ArrowSchema* schema);
// The fields of a struct schema (a record batch's schema); `schema` is released.
Result<Schema> import_schema(ArrowSchema* schema);
// The array of `type` held by `array`, which is taken over (also on failure).
Result<ArrayPtr> import_array(ArrowArray* array, const TypePtr& type);

}  // namespace tbx::columnar
