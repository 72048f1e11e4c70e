// Record rules of text output, fixed-field reading and little-endian binary records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "base/error.h"
#include "io/files.h"
#include "io/list_reader.h"
#include "io/units.h"
#include "tests/support/fields.h"
#include "tests/support/run_navek.h"

namespace navek::io {
namespace {

using test::read_file;
using test::TempDir;

TEST(TextOut, RecordRules) {
  TempDir dir;
  {
    TextOut f((dir / "a.txt").string());
    f.free({"one", 2});  // new record: blank first
    f.free_end();        // empty record holds one blank
    f.put(fmt_i(1, 1));  // non-advancing pieces...
    f.put(fmt_i(2, 1));
    f.free_end();  // ...ended by an empty free-format write: no blank added
    f.put(fmt_i(2, 1));
    f.free({" setlinewidth"});  // free-format write continues the record after one blank
    f.put(fmt_f(1.5, 6, 2));
    f.end_record();
    f.close();
  }
  EXPECT_EQ(read_file(dir / "a.txt"), " one           2\n \n12\n2  setlinewidth\n  1.50\n");
}

TEST(TextOut, CreatingInAMissingFolderFails) {
  EXPECT_THROW(TextOut("/nonexistent-folder/x.txt"), RunError);
}

TEST(FixedFields, ReadingRules) {
  const std::string w = "file line";
  EXPECT_EQ(parse_fixed_int("   12", w), 12);
  EXPECT_EQ(parse_fixed_int("  1 2", w), 12);  // blanks inside are ignored
  EXPECT_EQ(parse_fixed_int("     ", w), 0);   // a blank field reads as 0
  EXPECT_EQ(parse_fixed_int("  -3", w), -3);
  EXPECT_THROW(parse_fixed_int(" 1.0", w), RunError);
  EXPECT_THROW(parse_fixed_int("  **", w), RunError);
  EXPECT_DOUBLE_EQ(parse_fixed_real("    1.25000", 5, w), 1.25);
  EXPECT_DOUBLE_EQ(parse_fixed_real("     125000", 5, w), 1.25);  // implied point before 5 digits
  EXPECT_DOUBLE_EQ(parse_fixed_real("  -1", 5, w), -1e-5);
  EXPECT_DOUBLE_EQ(parse_fixed_real("  1.5e3", 5, w), 1500.0);   // a point or exponent reads as written
  EXPECT_DOUBLE_EQ(parse_fixed_real("   15e3", 5, w), 15000.0);  // an exponent: read as written
  EXPECT_DOUBLE_EQ(parse_fixed_real("", 9, w), 0.0);
  EXPECT_THROW(parse_fixed_real("****************", 9, w), RunError);
  EXPECT_THROW(parse_fixed_real("  abc", 5, w), RunError);

  FixedLine line("     1     2", w);  // shorter than the layout: padded with blanks
  EXPECT_EQ(line.i(6), 1);
  EXPECT_EQ(line.i(6), 2);
  EXPECT_EQ(line.i(6), 0);
  EXPECT_DOUBLE_EQ(line.f(20, 5), 0.0);
}

TEST(BinaryRecords, LittleEndianLayoutAndChecks) {
  TempDir dir;
  const std::string name = (dir / "b.dat").string();
  {
    BinaryOut f(name, 16);
    RecordBuf r(16);
    r.i32(1).i32(-2).f64(0.5);
    f.append(r);
    r.clear();
    r.i32(7).i32(8).i32(9).i32(10);
    f.write(3, r);  // direct access: record 2 is left as a hole of zeros
    f.close();
  }
  const std::string bytes = read_file(name);
  ASSERT_EQ(bytes.size(), 48u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 1);
  EXPECT_EQ(static_cast<unsigned char>(bytes[4]), 0xFE);
  EXPECT_EQ(static_cast<unsigned char>(bytes[15]), 0x3F);  // 0.5 = 0x3FE0000000000000
  EXPECT_EQ(static_cast<unsigned char>(bytes[14]), 0xE0);

  BinaryIn in(name, 16);
  EXPECT_EQ(in.records(), 3);
  RecordView v = in.read(1);
  EXPECT_EQ(v.i32(4), -2);
  EXPECT_EQ(v.f64(8), 0.5);
  EXPECT_EQ(in.read(3).i32(12), 10);
  EXPECT_EQ(in.read(2).i32(0), 0);
  EXPECT_THROW(in.read(4), RunError);
  EXPECT_THROW(BinaryIn(name, 36), RunError);  // 48 bytes are no whole number of 36-byte records
  EXPECT_THROW(BinaryIn((dir / "missing.dat").string(), 16), RunError);
}

TEST(InputFiles, ADirectoryIsNamedAsSuch) {
  TempDir dir;
  const std::string name = dir.path().string();
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary);
    try {
      if (binary)
        BinaryIn f(name, 16);
      else
        TextIn f(name);
      ADD_FAILURE() << "a directory opened as an input file";
    } catch (const RunError& e) {
      EXPECT_EQ(std::string(e.what()), "cannot open file \"" + name + "\": it is a directory");
    }
  }
}

// An output file must never replace the command script that is being read, under whatever name.
TEST(InputFiles, AProtectedInputCannotBeReplacedByAnOutputFile) {
  TempDir dir;
  const std::string script = (dir / "input.dat").string();
  test::write_file(script, "END\n");
  std::filesystem::create_symlink(script, dir / "link");
  std::FILE* f = std::fopen(script.c_str(), "r");
  ASSERT_NE(f, nullptr);
  protect_input(f, "input.dat");
  EXPECT_THROW(TextOut{script}, RunError);
  EXPECT_THROW(BinaryOut((dir / "link").string(), 16), RunError);
  EXPECT_EQ(read_file(dir / "input.dat"), "END\n");
  TextOut other((dir / "other.txt").string());  // any other file is created as before
  other.close();
  release_input(f);
  std::fclose(f);
  TextOut again(script);  // once the script is closed, nothing protects it
  again.close();
  EXPECT_EQ(read_file(dir / "input.dat"), "");
}

// An output file that the run has open (a growing file, or a whole file not yet complete) cannot be
// opened a second time, under any name of the same file; once it is closed, it can.
TEST(OutputFiles, AFileTheRunIsWritingCannotBeOpenedAgain) {
  TempDir dir;
  const std::string log = (dir / "fort.101").string(), pic = (dir / "0-1.eps").string();
  std::filesystem::create_directory(dir / "sub");
  {
    TextOut growing(log, Writing::kGrowing);
    growing.record("1 -0.5");
    std::filesystem::create_hard_link(log, dir / "hard");
    std::filesystem::create_symlink(log, dir / "soft");
    for (const std::string& name :
         {log, (dir / "sub/../fort.101").string(), (dir / "hard").string(), (dir / "soft").string()}) {
      SCOPED_TRACE(name);
      EXPECT_NE(test::error_of([&] {
                  TextOut whole(name);
                }).find("which this run keeps open and writes as it goes"),
                std::string::npos);
      EXPECT_NE(test::error_of([&] { BinaryOut whole(name, 36); }).find("fort.101\", which"),
                std::string::npos);
      EXPECT_NE(test::error_of([&] { TextOut again(name, Writing::kGrowing); }).find("fort.101\", which"),
                std::string::npos);
    }
    growing.record("2 -0.6");
    growing.close();
    EXPECT_EQ(read_file(log), "1 -0.5\n2 -0.6\n");
  }
  {
    TextOut picture(pic);  // a whole file still being written
    picture.record("%!PS");
    EXPECT_NE(test::error_of([&] {
                TextOut trace(pic, Writing::kGrowing);
              }).find("which this run is still writing"),
              std::string::npos);
    picture.close();
  }
  TextOut whole(log);  // closed files are free again
  whole.record("M");
  whole.close();
  EXPECT_EQ(read_file(log), "M\n");
  TextOut trace(pic, Writing::kGrowing);
  trace.close();
  // Devices are shared freely.
  TextOut null1("/dev/null", Writing::kGrowing);
  TextOut null2("/dev/null");
  null2.close();
}

TEST(Units, SharedUnitClosesTheOpenFileAndDefaultFilesStayOpen) {
  TempDir dir;
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  {
    Units units;
    TextOut& pic = units.open_text_out("pic.eps");
    pic.record("%!PS");  // left open, as the mode pictures are
    units.default_unit(101).free({1, 2.0});
    TextIn& in = units.open_text_in("pic.eps");  // the next open closes the picture first
    std::string line;
    EXPECT_TRUE(in.next_line(line));
    EXPECT_EQ(line, "%!PS");
    units.default_unit(101).free({2, 3.0});
    units.close_all();
  }
  EXPECT_EQ(read_file(dir / "fort.101"),
            "            1   2.00000000000000     \n            2   3.00000000000000     \n");
  std::filesystem::current_path(old);
}

// ---------------------------------------------------------------- safe replacement and growing files

// The names in a folder that are no file of the test: temporaries left behind.
std::vector<std::string> temporaries(const TempDir& dir) {
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().find(".navek-") != std::string::npos) left.push_back(e.path().string());
  return left;
}

// A whole file replaces the old one only when it is closed; dropped (an error before the close), it
// leaves the old file and no temporary.
TEST(WholeFiles, ReplaceTheOldFileOnlyWhenClosed) {
  struct Case {
    const char* name;
    bool binary;
    bool closed;
  };
  for (const Case c : {Case{"text closed", false, true}, Case{"text dropped", false, false},
                       Case{"binary closed", true, true}, Case{"binary dropped", true, false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string name = (dir / "out.dat").string();
    test::write_file(name, "old content\n");
    if (c.binary) {
      BinaryOut f(name, 4);
      RecordBuf r(4);
      r.i32(0x41424344);
      f.append(r);
      EXPECT_EQ(read_file(name), "old content\n");  // nothing changes while it is written
      EXPECT_EQ(temporaries(dir).size(), 1u);
      if (c.closed) f.close();
    } else {
      TextOut f(name);
      f.record("new");
      f.put("half a record");
      EXPECT_EQ(read_file(name), "old content\n");
      EXPECT_EQ(temporaries(dir).size(), 1u);
      if (c.closed) f.close();
    }
    const std::string now = read_file(name);
    if (!c.closed)
      EXPECT_EQ(now, "old content\n");
    else
      EXPECT_EQ(now, c.binary ? std::string("DCBA") : std::string("new\nhalf a record\n"));
    EXPECT_TRUE(temporaries(dir).empty());
  }
}

// The new file keeps the permissions of the one it replaces, or those of a plain create; a symbolic link
// keeps pointing at the replaced file; a target that is no regular file is written in place.
TEST(WholeFiles, KeepPermissionsLinksAndDevices) {
  TempDir dir;
  const std::string kept = (dir / "kept.txt").string();
  test::write_file(kept, "old\n");
  ASSERT_EQ(chmod(kept.c_str(), 0640), 0);
  const mode_t mask = umask(0);
  umask(mask);
  {
    TextOut a(kept);
    a.record("new");
    a.close();
    TextOut b((dir / "fresh.txt").string());
    b.record("x");
    b.close();
  }
  struct stat st {};
  ASSERT_EQ(stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(stat((dir / "fresh.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);

  std::filesystem::create_symlink(kept, dir / "link.txt");
  TextOut l((dir / "link.txt").string());
  l.record("through the link");
  l.close();
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.txt"));
  EXPECT_EQ(read_file(kept), "through the link\n");

  TextOut null("/dev/null");
  null.record("nothing");
  null.close();
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  EXPECT_TRUE(temporaries(dir).empty());
}

// A growing file has each record in it as soon as the record ends; one dropped by an error keeps its
// complete records and never the record that was being built.
TEST(GrowingFiles, RecordsReachTheFileAsTheyEnd) {
  TempDir dir;
  const std::string name = (dir / "trace.txt").string();
  test::write_file(name, "old\n");
  {
    TextOut t(name, Writing::kGrowing);
    t.record("1");
    EXPECT_EQ(read_file(name), "1\n");
    t.free({2});
    EXPECT_EQ(read_file(name), "1\n            2\n");
    t.put("cut");
  }
  EXPECT_EQ(read_file(name), "1\n            2\n");
  EXPECT_TRUE(temporaries(dir).empty());
}

// After a run-ending error the shared unit keeps a file an earlier command completed (a mode picture
// left open) and drops the one the failing command was writing; the default files keep their records.
TEST(Units, AfterAnErrorCompleteFilesStayAndHalfWrittenOnesGo) {
  TempDir dir;
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  test::write_file("pic.eps", "old picture\n");
  test::write_file("m.txt", "old field\n");
  {
    Units units;
    units.open_text_out("pic.eps").record("%!PS");
    units.end_of_command();  // the picture is complete, left open
    units.close_after_error();
    EXPECT_EQ(read_file("pic.eps"), "%!PS\n");
  }
  {
    Units units;
    units.default_unit(101).free({1, 2.0});
    units.end_of_command();
    units.open_text_out("m.txt").record("half");  // the failing command
    units.default_unit(101).free({2, 3.0});
    units.close_after_error();
  }
  EXPECT_EQ(read_file("m.txt"), "old field\n");
  EXPECT_EQ(read_file("fort.101"),
            "            1   2.00000000000000     \n            2   3.00000000000000     \n");
  EXPECT_TRUE(temporaries(dir).empty());
  std::filesystem::current_path(old);
}

// SIGTERM, SIGINT, SIGHUP (the terminal of a long run closed) or SIGQUIT while whole files are being
// written: their temporaries go, the old files stay, a growing file keeps its records and the process
// ends with the signal. A picture whose command ended (complete, left open on the shared unit) replaces
// its old file, as the end of the run or an error of a later command would let it.
TEST(WholeFiles, ASignalRemovesTheTemporariesAndKeepsCompletePictures) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    const std::string a = (dir / "a.txt").string(), b = (dir / "b.dat").string(),
                      g = (dir / "g.txt").string(), pic = (dir / "0-1.eps").string();
    test::write_file(a, "old a\n");
    test::write_file(pic, "old picture\n");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // SIGQUIT's default action also dumps core: not here.
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      signal(sig, SIG_DFL);
      install_signal_cleanup();
      Units units;
      units.open_text_out(pic).put("%!PS");  // a record the close would end
      units.end_of_command();
      TextOut fa(a);
      fa.record("new a");
      BinaryOut fb(b, 4);
      TextOut fg(g, Writing::kGrowing);
      fg.record("kept");
      fg.put("not kept");
      raise(sig);
      _exit(0);
    }
    int raw = 0;
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(raw));
    EXPECT_EQ(WTERMSIG(raw), sig);
    EXPECT_EQ(read_file(a), "old a\n");
    EXPECT_FALSE(std::filesystem::exists(b));
    EXPECT_EQ(read_file(g), "kept\n");
    EXPECT_EQ(read_file(pic), "%!PS\n");
    EXPECT_TRUE(temporaries(dir).empty());
  }
}

// A folder the user may not write, holding a file the user may write: the file is rewritten in place,
// and its old contents, kept meanwhile in the folder of temporary files (TMPDIR), come back when the new
// file fails (a file-size limit), is dropped by an error or is cut short by a signal; when they cannot be
// kept, the file is refused before it is touched. Each case runs in a child process that may not write
// the folder (as another user when the tests run as root).
TEST(WholeFiles, AFileInAFolderThatMayNotBeWrittenKeepsItsOldContents) {
  struct Case {
    const char* name;
    std::function<void()> body;
    std::string contents;  // of m.txt afterwards
    std::string error;     // the child's error, "" for none
    int signal = 0;        // the signal that ends the child
    bool no_keeping_folder = false;
    bool sticky = false;  // a folder that may be written, with the sticky bit, and another user's file
  };
  const std::string old = "old contents\n";
  // A file of 110 KiB under a file-size limit of 8 KiB, and a short one.
  const auto beyond_a_limit = [] {
    const rlimit limit{8192, 8192};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_IGN);
    TextOut f("m.txt");
    for (int i = 0; i < 2000; ++i) f.record("a line of the new file, written until the limit stops it");
    f.close();
  };
  const auto rewrite = [] {
    TextOut f("m.txt");
    f.record("new");
    f.close();
  };
  const Case cases[] = {
      {"rewritten", rewrite, "new\n", ""},
      {"a file-size limit", beyond_a_limit, old, "cannot write file \"m.txt\": File too large"},
      {"dropped by an error",
       [] {
         TextOut f("m.txt");
         f.record("half");
         fail("the command failed");
       },
       old, "the command failed"},
      {"a signal while it is written",
       [] {
         install_signal_cleanup();
         TextOut f("m.txt");
         for (int i = 0; i < 20000; ++i) f.record("new line");  // beyond the buffer: in the file
         raise(SIGTERM);
       },
       old, "", SIGTERM},
      {"a signal after its command completed it",
       [] {
         install_signal_cleanup();
         Units units;
         units.open_text_out("m.txt").record("picture");
         units.end_of_command();
         raise(SIGTERM);
       },
       "picture\n", "", SIGTERM},
      {"nowhere to keep the old contents", [] { TextOut f("m.txt"); }, old,
       "cannot write file \"m.txt\": its folder \".\" may not be written, so the file is rewritten in place, "
       "and its old contents could not be kept in \"/nonexistent-navek-folder\" meanwhile: No such file or "
       "directory",
       0, true},
      // A folder like /tmp: the file may be rewritten but not replaced by a rename.
      {"a sticky folder: rewritten", rewrite, "new\n", "", 0, false, true},
      {"a sticky folder: a file-size limit", beyond_a_limit, old,
       "cannot write file \"m.txt\": File too large", 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.sticky && geteuid() != 0) continue;  // another user's file needs root to be made
    TempDir dir;
    const std::filesystem::path folder = dir / "ro", keep = dir / "keep";
    std::filesystem::create_directory(folder);
    std::filesystem::create_directory(keep);
    test::write_file(folder / "m.txt", old);
    ASSERT_EQ(chmod((folder / "m.txt").c_str(), 0666), 0);
    ASSERT_EQ(chmod(keep.c_str(), 0777), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.sticky ? 01777 : 0555), 0);
    // In the sticky folder the file is a third user's, neither the folder's owner nor the run: a create
    // over it is what fs.protected_regular refuses, where the system sets it.
    if (c.sticky) {
      ASSERT_EQ(chown((folder / "m.txt").c_str(), 65533, 65533), 0);
    }
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(pipefd[0]);
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      signal(SIGTERM, SIG_DFL);
      setenv("TMPDIR", c.no_keeping_folder ? "/nonexistent-navek-folder" : keep.c_str(), 1);
      if (chdir(folder.c_str()) != 0) _exit(97);
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(96);
      if ((access(".", W_OK) == 0) != c.sticky) _exit(95);  // only the sticky folder may be written
      try {
        c.body();
      } catch (const RunError& e) {
        const std::string what = e.what();
        if (write(pipefd[1], what.data(), what.size()) < 0) _exit(94);
        _exit(1);
      }
      _exit(0);
    }
    close(pipefd[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;)
      said.append(buf, static_cast<std::size_t>(n));
    close(pipefd[0]);
    int raw = 0;
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    if (WIFEXITED(raw) && (WEXITSTATUS(raw) == 95 || WEXITSTATUS(raw) == 96)) {
      chmod(folder.c_str(), 0755);
      GTEST_SKIP() << "no user here for whom the folder is as the case needs it";
    }
    if (c.signal != 0) {
      ASSERT_TRUE(WIFSIGNALED(raw)) << raw;
      EXPECT_EQ(WTERMSIG(raw), c.signal);
    } else {
      ASSERT_TRUE(WIFEXITED(raw));
      EXPECT_EQ(WEXITSTATUS(raw), c.error.empty() ? 0 : 1) << said;
    }
    EXPECT_EQ(said, c.error);
    EXPECT_EQ(read_file(folder / "m.txt"), c.contents);
    EXPECT_TRUE(std::filesystem::is_empty(keep));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"m.txt"});
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  }
}

// A file rewritten in place is acted on through the descriptor it was opened with, never through its
// name: whoever controls the folder entry may give the name to another file while the run writes (here
// the folder's owner, the test itself, does so while the child, another user, has written the new
// contents). Whether the run is then ended by a signal, an error drops the file or the command completes
// it, the rewritten file (kept at m.orig to look at) gets its old or its new contents, and the name's
// new target is left untouched: a link to a private file of the running user's keeps that file as it
// was, a named pipe is never opened (nothing blocks), a new version renamed over the name stays. A
// completed file whose name went elsewhere is told of on standard error.
TEST(WholeFiles, AFileRewrittenInPlaceIsActedOnThroughItsDescriptorNeverItsName) {
  enum class Swap { kLinkToAPrivateFile, kNamedPipe, kNewVersion };
  enum class End { kSignal, kError, kCompleted };
  const std::string old = "old contents\n", private_text = "private\n", version = "new version\n";
  constexpr int kLines = 20000;  // beyond the stream's buffer: in the file when the name is swapped
  for (const Swap swap : {Swap::kLinkToAPrivateFile, Swap::kNamedPipe, Swap::kNewVersion})
    for (const End end : {End::kSignal, End::kError, End::kCompleted}) {
      SCOPED_TRACE(static_cast<int>(swap) * 10 + static_cast<int>(end));
      TempDir dir;
      const std::filesystem::path folder = dir / "ro", keep = dir / "keep", name = folder / "m.txt",
                                  orig = folder / "m.orig", secret = dir / "private.txt",
                                  err = dir / "stderr.txt";
      std::filesystem::create_directory(folder);
      std::filesystem::create_directory(keep);
      test::write_file(name, old);
      test::write_file(secret, private_text);
      const uid_t user = geteuid() == 0 ? 65534 : geteuid();
      ASSERT_EQ(chmod(name.c_str(), 0666), 0);
      ASSERT_EQ(chown(secret.c_str(), user, static_cast<gid_t>(-1)), 0);
      ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
      ASSERT_EQ(chmod(keep.c_str(), 0777), 0);
      ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
      ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
      int ready[2], go[2];
      ASSERT_EQ(pipe(ready), 0);
      ASSERT_EQ(pipe(go), 0);
      const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(err_fd, 0);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(ready[0]);
        close(go[1]);
        if (dup2(err_fd, 2) < 0) _exit(97);
        signal(SIGINT, SIG_DFL);
        setenv("TMPDIR", keep.c_str(), 1);
        if (chdir(folder.c_str()) != 0) _exit(97);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(96);
        if (access(".", W_OK) == 0) _exit(95);
        install_signal_cleanup();
        try {
          TextOut f("m.txt");
          for (int i = 0; i < kLines; ++i) f.record("new line");
          char c = 'r';
          if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(94);
          if (end == End::kSignal) raise(SIGINT);
          if (end == End::kError) fail("the command failed");
          f.close();
        } catch (const RunError&) {
          _exit(1);
        }
        _exit(0);
      }
      close(ready[1]);
      close(go[0]);
      close(err_fd);
      char c = 0;
      const bool started = read(ready[0], &c, 1) == 1;
      if (started) {
        // The folder's owner gives the name to another file; the rewritten one stays at m.orig.
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
        if (swap == Swap::kNewVersion) {
          ASSERT_EQ(link(name.c_str(), orig.c_str()), 0);
          test::write_file(folder / ".m.new", version);
          ASSERT_EQ(rename((folder / ".m.new").c_str(), name.c_str()), 0);
        } else {
          ASSERT_EQ(rename(name.c_str(), orig.c_str()), 0);
          if (swap == Swap::kNamedPipe) {
            ASSERT_EQ(mkfifo(name.c_str(), 0666), 0);
            ASSERT_EQ(chmod(name.c_str(), 0666), 0);  // one the run may open: an open would wait
          } else {
            std::filesystem::create_symlink(secret, name);
          }
        }
        ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
        ASSERT_EQ(write(go[1], &c, 1), 1);
      }
      close(ready[0]);
      close(go[1]);
      // A put-back through the name would block on the named pipe: the child is given 60 s.
      int raw = 0;
      bool ended = false;
      for (int i = 0; i < 600 && !ended; ++i) {
        ended = waitpid(pid, &raw, WNOHANG) == pid;
        if (!ended) usleep(100000);
      }
      if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &raw, 0);
      }
      ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
      ASSERT_TRUE(ended) << "the run blocked after the name was swapped";
      if (!started && WIFEXITED(raw) && (WEXITSTATUS(raw) == 95 || WEXITSTATUS(raw) == 96))
        GTEST_SKIP() << "no user here for whom the folder may not be written";
      ASSERT_TRUE(started) << raw;
      switch (end) {
        case End::kSignal:
          ASSERT_TRUE(WIFSIGNALED(raw)) << raw;
          EXPECT_EQ(WTERMSIG(raw), SIGINT);
          break;
        case End::kError:
          ASSERT_TRUE(WIFEXITED(raw));
          EXPECT_EQ(WEXITSTATUS(raw), 1);
          break;
        case End::kCompleted:
          ASSERT_TRUE(WIFEXITED(raw));
          EXPECT_EQ(WEXITSTATUS(raw), 0);
          break;
      }
      const std::string rewritten = read_file(orig);
      if (end == End::kCompleted) {
        EXPECT_EQ(std::count(rewritten.begin(), rewritten.end(), '\n'), kLines);
        EXPECT_EQ(
            read_file(err),
            "NAVEK warning: file \"m.txt\" was given to another file while this command rewrote it; the "
            "name is left to that file, so what the command wrote is not under it\n");
      } else {
        EXPECT_TRUE(rewritten == old) << rewritten.size() << " bytes";
        EXPECT_EQ(read_file(err), "");
      }
      EXPECT_EQ(read_file(secret), private_text);
      switch (swap) {
        case Swap::kLinkToAPrivateFile:
          EXPECT_TRUE(std::filesystem::is_symlink(name));
          break;
        case Swap::kNamedPipe:
          EXPECT_TRUE(std::filesystem::is_fifo(name));
          break;
        case Swap::kNewVersion:
          EXPECT_EQ(read_file(name), version);
          break;
      }
      EXPECT_TRUE(std::filesystem::is_empty(keep));
    }
}

// ---------------------------------------------------------------- asterisks

// A value too wide for its fixed field is reported once per file, naming the file and the first line
// that shows asterisks; standard output and records without asterisks say nothing.
TEST(TextOut, AsterisksAreReportedOncePerFile) {
  TempDir dir;
  const std::string a = (dir / "a.txt").string();
  const std::string b = (dir / "b.txt").string();
  clear_diag_context();
  const std::string err = test::captured_stderr([&] {
    TextOut fa(a);
    TextOut fb(b, Writing::kGrowing);
    fa.record(fmt_f(1.0, 8, 3));
    fa.put(fmt_i(7, 3));
    fa.put(fmt_f(1e9, 8, 3));  // asterisks on line 2
    fa.end_record();
    fb.record(fmt_1pe(1e300, 9, 2) + fmt_i(123456, 3));  // two fields of asterisks in line 1 of b
    fa.record(fmt_i(123456, 3));                         // no second warning for a
    fmt_i(1234, 2);                                      // formatted, never written
    fb.record("ok");
    fa.close();
    fb.close();
  });
  const std::string tail =
      ": a value too wide for its fixed-width field is written as asterisks, which cannot be read back as "
      "a number (reported once per file)\n";
  EXPECT_EQ(err, "NAVEK warning: file \"" + a + "\" line 2" + tail + "NAVEK warning: file \"" + b +
                     "\" line 1" + tail);
  EXPECT_EQ(read_file(a), "   1.000\n  7********\n***\n");
}

// ---------------------------------------------------------------- input files

// Only regular files are read: a named pipe (which would block the open until a writer comes) and a
// device are refused at once with the file named; so is the command script.
TEST(InputFiles, OnlyRegularFilesAreRead) {
  TempDir dir;
  const std::string fifo = (dir / "pipe").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string name;
    std::string reason;
  };
  for (const Case& c : {Case{fifo, "it is a named pipe, not a regular file"},
                        Case{"/dev/zero", "it is a character device, not a regular file"}}) {
    SCOPED_TRACE(c.name);
    for (int reader = 0; reader < 3; ++reader) {
      try {
        if (reader == 0) TextIn f(c.name);
        if (reader == 1) BinaryIn f(c.name, 16);
        if (reader == 2) ListReader r(c.name);
        ADD_FAILURE() << "opened";
      } catch (const RunError& e) {
        const std::string what = reader == 2 ? "the command script \"" : "file \"";
        EXPECT_EQ(std::string(e.what()), "cannot open " + what + c.name + "\": " + c.reason);
      }
    }
  }
}

// Lines end with LF, CR LF or a lone CR; a line longer than the bound is an error naming file and line.
TEST(InputFiles, LineEndsAndTheLineLengthBound) {
  TempDir dir;
  const std::string name = (dir / "t.txt").string();
  test::write_file(name, "a\nb\r\nc\rd\r\re");
  TextIn in(name);
  std::vector<std::string> lines;
  std::string line;
  while (in.next_line(line)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "d", "", "e"}));

  ListReader r = ListReader::from_text("1\r2 3\r\n4");
  std::int32_t a = 0, b = 0, c = 0, d = 0;
  r.read({a});
  r.read({b, c, d});
  EXPECT_EQ(r.line(), 3);
  EXPECT_EQ(d, 4);

  test::write_file(name, "short\n" + std::string(kMaxLineLength + 1, '7') + "\n");
  TextIn longer(name);
  EXPECT_TRUE(longer.next_line(line));
  try {
    longer.next_line(line);
    ADD_FAILURE() << "an overlong line was read";
  } catch (const RunError& e) {
    EXPECT_EQ(std::string(e.what()),
              "file \"" + name + "\" line 2 is longer than 1048576 characters (not a text file?)");
  }
  test::write_file(name, std::string(kMaxLineLength, '7') + "\r");  // exactly at the bound: accepted
  TextIn at_bound(name);
  EXPECT_TRUE(at_bound.next_line(line));
  EXPECT_EQ(line.size(), kMaxLineLength);
}

}  // namespace
}  // namespace navek::io
