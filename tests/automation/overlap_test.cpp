// Jobs started at once from several threads on one fresh component state, as hosts do: every
// call either runs its job or is refused with 1001, and nothing shared (the services made on
// first use, the job's record) is touched outside the guard. Built with ThreadSanitizer too.
#include <autotallix/tallix_class.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>
#include <thread>

#include "core/component_state.hpp"
#include "core/error.hpp"
#include "settings/settings_store.hpp"
#include "support/test_support.hpp"

namespace autotallix {
namespace {

TEST(Overlap, FirstCallsFromManyThreadsEachRunOrAreRefused) {
  test::TempDir dir;
  const std::string settings = (dir / "settings.db").string();
  ::setenv("AUTOTALLIX_SETTINGS", settings.c_str(), 1);
  SettingsStore(settings).saveDefault("AppPath", dir.str());

  ComponentState state;  // no service made yet: the first calls make them
  constexpr int kThreads = 6;
  std::latch start(kThreads);
  std::vector<int> outcomes(kThreads, -1);  // the status, or the error number
  std::vector<std::string> pdfs(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      TallixClass scanner(state);
      start.arrive_and_wait();
      try {
        outcomes[i] = scanner.fnTallixCmd(dir.str(), "Job" + std::to_string(i));
        pdfs[i] = scanner.lastPdf();
      } catch (const RuntimeError& error) {
        outcomes[i] = error.number();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  int ran = 0;
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    if (outcomes[i] == err::JobInProgress) continue;
    ++ran;
    EXPECT_EQ(outcomes[i], 0);
    EXPECT_EQ(pdfs[i], (dir / ("Job" + std::to_string(i) + ".pdf")).string());
    EXPECT_EQ(test::pdfPageCount(pdfs[i]), 1);  // the first device's own source: its flatbed
  }
  EXPECT_GE(ran, 1);
}

}  // namespace
}  // namespace autotallix
