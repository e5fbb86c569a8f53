#include "command_bridge.hpp"

#include <unistd.h>

#include "command/debug.hpp"
#include "command/execute.hpp"
#include "jsonlib/text.hpp"

namespace tablori_desktop {
namespace {

constexpr std::string_view kInvalidArgs = "invalid args `command` for command `command`: ";

std::string invalid_args(std::string_view reason) {
  std::string text(kInvalidArgs);
  text += reason;
  return text;
}

void write_stderr(const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n <= 0) return;  // nowhere to report a failing debug stream
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

tbx::Result<void> command(tbx::command::Command c) {
  write_stderr(tbx::command::dump_command(c));
  tbx::Result<void> result = tbx::command::execute_command(std::move(c));
  write_stderr(tbx::command::dump_result(result));
  return result;
}

std::optional<std::string> answer_command(const std::optional<std::string>& argument_json) {
  if (!argument_json) return invalid_args("command command missing required key command");
  tbx::Result<tbx::jsonlib::Json> json = tbx::jsonlib::parse(*argument_json);
  if (!json) return invalid_args(json.error().display());
  tbx::Result<tbx::command::Command> parsed = tbx::command::Command::deserialize(*json);
  if (!parsed) return invalid_args(parsed.error().display());
  tbx::Result<void> result = command(std::move(*parsed));
  if (!result) return result.error().display();
  return std::nullopt;
}

std::string command_not_found(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

}  // namespace tablori_desktop
