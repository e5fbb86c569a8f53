// tbx-command: runs one command record (JSON) through execute_command, as the desktop shell
// does. Usage: tbx-command [--dump] <command.json | ->
//   exit 0: success (standard output as the command printed it)
//   exit 1: the command failed (its error's display text on standard error)
//   exit 2: bad usage, unreadable file, invalid JSON or an invalid command record
// --dump also writes the shell's debug dumps of the command and of its result to standard error.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "command/command.hpp"
#include "command/debug.hpp"
#include "command/execute.hpp"
#include "jsonlib/text.hpp"

namespace {

constexpr std::string_view kUsage = "usage: tbx-command [--dump] <command.json | ->\n";

bool read_all(const std::string& path, std::string& out) {
  if (path == "-") {
    std::ostringstream s;
    s << std::cin.rdbuf();
    out = s.str();
    return !std::cin.bad();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away (`tbx-command c.json | head`) makes the write fail with EPIPE, which
  // is reported like any other output error, instead of the signal killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  bool dump = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--dump") {
      dump = true;
    } else if (path.empty() && (arg == "-" || !arg.starts_with("-"))) {
      path = arg;
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (path.empty()) {
    std::cerr << kUsage;
    return 2;
  }

  std::string text;
  if (!read_all(path, text)) {
    std::cerr << "cannot read " << path << ": " << std::strerror(errno) << "\n";
    return 2;
  }
  auto json = tbx::jsonlib::parse(text);
  if (!json) {
    std::cerr << json.error().display() << "\n";
    return 2;
  }
  auto command = tbx::command::Command::deserialize(*json);
  if (!command) {
    std::cerr << command.error().display() << "\n";
    return 2;
  }

  if (dump) std::cerr << tbx::command::dump_command(*command) << std::flush;
  auto result = tbx::command::execute_command(std::move(*command));
  if (dump) std::cerr << tbx::command::dump_result(result) << std::flush;
  if (!result) {
    std::cerr << result.error().display() << "\n";
    return 1;
  }
  return 0;
}
