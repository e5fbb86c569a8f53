// Running a command: the one entry point of the core library.
#pragma once

#include "command/command.hpp"
#include "error/error.hpp"

namespace tbx::command {

// Runs the command to completion and consumes it. A conversion opens the reader first (so a bad
// input leaves the output path untouched), refuses an output that is the input file itself,
// creates or truncates the output, runs the writer the options name and then prints the
// success marker ["success"] and a line feed on standard output. The Parquet query and summary
// print their result object there. Errors come back unchanged.
Result<void> execute_command(Command command);

}  // namespace tbx::command
