// The debug forms of commands and results, and the two dump lines the shell writes to standard
// error around each command it runs.
#pragma once

#include <string>

#include "command/command.hpp"
#include "error/error.hpp"
#include "record/debug.hpp"

namespace tbx::command {

// Compact ("Convert { read_file: \"a\", ... }") or pretty (four-space indentation).
std::string debug(const Command& c, bool pretty = false);
std::string debug(const erlang::ReaderOptions& o, bool pretty = false);
std::string debug(const erlang::WriterOptions& o, bool pretty = false);
// Ok(()) or Err(<the error's form>).
std::string debug(const Result<void>& r, bool pretty = false);
// The error's form: CustomError("..."), IoError(Os { code: 2, message: "..." }), ...
void write_debug(record::DebugWriter& w, const Error& e);

// "[src/main:51:5] &command = " + the pretty form + "\n".
std::string dump_command(const Command& c);
// "[src/main:52:5] execute_command(command) = " + the pretty form + "\n".
std::string dump_result(const Result<void>& r);

}  // namespace tbx::command
