#include <string_view>

#include "app.hpp"

int main(int argc, char** argv) {
  tablori_desktop::LaunchOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") options.automation = true;
  }
  return tablori_desktop::main(options);
}
