#include "healthcheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kHeading = "\nJavaScript Health Check\n-----------------------\n";
const std::string kMissing = "* Missing 'use strict' at the top of file.\n";
const std::string kVar = "* 'var' found, consider using 'let' or 'const' instead. \n";
const std::string kDuplicates = "* Duplicate function(s):\n";
const std::string kClean = "No problems found!\n";

struct Case {
  std::string lines;
  std::string findings;
};

TEST(HealthCheckTest, ReportsFindingsInLineOrder) {
  const std::vector<Case> cases = {
      {"", kClean},
      {"\"use strict\";\n", kClean},
      {"\"use strict\";\nconst a = 1;\n", kClean},
      {"a();\n", kMissing},
      {"'use strict';\n", kMissing},
      {"\"use strict\"\n", kMissing},
      {"\"use strict\"; a();\n", kMissing},
      {"\xEF\xBB\xBF\"use strict\";\n", kMissing},
      {"a();\n\"use strict\";\n", kMissing},
      {"\"use strict\";\nvar a;\nvar b;\n", kVar},
      {"var a;\n", kMissing + kVar},
      {"\"use strict\";\nfor (var i = 0;;) {\n", kClean},
      {"\"use strict\";\nfunction f() {\nfunction g() {\nfunction f() {\n",
       kDuplicates + "\tf\n"},
      {"\"use strict\";\nfunction f() {\nfunction f () {\nfunction f(a) {\n",
       kDuplicates + "\tf\n\tf\n"},
      {"\"use strict\";\nfunction draw() {\nfunction Draw() {\n", kClean},
      {"\"use strict\";\nfunction () {\nfunction (a) {\n", kDuplicates + "\t\n"},
      {"\"use strict\";\nasync function f() {\nexport function f() {\n"
       "const f = function f() {\nfunction f() {\n",
       kClean},
      {"\"use strict\";\nfunction f() {\nvar x;\nfunction f() {\nfunction g() {\n"
       "function g() {\n",
       kVar + kDuplicates + "\tf\n\tg\n"},
      // No "(" on the line: the rest of it is the name.
      {"\"use strict\";\nfunction f\nfunction  f \n", kDuplicates + "\tf\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kHeading + c.findings, runHealthCheck(c.lines)) << c.lines;
}

TEST(HealthCheckTest, KeepsNamesWithAnyBytes) {
  const std::string lines(
      "\"use strict\";\nfunction a\0b() {\nfunction a\0b() {\n", 48);
  EXPECT_EQ(kHeading + kDuplicates + std::string("\ta\0b\n", 5),
            runHealthCheck(lines));
}

}  // namespace
