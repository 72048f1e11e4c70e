// The program as a process: banner, keyword matching, confirmation lines, errors and exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_navek.h"

namespace navek::test {
namespace {

const std::vector<std::string> kBanner = {
    " NAVEK version 2.0", " micromagnetic relaxation and spin-wave eigenmodes of small samples", " "};

// Each case lists only its own output lines; the three banner lines are put in front here because
// every run that opens its script prints them first.
std::vector<std::string> with_banner(std::vector<std::string> lines) {
  lines.insert(lines.begin(), kBanner.begin(), kBanner.end());
  return lines;
}

// The script is written as input.dat in a fresh folder, which is why error messages name
// input.dat. Status is the process exit code and error is the exact standard error.
struct LoopCase {
  const char* name;
  const char* script;
  std::vector<std::string> stdout_lines;  // after the banner
  int status;
  const char* error;  // expected standard error ("" for none)
};

class CommandLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(CommandLoop, StdoutStatusAndError) {
  const LoopCase& c = GetParam();
  TempDir dir;
  RunResult r = run_navek(dir, c.script);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out_lines(), with_banner(c.stdout_lines));
  EXPECT_EQ(r.err, std::string(c.error));
}

// Only an exact uppercase first word is a keyword. Lowercase, longer or later words make the line
// a comment. A line opening with a comma or slash reruns the previous command with new parameters,
// giving three confirmations in that case. SET_VRML confirms as SET_SCALE_VRML. Errors read "NAVEK
// error: <command> (input.dat line N): ...", and a failing command prints no confirmation.
const LoopCase kLoopCases[] = {
    {"FourLineScript", "LOAD_MAT\n1\n1.0 1.0\nEND\n", {" LOAD_MAT ok"}, 0, ""},
    {"CommentsAndNearMisses",
     "this line is a comment\n\nload_mat\nLOAD_MATX\nsay LOAD_MAT\n# LOAD_MAT\n\"LOAD_MAT\"\n1\n1 1\nEND\n",
     {" LOAD_MAT ok"},
     0,
     ""},
    // A first word that opens a quote and never closes it is no keyword: the line is a comment, even
    // when the quoted text is a keyword.
    {"CommentsOpeningAQuote",
     "'abc\n\"note: t.dat\nSET_GYRO\n2\n'SET_GYRO\n\"SET_BETA 0.5\nEND\n",
     {" SET_GYRO ok"},
     0,
     ""},
    {"KeywordLineValuesAreIgnored", "SET_GYRO 5 6 7\n2\nEND\n", {" SET_GYRO ok"}, 0, ""},
    {"CommaLineRerunsThePreviousCommand",
     "SET_GYRO\n2\n,\n3\n/ again\n4\nEND\n",
     {" SET_GYRO ok", " SET_GYRO ok", " SET_GYRO ok"},
     0,
     ""},
    {"ConfirmationTexts",
     "SET_VRML\n1 1 1 2\nSET_BETA\n0.01\nSET_CELL\n5 5 5\nSET_CURRENT\n2\n0 0 5\nEND\n",
     {" SET_SCALE_VRML ok", " SET_BETA ok", " SET_CELL ok", " SET_CURRENT ok"},
     0,
     ""},
    {"NoMaterials", "LOAD_MAT\n0\nEND\n", {" LOAD_MAT ok"}, 0, ""},
    {"LinesAfterEndAreNeverRead", "END\nLOAD_MAT\n1.5\n\"unterminated\n", {}, 0, ""},
    {"ScriptWithoutEnd",
     "LOAD_MAT\n1\n1 1\n",
     {" LOAD_MAT ok"},
     1,
     "NAVEK error: END (input.dat line 3): input.dat ends without END\n"},
    {"EndInsideParameters",
     "LOAD_MAT\n2\n1 1\n",
     {},
     1,
     "NAVEK error: LOAD_MAT (input.dat line 3): input.dat ends while this command reads its parameters "
     "(no END)\n"},
    {"IntegerReadOfAReal",
     "LOAD_MAT\n1.0\n1 1\nEND\n",
     {},
     1,
     "NAVEK error: LOAD_MAT (input.dat line 2): cannot read \"1.0\" as an integer\n"},
    {"LettersForANumber",
     "SET_CELL\n1 one 1\nEND\n",
     {},
     1,
     "NAVEK error: SET_CELL (input.dat line 2): cannot read \"one\" as a number\n"},
    {"SecondLoadMat",
     "LOAD_MAT\n1\n1 1\nLOAD_MAT\n1\n1 1\nEND\n",
     {" LOAD_MAT ok"},
     1,
     "NAVEK error: LOAD_MAT (input.dat line 5): the array MS already exists: it can be created only once "
     "per run\n"},
    {"ZeroCurrentDirection",
     "SET_CURRENT\n2\n0 0 0\nEND\n",
     {},
     1,
     "NAVEK error: SET_CURRENT (input.dat line 3): the direction of the spin current is the zero vector\n"},
    {"ZeroCurrentWithoutDirection", "SET_CURRENT\n0\n0 0 0\nEND\n", {" SET_CURRENT ok"}, 0, ""},
    {"VrmlStepBelowOne",
     "SET_VRML\n0 1 1 1\nEND\n",
     {},
     1,
     "NAVEK error: SET_VRML (input.dat line 2): the VRML block steps must be at least 1 (got 0, 1, 1)\n"},
};

// Naming each instance after its case gives readable test names, which gtest requires to be unique
// identifiers.
INSTANTIATE_TEST_SUITE_P(Scripts, CommandLoop, ::testing::ValuesIn(kLoopCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLoop, MissingScriptStopsBeforeTheBanner) {
  TempDir dir;
  // run_navek is called only to create the folder. Its result is replaced and its input.dat is
  // deleted, so the direct run below finds no script.
  RunResult r = run_navek(dir, "");
  std::filesystem::remove(dir / "input.dat");
  r = [&] {
    // Changing into the temporary folder makes the program look for input.dat there. Stdout and
    // stderr go to files so both can be checked.
    const std::string cmd = "cd '" + dir.path().string() + "' && '" + NAVEK_EXE + "' > o.txt 2> e.txt";
    RunResult rr;
    // std::system returns a wait status, and WEXITSTATUS takes the exit code from it.
    rr.status = WEXITSTATUS(std::system(cmd.c_str()));
    rr.out = read_file(dir / "o.txt");
    rr.err = read_file(dir / "e.txt");
    return rr;
  }();
  // Status 1 with empty stdout shows the program fails before printing the banner. The error names
  // the START step and carries the system's reason.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "NAVEK error: START (input.dat): cannot open the command script \"input.dat\": No such file or "
            "directory\n");
}

}  // namespace
}  // namespace navek::test
