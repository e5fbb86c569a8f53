// The Avro writer: the rows of any reader as an Avro object container file (codec "null"), or,
// with only_schema, the Avro schema such a file would carry, as indented JSON.
#pragma once

#include <memory>
#include <string>

#include "avro/container/schema.hpp"
#include "avro/options.hpp"
#include "error/error.hpp"
#include "io/buffered_output.hpp"
#include "reader/datatype.hpp"
#include "reader/value.hpp"
#include "reader/value_reader.hpp"

namespace tbx::avro::writer {

// The Avro schema of a model type. Objects become records whose full name is `name` (nested
// records are named `name`.field); nullable fields become unions with "null" first. Time is an
// int with logical type time-millis. A record name that breaks Avro's naming rule is an
// InputError.
Result<container::Schema> schema_to_avro(const tbx::reader::DataType& type, std::string name);

// Appends the encoding of `value` as a datum of `node`. A value that does not match the schema
// (a Null where no null is allowed, say) is an OutputError; `out` may then hold a partial datum.
Result<void> to_avro(const container::Schema& schema, container::NodeId node, const tbx::reader::Value& value,
                     std::string& out);

Result<void> write(io::BufferedOutput out, std::unique_ptr<tbx::reader::ValueReader> reader, const Options& options);

}  // namespace tbx::avro::writer
