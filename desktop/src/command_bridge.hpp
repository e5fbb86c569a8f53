// The page's one backend command, "command": its argument, read as a Command, is run through the core
// library. Kept apart from the window code so it can be tested without a display.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "command/command.hpp"
#include "error/error.hpp"

namespace tablori_desktop {

inline constexpr std::string_view kCommandName = "command";

// Runs one command: dumps it to standard error, executes it, dumps the result, and returns the
// result unchanged.
tbx::Result<void> command(tbx::command::Command c);

// The answer to one call of "command". `argument_json` is the JSON text of the call's argument
// "command" (nullopt when the call has none). nullopt: the call resolves with null; a text: the call
// rejects with it.
std::optional<std::string> answer_command(const std::optional<std::string>& argument_json);

// The rejection of a call whose name is not "command".
std::string command_not_found(std::string_view name);

}  // namespace tablori_desktop
