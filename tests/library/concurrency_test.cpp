// Eight processes filing fifty documents each into one library: every filing gets a number of
// its own and a file named by it.
#include <gtest/gtest.h>

#include <set>

#include "library_fixture.hpp"
#include "settings/settings_store.hpp"

namespace autotallix::test {
namespace {

// Starts several filer processes at once on one library and then checks the records against the
// files. The processes share a settings file, which is passed to each by path. Once all have
// ended, the test walks the record numbers and derives from them the exact set of file names the
// folder must hold.
class Concurrency : public ::testing::TestWithParam<LibraryKind> {};

TEST_P(Concurrency, EightProcessesGetDistinctNumbersAndFiles) {
  constexpr int kProcesses = 8;
  constexpr int kEach = 50;
  TestState test;
  TestLibrary library(test, GetParam());
  const auto pdf = test.dir / "doc.pdf";
  writePdf(pdf);
  // The shell waits for each process by its id, because a bare wait would return 0 and hide
  // failures. The exit status is the number of processes that failed.
  std::string command = "pids=; for i in $(seq " + std::to_string(kProcesses) + "); do " +
                        LIBRARY_FILER + " '" + test.store().path().string() + "' Tallix '" +
                        pdf.string() + "' " + std::to_string(kEach) +
                        " & pids=\"$pids $!\"; done; failed=0; for p in $pids; do wait $p || "
                        "failed=$((failed+1)); done; exit $failed";
  std::string output;
  EXPECT_EQ(run(command + " 2>&1", &output), 0) << output;

  auto& db = library.check();
  EXPECT_EQ(recordCount(db), kProcesses * kEach);
  std::set<std::int64_t> numbers;
  // Each pass asks for the smallest ID above the last one, starting from 0. Two records sharing a
  // number would be stepped over as one, leaving 399 numbers for 400 records.
  for (std::int64_t id = 0, last = 0;; last = id) {
    const auto row = db.firstRow("SELECT " + db.quoteIdentifier("ID") + " FROM " +
                                     db.quoteIdentifier("in letters") + " WHERE " +
                                     db.quoteIdentifier("ID") + " > ? ORDER BY " +
                                     db.quoteIdentifier("ID"),
                                 {last});
    if (!row) break;
    id = std::get<std::int64_t>((*row)[0]);
    numbers.insert(id);
  }
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kProcesses * kEach));
  std::set<std::string> expected;
  for (const auto id : numbers) expected.insert(std::to_string(id) + "RR.pdf");
  const auto files = filesIn(library.folder());
  // Comparing whole sets catches missing files as well as extra ones; record 17 must have
  // 17RR.pdf.
  EXPECT_EQ(std::set<std::string>(files.begin(), files.end()), expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Concurrency,
                         ::testing::Values(LibraryKind::Embedded, LibraryKind::Postgres,
                                           LibraryKind::SqliteOdbc),
                         [](const auto& info) { return kindName(info.param); });

}  // namespace
}  // namespace autotallix::test
