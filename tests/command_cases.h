// A table of command lines for a real program and what each must give.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support.h"

namespace lumo::testing {

struct CommandCase {
  std::vector<std::string> arguments;  // after the program path
  int status;
  std::string output;
  std::string errors;
};

/// Runs `program` with each case's arguments and checks its exit status,
/// standard output and standard error.
inline void expect_commands(const std::string& program, const std::vector<CommandCase>& cases) {
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments[0]);
    std::vector<std::string> arguments = {program};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    Process process(arguments);
    EXPECT_EQ(c.status, process.wait());
    EXPECT_EQ(c.output, process.output());
    EXPECT_EQ(c.errors, process.errors());
  }
}

}  // namespace lumo::testing
