// A test suite whose SetUpTestSuite fails has its tests listed as skipped by Google Test, and
// CTest counts a skip as no failure: the suite would silently never run. This listener ends
// the test program with a failure instead, before the skip is printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace autotallix::test {
namespace {

class FixtureFailure final : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& info) override {
    const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    if (suite == nullptr || !suite->ad_hoc_test_result().Failed()) return;
    std::fprintf(stdout, "\nThe set-up of test suite %s failed; %s cannot run.\n", info.test_suite_name(),
                 info.name());
    std::fflush(stdout);
    std::_Exit(1);
  }
};

const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FixtureFailure);
  return true;
}();

}  // namespace
}  // namespace autotallix::test
