// Record rules of text output, fixed-field reading and little-endian binary records.
#include <gtest/gtest.h>

#include "base/error.h"
#include "io/files.h"
#include "io/units.h"
#include "tests/support/run_navek.h"

namespace navek::io {
namespace {

using test::read_file;
using test::TempDir;

TEST(TextOut, RecordRules) {
  TempDir dir;
  {
    TextOut f((dir / "a.txt").string());
    f.free({"one", 2});     // new record: blank first
    f.free_end();           // empty record holds one blank
    f.put(fmt_i(1, 1));     // non-advancing pieces...
    f.put(fmt_i(2, 1));
    f.free_end();           // ...ended by an empty free-format write: no blank added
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

}  // namespace
}  // namespace navek::io
