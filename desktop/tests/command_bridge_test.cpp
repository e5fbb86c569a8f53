#include "command_bridge.hpp"

#include <gtest/gtest.h>

namespace tablori_desktop {
namespace {

TEST(CommandBridge, MissingArgumentIsRejectedWithTheShellsText) {
  EXPECT_EQ(answer_command(std::nullopt),
            "invalid args `command` for command `command`: command command missing required key command");
}

TEST(CommandBridge, UnknownCommandName) {
  EXPECT_EQ(command_not_found("convert"), "command convert not found");
  EXPECT_EQ(command_not_found(""), "command  not found");
}

}  // namespace
}  // namespace tablori_desktop
