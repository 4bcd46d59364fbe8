// Filings under faults: a server that drops its connection or stops answering (pg_proxy between
// psqlODBC and the test cluster), a process killed at each named step of a filing, and the
// values that the filing must refuse or match. What is checked each time is the invariant: no
// record without its copy, no copy of another document under a record's number, nothing
// temporary left behind, and a filing reported as failed exactly when it did not file.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "core/component_state.hpp"
#include "core/safe_file.hpp"
#include "library/filing.hpp"
#include "library_fixture.hpp"
#include "settings/settings_store.hpp"

namespace autotallix::test {
namespace {

namespace fs = std::filesystem;

// What a library holds after some filings of `document`.
struct Holdings {
  std::set<std::int64_t> records;
  std::set<std::int64_t> copies;     // NRR.pdf files holding the document
  std::vector<std::string> others;   // any other file: a temporary one, a copy of something else
};

Holdings holdings(TestLibrary& library, const std::string& document) {
  Holdings held;
  DocumentDatabase& db = library.check();
  for (std::int64_t last = 0;;) {
    const auto row = db.firstRow("SELECT " + db.quoteIdentifier("ID") + " FROM " + db.quoteIdentifier("in letters") +
                                     " WHERE " + db.quoteIdentifier("ID") + " > ? ORDER BY " + db.quoteIdentifier("ID"),
                                 {last});
    if (!row) break;
    last = std::get<std::int64_t>((*row)[0]);
    held.records.insert(last);
  }
  for (const std::string& name : filesIn(library.folder())) {
    const auto rr = name.find("RR.pdf");
    if (rr != std::string::npos && rr + 6 == name.size() && readFile(library.folder() / name) == document) {
      held.copies.insert(std::stoll(name.substr(0, rr)));
    } else {
      held.others.push_back(name);
    }
  }
  return held;
}

// Every record has its copy.
void expectEveryRecordHasItsCopy(const Holdings& held) {
  for (const std::int64_t record : held.records) EXPECT_TRUE(held.copies.count(record)) << "record " << record;
}

// pg_proxy in front of the test cluster, on the port the fixture's data source atx_pg_proxy
// names, for one test.
class Proxy {
 public:
  Proxy(const std::string& mode, const std::string& statement, bool refuseAfter) {
    const std::string port = readFile(odbcFixtureDir() / "proxy-port");
    const std::string server = readFile(odbcFixtureDir() / "pg" / "port");
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test that was killed
      ::dup2(ready[1], STDOUT_FILENO);
      ::execl(PG_PROXY, PG_PROXY, port.c_str(), server.c_str(), mode.c_str(), statement.c_str(),
              refuseAfter ? "refuse-after" : nullptr, nullptr);
      ::_exit(127);
    }
    ::close(ready[1]);
    char line[8] = {};
    EXPECT_GT(::read(ready[0], line, sizeof line - 1), 0) << "pg_proxy did not start";
    ::close(ready[0]);
  }
  ~Proxy() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;

 private:
  pid_t pid_ = -1;
};

struct FaultCase {
  const char* name;
  const char* mode;
  const char* statement;
  const char* filingTimeout;
  bool refuseAfter;         // the server is gone for every connection after the fault
  bool filed;               // the filing reports success
  std::int64_t records;     // records in the library afterwards
  const char* messagePart;  // part of the one code-9 message when not filed
};

// A server that drops the connection or stops answering at each step of a filing. A filing
// that ends in doubt about its commit finds out on a connection of its own and keeps the copy
// unless the record is known not to exist; one that meets a silent server ends at its deadline.
TEST(FilingFaults, AServerThatDropsOrStopsAnsweringNeverLeavesARecordWithoutItsFile) {
  const FaultCase cases[] = {
      {"commit_done_answer_lost", "drop-reply", "COMMIT", "30", false, true, 1, nullptr},
      {"commit_never_arrives", "close", "COMMIT", "30", false, false, 0, "Cannot commit"},
      {"server_silent_at_commit", "hold", "COMMIT", "2", false, false, 0, "did not answer within 2 s (\"FilingTimeout\")"},
      {"commit_done_answer_held", "hold-reply", "COMMIT", "2", false, true, 1, nullptr},
      // Whether the commit was made cannot be found out: the copy stays with the record.
      {"commit_done_then_server_gone", "hold-reply", "COMMIT", "2", true, false, 1, "cannot be told"},
      {"server_silent_at_its_first_query", "hold", "SELECT", "2", false, false, 0, "did not answer within 2 s"},
      {"server_silent_at_the_insert", "hold", "INSERT", "2", false, false, 0, "did not answer within 2 s"},
      {"connection_lost_at_the_insert", "close", "INSERT", "30", false, false, 0, "Cannot"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestState test;
    TestLibrary library(test, LibraryKind::Postgres);
    test.store().save("Tallix", "Locations", "DSN", "atx_pg_proxy");
    test.store().saveDefault("FilingTimeout", c.filingTimeout);
    const auto pdf = test.dir / "doc.pdf";
    const std::string document = writePdf(pdf, c.name);
    const Proxy proxy(c.mode, c.statement, c.refuseAfter);

    test.state.g_strApplication = "Tallix";
    test.state.g_intSqlVer = 2;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fnAddToApplication(test.state, pdf.string()), c.filed);
    // A hang guard only: the filing's deadline, the look-up's few seconds and the login.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));

    const auto lines = test.logLines();
    if (c.filed) {
      EXPECT_TRUE(lines.empty()) << lines[0];
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].substr(0, 2), "9\t");
      EXPECT_NE(lines[0].find(c.messagePart), std::string::npos) << lines[0];
    }
    test.state.g_conOdbc.reset();
    const Holdings held = holdings(library, document);
    EXPECT_EQ(static_cast<std::int64_t>(held.records.size()), c.records);
    EXPECT_EQ(held.copies.size(), held.records.size());
    expectEveryRecordHasItsCopy(held);
    EXPECT_TRUE(held.others.empty()) << held.others[0];
  }
}

// The connection to PostgreSQL probes a silent peer and gives up on unacknowledged data.
TEST(FilingFaults, TheServerConnectionHasKeepAlivesAndAUserTimeout) {
  TestState test;
  TestLibrary library(test, LibraryKind::Postgres);
  const auto pdf = test.dir / "doc.pdf";
  writePdf(pdf);
  library.file(pdf.string());
  ASSERT_TRUE(test.state.g_conOdbc);
  int probed = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    int keepAlive = 0;
    unsigned userTimeout = 0;
    socklen_t size = sizeof keepAlive;
    ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &keepAlive, &size);
    size = sizeof userTimeout;
    ::getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, &size);
    if (keepAlive && userTimeout == 10000) ++probed;
  }
  EXPECT_GE(probed, 1);
}

// A filing killed at each of its steps: afterwards no record is without its copy, and the next
// filing (which sweeps what the killed one left) files normally; a copy without a record, left
// by a kill between copy and commit, never stands under a record's number with another content.
TEST(FilingFaults, AFilingKilledAtEachStepLeavesNoRecordWithoutItsFile) {
  const struct {
    const char* step;
    std::int64_t recordsAfterKill;
  } steps[] = {{"filing.inserted", 0}, {"copy.written", 0}, {"publish", 0}, {"filing.copied", 0}, {"filing.committed", 1}};
  for (const LibraryKind kind : {LibraryKind::Embedded, LibraryKind::Postgres, LibraryKind::SqliteOdbc}) {
    for (const auto& step : steps) {
      SCOPED_TRACE(kindName(kind) + " " + step.step);
      TestState test;
      TestLibrary library(test, kind);
      const auto pdf = test.dir / "doc.pdf";
      const std::string document = writePdf(pdf, step.step);
      const std::string filer = std::string(LIBRARY_FILER) + " '" + test.store().path().string() + "' Tallix '" +
                                pdf.string() + "' 1 2>/dev/null";
      EXPECT_EQ(run("AUTOTALLIX_CRASH_AT=" + std::string(step.step) + " " + filer), 128 + SIGKILL);
      Holdings held = holdings(library, document);
      EXPECT_EQ(static_cast<std::int64_t>(held.records.size()), step.recordsAfterKill);
      expectEveryRecordHasItsCopy(held);

      EXPECT_EQ(run(filer), 0);
      held = holdings(library, document);
      EXPECT_EQ(static_cast<std::int64_t>(held.records.size()), step.recordsAfterKill + 1);
      expectEveryRecordHasItsCopy(held);
      for (const std::string& name : held.others) EXPECT_EQ(temporaryOwner(name), 0) << name;
      EXPECT_TRUE(held.others.empty()) << held.others[0];
    }
  }
}

// User IDs are matched without regard to case, as the library applications' databases match
// text; still as bound values, so a quote in an ID is just a quote.
TEST(FilingFaults, UserIdsMatchWithoutRegardToCase) {
  for (const LibraryKind kind : {LibraryKind::Embedded, LibraryKind::Postgres, LibraryKind::SqliteOdbc}) {
    for (const char* asked : {"o'brien", "O'BRIEN", "O'Brien"}) {
      SCOPED_TRACE(kindName(kind) + " " + asked);
      TestState test;
      LibraryUser user;
      user.userId = "O'Brien";
      user.section = std::string("7");
      TestLibrary library(test, kind, user);
      test.store().save("Tallix", "Defaults", "EMPLOYEEID", asked);
      const auto pdf = test.dir / "doc.pdf";
      writePdf(pdf);
      library.file(pdf.string());
      EXPECT_TRUE(test.logLines().empty()) << test.logLines()[0];
      const auto row = library.check().firstRow(
          "SELECT " + library.check().quoteIdentifier("section") + " FROM " + library.check().quoteIdentifier("in letters"),
          {});
      ASSERT_TRUE(row);
      EXPECT_EQ(textOf((*row)[0]), "7");
    }
  }
}

}  // namespace
}  // namespace autotallix::test
