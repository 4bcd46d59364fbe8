/*
 * Exercises the file helpers on real files: taking new names, opening existing files, publishing
 * temporary files, sweeping leftovers and replacing a file in place. Where a folder is involved,
 * the tests plant files, folders or links in it, call a helper, and then check both what changed
 * and what had to stay. TemporaryFile runs through the publishing tests: content is written under
 * a name of its own, and a publish call puts it under the final name. Left unpublished, the file
 * goes when the object is destroyed. Its name carries the process id, which the sweep uses to tell
 * leftovers from files in use.
 */
#include "core/safe_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "support/test_support.hpp"

namespace autotallix {
namespace {

namespace fs = std::filesystem;

// The pid of a process that has ended (and been reaped).
pid_t endedProcess() {
  // The child leaves by _exit so that it does not run the test program's exit handlers or flush
  // its copied buffers. The parent must wait for it: an ended child that is not reaped still
  // counts as an existing process.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// The temporary stream closes at the end of the statement, so the content is on disk when this
// returns. An existing file is overwritten, and a link is followed.
void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// What a name in the folder is when the test plants something there first.
enum class Planted { Nothing, File, LinkToFile, DanglingLink };

// Each link makes a write through it visible: "victim" would lose its known text, and "nowhere",
// which does not exist, would be created.
void plant(const test::TempDir& dir, const std::string& name, Planted what) {
  switch (what) {
    case Planted::Nothing: break;
    case Planted::File: put(dir / name, "old"); break;
    case Planted::LinkToFile:
      put(dir / "victim", "victim");
      fs::create_symlink(dir / "victim", dir / name);
      break;
    case Planted::DanglingLink: fs::create_symlink(dir / "nowhere", dir / name); break;
  }
}

// A name held by anything (a file, a link, a link to nothing) is never written through and
// never taken; a free name is taken with exactly the new content.
TEST(SafeFile, NewNamesNeverFollowOrReplaceWhatIsThere) {
  const Planted cases[] = {Planted::Nothing, Planted::File, Planted::LinkToFile, Planted::DanglingLink};
  for (const Planted what : cases) {
    SCOPED_TRACE(static_cast<int>(what));
    {
      // The same four situations are tried twice, each in a fresh folder: first opening the name
      // directly, then publishing a temporary file under it.
      test::TempDir dir;
      plant(dir, "out.pdf", what);
      const int fd = openNewFile((dir / "out.pdf").string(), O_WRONLY);
      EXPECT_EQ(fd >= 0, what == Planted::Nothing);
      if (fd >= 0) ::close(fd);
      if (what != Planted::Nothing) {
        // errno still belongs to the failed open, because close runs only when the open succeeded.
        EXPECT_EQ(errno, EEXIST);
      }
      if (what == Planted::LinkToFile) {
        EXPECT_EQ(test::readFile(dir / "victim"), "victim");
      }
      if (what == Planted::DanglingLink) {
        EXPECT_FALSE(fs::exists(dir / "nowhere"));
      }
    }
    {
      test::TempDir dir;
      plant(dir, "out.pdf", what);
      TemporaryFile file(dir.str(), "out.pdf");
      file.write("new", 3);
      // A name already held is reported as false, not as an exception; the unpublished file is
      // then removed by its destructor.
      EXPECT_EQ(file.publishNew((dir / "out.pdf").string()), what == Planted::Nothing);
      if (what == Planted::Nothing) {
        EXPECT_EQ(test::readFile(dir / "out.pdf"), "new");
      }
      if (what == Planted::File) {
        EXPECT_EQ(test::readFile(dir / "out.pdf"), "old");
      }
      if (what == Planted::LinkToFile) {
        EXPECT_EQ(test::readFile(dir / "victim"), "victim");
      }
      if (what == Planted::DanglingLink) {
        EXPECT_FALSE(fs::exists(dir / "nowhere"));
      }
    }
  }
}

TEST(SafeFile, ExistingFilesAreOpenedButNeverThroughALink) {
  test::TempDir dir;
  put(dir / "file", "x");
  fs::create_symlink(dir / "file", dir / "link");
  const int fd = openNoFollow((dir / "file").string(), O_RDWR);
  EXPECT_GE(fd, 0);
  ::close(fd);
  EXPECT_LT(openNoFollow((dir / "link").string(), O_RDWR), 0);
  // ELOOP is what an open with O_NOFOLLOW reports when the last part of the path is a link, so the
  // refusal comes from the open itself.
  EXPECT_EQ(errno, ELOOP);
}

TEST(SafeFile, FreeNamesAreTakenInOrderAroundWhatIsThere) {
  test::TempDir dir;
  // Each file holds its own name as text, so an overwritten one can be recognised afterwards.
  for (const char* name : {"Doc.pdf", "Doc_1.pdf", "Doc_3.pdf"}) put(dir / name, name);
  fs::create_symlink(dir / "victim", dir / "Doc_2.pdf");  // a planted link holds its name too
  std::vector<std::string> taken;
  // The base name and numbers 1 to 3 are held, so the first round gets Doc_4.pdf. That file then
  // holds its number, and the second round gets Doc_5.pdf.
  for (int i = 0; i < 2; ++i) {
    TemporaryFile file(dir.str(), "Doc.pdf");
    file.write("new", 3);
    taken.push_back(fs::path(file.publishUnderFreeName((dir / "Doc").string(), ".pdf")).filename());
  }
  EXPECT_EQ(taken, (std::vector<std::string>{"Doc_4.pdf", "Doc_5.pdf"}));
  EXPECT_FALSE(fs::exists(dir / "victim"));
  EXPECT_EQ(test::readFile(dir / "Doc_1.pdf"), "Doc_1.pdf");
}

// Empty files `stem`_from`ext` to `stem`_to`ext` in `dir`.
void putNumbered(const test::TempDir& dir, const std::string& stem, const std::string& ext, int from, int to) {
  // Both ends are included, and nothing is made when `to` is below `from`: the cases below with 0
  // numbered files run from 1 to 0.
  for (int n = from; n <= to; ++n) {
    const std::string name = (dir / (stem + "_" + std::to_string(n) + ext)).string();
    ::close(::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  }
}

// The next free number is found with the folder read once: the same name as offering every
// number in turn, a probe for the base name and one for the name taken (or one more for each
// entry whose kind would not refuse it).
TEST(SafeFile, FreeNamesAreFoundWithFewProbes) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    int numbered;  // Doc_1.pdf to Doc_N.pdf as files as well
    TakenBy takenBy;
    const char* expected;
    int probes;
  };
  // In "a gap", the base name is probed and refused, the folder listing shows 2 as the lowest
  // missing number, and Doc_2.pdf is probed and taken: two probes. With 32000 numbers taken it is
  // still two, where trying each in turn would need 32002. Names such as Doc_01.pdf or Doc_1.PDF
  // do not hold number 1.
  const Case cases[] = {
      {"nothing there", {}, {}, 0, TakenBy::AnyEntry, "Doc.pdf", 1},
      {"a gap", {"Doc.pdf", "Doc_1.pdf", "Doc_3.pdf"}, {}, 0, TakenBy::AnyEntry, "Doc_2.pdf", 2},
      {"a folder holds a name", {"Doc.pdf", "Doc_1.pdf"}, {"Doc_2.pdf"}, 0, TakenBy::AnyEntry, "Doc_3.pdf", 2},
      {"a folder is no ordinary file", {"Doc.pdf", "Doc_1.pdf"}, {"Doc_2.pdf"}, 0, TakenBy::OrdinaryFile, "Doc_2.pdf", 2},
      {"names not of the form", {"Doc.pdf", "Doc_01.pdf", "Doc_1_1.pdf", "Docs_1.pdf", "Doc_1.PDF", "Doc_1.pdf.x"}, {},
       0, TakenBy::AnyEntry, "Doc_1.pdf", 2},
      {"32000 taken", {"Doc.pdf"}, {}, 32000, TakenBy::AnyEntry, "Doc_32001.pdf", 2},
      {"32000 taken, ordinary files", {"Doc.pdf"}, {}, 32000, TakenBy::OrdinaryFile, "Doc_32001.pdf", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    for (const std::string& name : c.files) put(dir / name, name);
    for (const std::string& name : c.folders) fs::create_directory(dir / name);
    putNumbered(dir, "Doc", ".pdf", 1, c.numbered);
    int probes = 0;
    // Plays the part of the code that takes a name: it counts the call and answers whether the
    // name could be had, but creates nothing. Its answer must follow the same takenBy rule that is
    // handed to takeFreeName.
    const auto free = [&](const std::string& name) {
      ++probes;
      struct stat info {};
      // lstat looks at the entry itself, so a link to nothing would also count as held.
      if (::lstat(name.c_str(), &info) != 0) return true;
      return c.takenBy == TakenBy::OrdinaryFile && !S_ISREG(info.st_mode);
    };
    EXPECT_EQ(fs::path(takeFreeName((dir / "Doc").string(), ".pdf", free, c.takenBy)).filename(), c.expected);
    EXPECT_EQ(probes, c.probes);
  }
}

// With the base name and all of NAME_1 to NAME_32767 taken, no name is left: the error says so,
// naming the first and the last.
TEST(SafeFile, NoFreeNameOnceTheNumbersRunOut) {
  test::TempDir dir;
  put(dir / "Doc.tif", "taken");
  // 32767 is the highest number offered, so the base name and these files together use up every
  // candidate.
  putNumbered(dir, "Doc", ".tif", 1, 32767);
  TemporaryFile file(dir.str(), "Doc.tif");
  file.write("new", 3);
  try {
    file.publishUnderFreeName((dir / "Doc").string(), ".tif");
    // Reached only when publishing did not throw; without this line the test would pass in that
    // case.
    ADD_FAILURE() << "a name was taken";
  } catch (const NoFreeName& error) {
    EXPECT_EQ(error.number(), err::Overflow);
    EXPECT_EQ(error.description(), "No free name is left: \"" + (dir / "Doc.tif").string() +
                                       "\" and \"Doc_1.tif\" to \"Doc_32767.tif\" are all taken");
  }
}

TEST(SafeFile, TemporaryFilesAreRemovedUnlessPublished) {
  test::TempDir dir;
  std::string path;
  {
    TemporaryFile file(dir.str(), "a.pdf");
    path = file.path();
    file.write("half", 4);
    EXPECT_TRUE(fs::exists(path));
    // The owner can be read from the name alone while the file is still being written.
    EXPECT_EQ(temporaryOwner(fs::path(path).filename()), ::getpid());
  }
  // Leaving the block without a publish call destroys the object, and the half-written file goes
  // with it.
  EXPECT_FALSE(fs::exists(path));
  {
    TemporaryFile file(dir.str(), "a.pdf");
    file.write("whole", 5);
    file.publishReplacing((dir / "a.pdf").string());
  }
  EXPECT_EQ(test::readFile(dir / "a.pdf"), "whole");
  // The published file is the only entry, so no temporary name is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
}

// A temporary name is a dot, the final name, the process id, a serial number and ".atx-tmp",
// joined by dots. The final name may itself hold dots, numbers or a whole temporary name, so the
// id is the second number from the end: ".Doc.pdf.123.4.atx-tmp" belongs to 123. An owner of 0
// means the name is not a temporary one.
TEST(SafeFile, TemporaryNamesAreRecognised) {
  const pid_t self = ::getpid();
  const struct {
    std::string name;
    pid_t owner;
  } cases[] = {
      {temporaryName("Doc.pdf", 7), self},
      {temporaryName("Doc with blanks.2.pdf", 0), self},
      {temporaryName(temporaryName("nested.pdf", 1), 2), self},
      {".Doc.pdf.123.4.atx-tmp", 123},
      {"Doc.pdf.123.4.atx-tmp", 0},     // not hidden
      {".Doc.pdf.123.atx-tmp", 0},      // no serial
      {".Doc.pdf.x12.4.atx-tmp", 0},    // pid not a number
      {".Doc.pdf.0.4.atx-tmp", 0},      // no process 0
      {".Doc.pdf.123.4.tmp", 0},        // another program's
      {".atx-tmp", 0},
      {"Doc.pdf", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(temporaryOwner(c.name), c.owner);
  }
}

// The sweep removes the temporary files of ended processes only: never this process's own,
// never a living process's, never a folder or a link that carries such a name, never others.
TEST(SafeFile, SweepRemovesOnlyTheLeftoversOfEndedProcesses) {
  test::TempDir dir;
  const pid_t ended = endedProcess();
  const std::string dead = "." + std::string("scan.pdf.") + std::to_string(ended) + ".0.atx-tmp";
  const std::string deadToo = "." + std::string("57RR.pdf.") + std::to_string(ended) + ".9.atx-tmp";
  // The parent process serves as another process that is still alive.
  const std::string living = ".scan.pdf." + std::to_string(::getppid()) + ".0.atx-tmp";
  const std::string own = temporaryName("scan.pdf", 1000);
  // The folder and the link carry an ended process's id in a well-formed name, so only their kind
  // can save them from the sweep.
  const std::string deadFolder = ".x.pdf." + std::to_string(ended) + ".1.atx-tmp";
  const std::string deadLink = ".y.pdf." + std::to_string(ended) + ".2.atx-tmp";
  for (const std::string& name : {dead, deadToo, living, own, std::string("scan.pdf"), std::string(".hidden")}) {
    put(dir / name, "data");
  }
  fs::create_directory(dir / deadFolder);
  put(dir / "kept", "kept");
  fs::create_symlink(dir / "kept", dir / deadLink);

  // The two are `dead` and `deadToo`.
  EXPECT_EQ(sweepStaleTemporaries(dir.str()), 2);
  EXPECT_FALSE(fs::exists(dir / dead));
  EXPECT_FALSE(fs::exists(dir / deadToo));
  for (const std::string& name : {living, own, std::string("scan.pdf"), std::string(".hidden"), deadFolder, deadLink}) {
    // symlink_status looks at the link itself; a plain exists would follow it and report on "kept"
    // instead.
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / name))) << name;
  }
  EXPECT_EQ(test::readFile(dir / "kept"), "kept");
  // A folder that does not exist counts as nothing to sweep, not as an error.
  EXPECT_EQ(sweepStaleTemporaries((dir / "no such folder").string()), 0);
}

struct Attributes {
  mode_t mode;
  uid_t uid;
  gid_t gid;
  ino_t inode;
};

Attributes attributesOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky, so
  // the result compares directly with a value such as 0640. stat follows links, so a link gives
  // its target's attributes.
  return {static_cast<mode_t>(info.st_mode & 07777), info.st_uid, info.st_gid, info.st_ino};
}

// The new content goes to a separate file first; only commit puts it in the place of the old one.
void replace(const fs::path& path, const std::string& text) {
  InPlaceReplacement replacement(path.string());
  replacement.file().write(text.data(), text.size());
  replacement.commit();
}

// A replacement keeps the file's rights (never widens them), and through a link it replaces
// the file the link names while the link stays a link.
TEST(SafeFile, InPlaceReplacementKeepsRightsAndFollowsLinks) {
  // The rights are set with chmod after the file is made, since the umask would otherwise alter
  // them. 0444 shows that a read-only file can be replaced too.
  for (const mode_t mode : {0600, 0640, 0444, 0755}) {
    SCOPED_TRACE(mode);
    test::TempDir dir;
    put(dir / "doc.pdf", "old");
    ::chmod((dir / "doc.pdf").c_str(), mode);
    replace(dir / "doc.pdf", "new");
    EXPECT_EQ(test::readFile(dir / "doc.pdf"), "new");
    EXPECT_EQ(attributesOf(dir / "doc.pdf").mode, mode);
  }
  {
    SCOPED_TRACE("links, relative and absolute, in a chain");
    test::TempDir dir;
    fs::create_directory(dir / "real");
    put(dir / "real/doc.pdf", "old");
    ::chmod((dir / "real/doc.pdf").c_str(), 0600);
    // The relative target counts from the folder that holds the link, not from the working
    // directory. The chain is absolute.pdf to relative.pdf to real/doc.pdf, and only the last may
    // be replaced.
    fs::create_symlink("real/doc.pdf", dir / "relative.pdf");
    fs::create_symlink(dir / "relative.pdf", dir / "absolute.pdf");
    replace(dir / "absolute.pdf", "new");
    EXPECT_TRUE(fs::is_symlink(dir / "absolute.pdf"));
    EXPECT_TRUE(fs::is_symlink(dir / "relative.pdf"));
    EXPECT_EQ(test::readFile(dir / "real/doc.pdf"), "new");
    EXPECT_EQ(attributesOf(dir / "real/doc.pdf").mode, 0600u);
    // No temporary file may stay behind in the target's folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "real"), {}), 1);
  }
  {
    SCOPED_TRACE("hard links: the name replaced gets the new content, the other keeps the old");
    test::TempDir dir;
    put(dir / "doc.pdf", "old");
    fs::create_hard_link(dir / "doc.pdf", dir / "other.pdf");
    replace(dir / "doc.pdf", "new");
    EXPECT_EQ(test::readFile(dir / "doc.pdf"), "new");
    // The old content survives under the other name because the replacement is a new file, not a
    // write into the one both names share.
    EXPECT_EQ(test::readFile(dir / "other.pdf"), "old");
  }
  {
    SCOPED_TRACE("a link to nothing, and a folder, are refused");
    test::TempDir dir;
    fs::create_symlink(dir / "nowhere", dir / "dangling.pdf");
    // The constructor already throws, before there is content to write or commit.
    EXPECT_THROW(InPlaceReplacement((dir / "dangling.pdf").string()), RuntimeError);
    fs::create_directory(dir / "folder.pdf");
    EXPECT_THROW(InPlaceReplacement((dir / "folder.pdf").string()), RuntimeError);
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
  }
}

TEST(SafeFile, InPlaceReplacementKeepsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file another owner needs root";
  test::TempDir dir;
  put(dir / "doc.pdf", "old");
  // Owner first, rights second: a change of owner can clear the setgid bit, which the chmod below
  // sets.
  ASSERT_EQ(::chown((dir / "doc.pdf").c_str(), 4321, 8765), 0);
  ::chmod((dir / "doc.pdf").c_str(), 02750);
  replace(dir / "doc.pdf", "new");
  const Attributes after = attributesOf(dir / "doc.pdf");
  EXPECT_EQ(after.uid, 4321u);
  EXPECT_EQ(after.gid, 8765u);
  // The leading 2 is the setgid bit, so this also shows that the replacement did not lose it while
  // setting owner and group.
  EXPECT_EQ(after.mode, 02750u);
}

}  // namespace
}  // namespace autotallix
