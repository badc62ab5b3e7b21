// The outside-tool check every test relies on: a missing tool is a skip
// that names it, and under CI a failure, so that a run on a machine without
// the tools can never pass as if it had checked something.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "test_support.h"

namespace {

using test_support::missing_tools;

TEST(ToolCheck, MissingToolsAreNamedInOrder) {
  test_support::ScratchDir dir;
  EXPECT_EQ(missing_tools({"sh", "/bin/sh"}), "");
  EXPECT_EQ(missing_tools({"korvos2-absent-a", "sh", "/no/such/program", "korvos2-absent-b"}),
            "korvos2-absent-a, /no/such/program, korvos2-absent-b");
  // A folder or a file without execute permission is no program.
  test_support::write_text(dir.file("plain"), "#!/bin/sh\n");
  EXPECT_EQ(missing_tools({dir.file("."), dir.file("plain")}), dir.file(".") + ", " + dir.file("plain"));
}

// Run by the test below in a child process: requires the tools listed in
// the environment.
void probe(const char* tools) { REQUIRE_TOOLS(std::string(tools)); }

TEST(ToolCheck, MissingToolIsASkipAndUnderCiAFailure) {
  if (const char* tools = std::getenv("KORVOS2_TOOL_PROBE")) {
    probe(tools);
    return;
  }
  struct Case {
    const char* ci;     // value of CI, or nullptr for none
    const char* tools;  // what the probe requires
    bool passes;
    const char* verdict;  // in gtest's output
  };
  const Case cases[] = {
      {nullptr, "korvos2-absent-tool", true, "[  SKIPPED ]"},
      {"false", "korvos2-absent-tool", true, "[  SKIPPED ]"},
      {"true", "korvos2-absent-tool", false, "[  FAILED  ]"},
      {"true", "sh", true, "[       OK ]"},
  };
  test_support::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("CI=") + (c.ci ? c.ci : "(unset)") + " " + c.tools);
    const std::string ci = c.ci ? std::string("CI=") + c.ci : "-u CI";
    const int status = test_support::run("env " + ci + " KORVOS2_TOOL_PROBE=" + c.tools +
                                          " /proc/" + std::to_string(getpid()) +
                                          "/exe --gtest_filter=ToolCheck.MissingToolIsASkipAndUnderCiAFailure > " +
                                          dir.file("out") + " 2>&1");
    const std::string out = test_support::read_text(dir.file("out"));
    EXPECT_EQ(status == 0, c.passes) << out;
    EXPECT_NE(out.find(c.verdict), std::string::npos) << out;
    if (!c.passes || std::string(c.verdict) == "[  SKIPPED ]") {
      EXPECT_NE(out.find(c.tools), std::string::npos) << out;
    }
  }
}

}  // namespace
