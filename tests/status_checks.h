// Checks of a Status in tests: a failed check shows the failure's words.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/status.h"

namespace lumo::testing {

/// For EXPECT_TRUE and ASSERT_TRUE: success, or the failure with its words.
inline ::testing::AssertionResult succeeded(Status status) {
  if (status.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "failed (" << status.number() << "): " << status.text();
}
template <class T>
::testing::AssertionResult succeeded(const Result<T>& result) {
  return succeeded(result.status());
}

/// Why it failed, in its words; nothing where it succeeded.
inline std::optional<std::string> why_not(Status status) {
  if (status.ok()) return std::nullopt;
  return status.text();
}

}  // namespace lumo::testing
