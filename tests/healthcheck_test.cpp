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
      {"\"use strict\";\nfunction f() {}\nfunction g() {\n}\nfunction f() {\n",
       kDuplicates + "\tf\n"},
      {"\"use strict\";\nfunction f() {}\nfunction f () {}\nfunction f(a) {}\n",
       kDuplicates + "\tf\n\tf\n"},
      {"\"use strict\";\nfunction draw() {\nfunction Draw() {\n", kClean},
      {"\"use strict\";\nfunction () {}\nfunction (a) {}\n", kDuplicates + "\t\n"},
      {"\"use strict\";\nasync function f() {\nexport function f() {\n"
       "const f = function f() {\nfunction f() {\n",
       kClean},
      {"\"use strict\";\nfunction f() {}\nvar x;\nfunction f() {}\nfunction g() {}\n"
       "function g() {}\n",
       kVar + kDuplicates + "\tf\n\tg\n"},
      // No "(" on the line: the rest of it is the name.
      {"\"use strict\";\nfunction f\nfunction  f \n", kDuplicates + "\tf\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kHeading + c.findings, runHealthCheck(c.lines)) << c.lines;
}

// A name declared again counts only in the block that declared it first:
// helpers of the same name in different functions are no duplicates.
TEST(HealthCheckTest, DuplicatesAreCountedPerBlock) {
  const std::vector<Case> cases = {
      {"\"use strict\";\nfunction a() {\nfunction push() {\n}\n}\n"
       "function b() {\nfunction push() {\n}\n}\n",
       kClean},
      {"\"use strict\";\nfunction a() {\nfunction push() {}\nfunction push() {}\n}\n",
       kDuplicates + "\tpush\n"},
      // A block closed and another opened on one line.
      {"\"use strict\";\np.then(function () {\nfunction done() {}\n"
       "}, function () {\nfunction done() {}\n});\n",
       kClean},
      {"\"use strict\";\nif (a) {\nfunction f() {}\n} else {\nfunction f() {}\n}\n", kClean},
      // Braces in strings, templates and regular expressions open no block.
      {"\"use strict\";\nfunction f() {}\nx = '{' + `}` + /{/;\nfunction f() {}\n",
       kDuplicates + "\tf\n"},
      // Lines inside a template declare nothing.
      {"\"use strict\";\nx = `\nfunction f() {}\nfunction f() {}\nvar a;\n`;\n", kClean},
      // Function lines after declarations without ";", plain or not.
      {"\"use strict\";\nfunction s() {\nconst a = 1\nfunction f(x)\nconst b = 1\n"
       "function g(x)\nx()\nfunction g(x)\n}\n",
       kDuplicates + "\tg\n"},
      // Names two blocks deep are forgotten each time their blocks close.
      {"\"use strict\";\nfunction a() {\nfunction b() {\nfunction c() {}\n}\n}\n"
       "function d() {\nfunction b() {\nfunction c() {}\n}\n}\n"
       "function e() {\nfunction b() {\nfunction c() {}\n}\n}\n",
       kClean},
      // Deeper blocks keep their own names until they close.
      {"\"use strict\";\nfunction f() {}\nfunction g() {\nfunction f() {}\n}\nfunction f() {}\n",
       kDuplicates + "\tf\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kHeading + c.findings, runHealthCheck(c.lines)) << c.lines;
}

// An ES module is strict without the directive.
TEST(HealthCheckTest, ModulesNeedNoDirective) {
  const std::vector<Case> cases = {
      {"import x from \"y\";\nx();\n", kClean},
      {"import {a} from './a.js';\n", kClean},
      {"import * as m from \"m\";\n", kClean},
      {"import \"side-effect\";\n", kClean},
      {"a();\nexport default a;\n", kClean},
      {"export {a, b};\n", kClean},
      {"export * from \"x\";\n", kClean},
      {"export function f() {}\n", kClean},
      {"import{a}from\"a\";\n", kClean},
      {"export\nconst a = 1;\n", kClean},
      {"export{a};\n", kClean},
      {"const m = import(\"x\");\n", kMissing},
      {"x = import.meta.url;\n", kMissing},
      // A call of import, with white space or a comment before its "(".
      {"import (\"./x.js\");\n", kMissing},
      {"import\t/* c */ (\"./x.js\").then(f);\n", kMissing},
      {"import . meta;\n", kMissing},
      {"const p =\nimport\n(\"./x.js\");\n", kMissing},
      {"function f() {\nexport default 1;\n}\n", kMissing},
      {"exports.a = 1;\n", kMissing},
      {"important();\n", kMissing},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kHeading + c.findings, runHealthCheck(c.lines)) << c.lines;
}

TEST(HealthCheckTest, KeepsNamesWithAnyBytes) {
  const std::string lines(
      "\"use strict\";\nfunction a\0b() {}\nfunction a\0b() {}\n", 50);
  EXPECT_EQ(kHeading + kDuplicates + std::string("\ta\0b\n", 5),
            runHealthCheck(lines));
}

}  // namespace
