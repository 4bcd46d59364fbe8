// The embedded document database file and the applications' entries.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/component_state.hpp"
#include "core/safe_file.hpp"
#include "library/database_opening.hpp"
#include "library/filing.hpp"
#include "library/jet_database.hpp"
#include "library/library_copy.hpp"
#include "library/library_entries.hpp"
#include "library/library_schema.hpp"
#include "library_fixture.hpp"
#include "settings/settings_store.hpp"

namespace autotallix::test {
namespace {

// The stream is a temporary, so the bytes are flushed and the file is closed when the statement
// ends, before anything opens it. An existing file is truncated, which lets the cases share one
// path.
void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(EmbeddedDatabase, RefusesWhatIsNotASqliteDatabase) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string bytes;  // empty: no file at all
    const char* expected;
  };
  // The explicit length is needed because the literal begins with a NUL: without it the string
  // would be empty. 4 bytes, 15 letters and spaces and one more NUL make the 20; the zeros after
  // them give the file some body.
  const std::string jetHeader = std::string("\0\1\0\0Standard Jet DB\0", 20) + std::string(200, '\0');
  const std::string aceHeader = std::string("\0\1\0\0Standard ACE DB\0", 20) + std::string(200, '\0');
  // The last case has the full 16-byte SQLite signature, so a look at the signature alone would
  // accept it; the refusal has to come from trying to use the file.
  const std::vector<Case> cases{
      {"a Jet file", jetHeader, "Jet/ACE"},
      {"an ACE file", aceHeader, "Jet/ACE"},
      {"text", "hello, world\n", "not a document database"},
      {"an empty file", std::string(1, '\0').substr(1), "not a document database"},
      {"SQLite's header, then garbage", std::string("SQLite format 3\0", 16) + std::string(100, 'x'),
       "Cannot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file = dir / "post_db.mdb";
    writeBytes(file, c.bytes);
    try {
      JetDatabase database(file);
      ADD_FAILURE() << "opened";
    } catch (const RuntimeError& error) {
      EXPECT_NE(error.description().find(c.expected), std::string::npos) << error.description();
    }
  }
  try {
    // A missing file must be an error with a number of its own. SQLite's default way of opening
    // would create an empty database there instead.
    JetDatabase database(dir / "missing.mdb");
    ADD_FAILURE() << "opened";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.number(), err::FileNotFound);
  }
}

TEST(EmbeddedDatabase, OpeningEmptiesTheEmbeddedObjectOnlyAndSaysWhy) {
  TestState test;
  TestLibrary library(test, LibraryKind::Embedded);
  test.state.g_strApplication = "Tallix";
  test.state.g_intSqlVer = 0;
  ASSERT_TRUE(fnOpenDatabase(test.state));
  const auto first = test.state.g_dbJet;
  ASSERT_TRUE(first);
  ASSERT_TRUE(fnOpenDatabase(test.state));
  // A second opening replaces the object instead of handing out the earlier one.
  EXPECT_NE(test.state.g_dbJet, first);

  // DBpath absent: the file at the root, which is not there.
  test.store().save("Tallix", "Locations", "DBpath", "");
  std::string why;
  EXPECT_FALSE(fnOpenDatabase(test.state, &why));
  // A failed opening also clears the object of the last good one, so that nothing can go on filing
  // into the old database.
  EXPECT_FALSE(test.state.g_dbJet);
  EXPECT_NE(why.find("\"/post_db.mdb\""), std::string::npos) << why;
}

// Two connections to one file: the second writer waits for the first instead of failing.
TEST(EmbeddedDatabase, WritersWaitForEachOther) {
  TempDir dir;
  const auto file = dir / "post_db.mdb";
  {
    // The creating connection lives in a block of its own, so it is gone before the two that
    // compete are opened.
    JetDatabase created = JetDatabase::create(file);
    createLibraryTables(created);
  }
  JetDatabase first(file);
  JetDatabase second(file);
  first.begin();
  first.insertRow("in letters", {"subject"}, {std::string("first")}, "ID");
  // The first writer's transaction is still open when the second one starts, and is committed 200
  // ms later from this thread. The main thread has to be the one that waits; if the second writer
  // gave up at once, its call would throw here.
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    first.commit();
  });
  Transaction transaction(second);
  const auto id = second.insertRow("in letters", {"subject"}, {std::string("second")}, "ID");
  transaction.commit();
  // Joined before first is used again, since until then the other thread may still be working on
  // that connection.
  later.join();
  // Number 2 shows that the second insert came after the first one was committed.
  EXPECT_EQ(id, 2);
  EXPECT_EQ(recordCount(first), 2);
}

// A library file that another writer holds locked is waited for as long as "FilingTimeout"
// allows: 2 s, then the filing fails and says so; with 0, until the other writer is done, also
// past the 30 s that a lock was once waited for at most. The wait is the filing's own, measured.
TEST(EmbeddedDatabase, ALockedLibraryFileIsWaitedForFilingTimeoutSeconds) {
  using std::chrono::seconds;
  // The bounds tell waiting from giving up. With "2" the lock would last 20 s, so an end between 2
  // and 8 s can only be the filing's own limit. With "0" the lock lasts 33 s, and the filing has
  // to succeed after that.
  const struct {
    const char* filingTimeout;
    seconds lockHeld;  // the other writer's lock, released after this
    bool filed;
    seconds atLeast, below;  // the filing's measured length
  } cases[] = {
      {"2", seconds(20), false, seconds(2), seconds(8)},
      {"0", seconds(33), true, seconds(33), seconds(60)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filingTimeout);
    TestState test;
    TestLibrary library(test, LibraryKind::Embedded);
    test.store().saveDefault("FilingTimeout", c.filingTimeout);
    const std::string pdf = (test.dir / "Doc.pdf").string();
    writePdf(pdf);

    JetDatabase other(library.databaseName());
    other.begin();  // takes the write lock at once
    std::mutex mutex;
    std::condition_variable done;
    bool filingEnded = false;
    std::thread writer([&] {
      std::unique_lock lock(mutex);
      // The lock is held for lockHeld at most, but let go as soon as the filing has ended, so the
      // first case does not cost its full 20 s. The predicate covers a notification that comes
      // before the wait begins and a wake-up without cause.
      done.wait_for(lock, c.lockHeld, [&] { return filingEnded; });
      other.rollback();
    });
    test.state.g_strApplication = library.application();
    test.state.g_intSqlVer = 0;
    const auto started = std::chrono::steady_clock::now();
    const bool filed = fnAddToApplication(test.state, pdf);
    const auto took = std::chrono::steady_clock::now() - started;
    {
      // The flag is set under the mutex, so the writer cannot check it, miss the change and then
      // sleep through the notification.
      std::lock_guard lock(mutex);
      filingEnded = true;
    }
    done.notify_all();
    // After the join the other writer has rolled back, so the count below meets no lock and sees
    // only what the filing added.
    writer.join();

    EXPECT_EQ(filed, c.filed);
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, c.below);
    // The other writer inserts nothing, so the library holds one record exactly when the filing
    // reported success.
    EXPECT_EQ(recordCount(library.check()), c.filed ? 1 : 0);
    if (!c.filed) {
      ASSERT_EQ(test.state.job.messages.size(), 1u);
      EXPECT_EQ(test.state.job.messages[0].code, 9);
      EXPECT_NE(test.state.job.messages[0].text.find("within 2 s (\"FilingTimeout\")"), std::string::npos)
          << test.state.job.messages[0].text;
    }
  }
}

TEST(LibraryEntries, ReadTheirDefaultsAndIgnoreLetterCase) {
  TestState test;
  // No entry has been saved yet, so these are the defaults. The same object is asked again after
  // the saves below and must give the new values: it reads the store at each call and keeps no
  // copy.
  const LibraryEntries entries(test.store(), "Murvane");
  EXPECT_EQ(entries.installedEmployeeId(), "NA");
  EXPECT_EQ(entries.sqlVersion(), "9");
  EXPECT_EQ(entries.databaseFolder(), "");
  EXPECT_EQ(entries.dataSourceName(), "");
  EXPECT_EQ(entries.databaseName(), "");
  EXPECT_EQ(entries.loginName(), "");
  EXPECT_EQ(entries.password(), "");
  EXPECT_EQ(entries.sqlAuthentication(), "0");
  EXPECT_EQ(entries.employeeId(), "");
  // Saved in other letter case than the entries are usually written, and still found.
  test.store().save("Murvane", "Titlebar", "sqlver", "0");
  test.store().save("Murvane", "DEFAULTS", "employeeid", "u7");
  EXPECT_EQ(entries.sqlVersion(), "0");
  EXPECT_EQ(entries.employeeId(), "u7");
  // Both methods read the EMPLOYEEID entry and differ only when it is absent: one then gives NA,
  // the other an empty text.
  EXPECT_EQ(entries.installedEmployeeId(), "u7");
  // Entries belong to one application; what was saved for Murvane does not show for Tallix.
  EXPECT_EQ(LibraryEntries(test.store(), "Tallix").installedEmployeeId(), "NA");
}

TEST(LibraryCopy, ExtensionsAndTheCopyLifetime) {
  TempDir dir;
  // The extension is what follows the last dot, without the dot. A name that starts with its only
  // dot has one too: .hidden gives hidden, where std::filesystem::path::extension would give
  // nothing.
  const std::vector<std::pair<std::string, std::string>> names{
      {"scan.pdf", "pdf"}, {"archive.tar.gz", "gz"}, {"noext", ""}, {"dot.", ""}, {".hidden", "hidden"}};
  for (const auto& [name, extension] : names) {
    writePdf(dir / name);
    EXPECT_EQ(SourceFile((dir / name).string()).extension(), extension) << name;
  }
  const auto folder = dir / "lib";
  std::filesystem::create_directories(folder);
  const SourceFile source((dir / "scan.pdf").string());
  {
    // The constructor already writes the copy into the library folder. Until publish it stands
    // under a temporary name from which temporaryOwner can read an owner; a result of 0 would mean
    // an ordinary file.
    LibraryCopy copy(source, folder.string());
    EXPECT_EQ(filesIn(folder).size(), 1u);  // under a temporary name
    EXPECT_NE(temporaryOwner(filesIn(folder)[0]), 0);
  }
  EXPECT_TRUE(filesIn(folder).empty()) << "a copy never published goes";
  {
    LibraryCopy copy(source, folder.string());
    // Publishing gives the copy its final name but does not yet make it permanent: the destructor
    // still removes it. This lets a filing take its copy back when a later step, such as the
    // commit, fails.
    copy.publish("1RR.pdf");
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"1RR.pdf"});
  }
  EXPECT_TRUE(filesIn(folder).empty()) << "an unkept copy goes";
  {
    LibraryCopy copy(source, folder.string());
    copy.publish("2RR.pdf");
    // Only after keep does the file outlive the object, so keep belongs after the last step that
    // can fail.
    copy.keep();
  }
  EXPECT_EQ(filesIn(folder), std::vector<std::string>{"2RR.pdf"});
  EXPECT_EQ(readFile(folder / "2RR.pdf"), readFile(dir / "scan.pdf"));
}

}  // namespace
}  // namespace autotallix::test
