// The command-line runner: sample programs compared with their expected output, and the
// error report of a failing script.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct RunOutput {
  std::string out;
  int exit_code = -1;
};

// Runs the runner binary with the given arguments through a shell, with 2>&1, so the error report
// lands in out after any echoed text. exit_code stays -1 if popen fails or the child did not exit
// normally.
RunOutput RunRunner(const std::string& args) {
  RunOutput r;
  std::string command = std::string(VBSCRIPT_RUN) + " " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
  int status = pclose(pipe);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string ReadFile(const std::filesystem::path& path) {
  // Binary mode keeps line endings, so the expected output is compared byte for byte.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Runner, SamplesGiveTheirExpectedOutput) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(VBSCRIPT_SAMPLES)) {
    // Every .vbs sample must have a sibling .out file with the same stem. The final count check
    // fails the test when no sample was found at all.
    if (entry.path().extension() != ".vbs") continue;
    std::filesystem::path expected = entry.path();
    expected.replace_extension(".out");
    ASSERT_TRUE(std::filesystem::exists(expected)) << expected;
    RunOutput r = RunRunner(entry.path().string());
    EXPECT_EQ(r.exit_code, 0) << entry.path();
    EXPECT_EQ(r.out, ReadFile(expected)) << entry.path();
    ++count;
  }
  EXPECT_GT(count, 0);
}

TEST(Runner, FilesShareOneModuleAndErrorsNameFileLineAndColumn) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "vbscript_runner_test";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "lib.vbs") << "Function Greet(n) : Greet = \"hi \" & n : End Function\n";
  std::ofstream(dir / "main.vbs") << "WScript.Echo Greet(\"x\")\n\n  y = 1 / 0\n";
  std::ofstream(dir / "bad.vbs") << "x = (1 +\n";
  RunOutput ok = RunRunner((dir / "lib.vbs").string() + " " + (dir / "main.vbs").string());
  EXPECT_EQ(ok.exit_code, 1);
  EXPECT_EQ(ok.out, "hi x\n" + (dir / "main.vbs").string() +
                        "(3, 3) Microsoft VBScript runtime error: Division by zero\n");
  RunOutput bad = RunRunner((dir / "bad.vbs").string());
  EXPECT_EQ(bad.exit_code, 1);
  // "x = (1 +" is 8 characters long, so the missing expression is reported at column 9, just past
  // its end.
  EXPECT_EQ(bad.out, (dir / "bad.vbs").string() +
                         "(1, 9) Microsoft VBScript compilation error: Expected expression\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
