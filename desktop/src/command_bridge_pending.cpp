// Stand-in until the core library's command reader and execution are built in: every command is
// answered with a failure the page shows.
#include "command_bridge.hpp"

namespace tablori_desktop {

std::optional<std::string> answer_command(const std::optional<std::string>& argument_json) {
  if (!argument_json) {
    return std::string("invalid args `command` for command `command`: command command missing required key command");
  }
  return std::string("conversion is not available in this build");
}

std::string command_not_found(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

}  // namespace tablori_desktop
