#include "minify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "healthcheck.h"
#include "pass_models.h"
#include "random_source.h"
#include "textutil.h"

namespace {

struct Case {
  std::string source;
  std::string want;
};

void expectAll(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(c.want, minifyLines(c.source)) << c.source;
}

TEST(MinifyTest, DropsBlankLinesAndWhiteSpace) {
  expectAll({
      {"", ""},
      {"  \t\n\r\n\xC2\xA0\n", ""},
      {"\ta();\n    b();  \n", "a();\nb();\n"},
      {"\xC2\xA0\xC2\xA0" "a();", "a();\n"},
      {"a();\r\nb();\r\n", "a();\nb();\n"},
      {"a();\nb();", "a();\nb();\n"},
      {"a\rb;\n", "a\rb;\n"},
      {"\xEF\xBB\xBF\"use strict\";\n", "\xEF\xBB\xBF\"use strict\";\n"},
  });
}

TEST(MinifyTest, RemovesBlockComments) {
  expectAll({
      // Closed on its own line: the code after it is kept.
      {"/* a */\nb();", "b();\n"},
      {"/* a */ b();", "b();\n"},
      {"/**/ a();", "a();\n"},
      {"/** a */ b();", "b();\n"},
      // Documentation comments over several lines vanish whole.
      {"/**\n * doc\n * @param x\n */\nf();", "f();\n"},
      {"/*\n text\n*/\nf();", "f();\n"},
      // The line that closes the comment keeps what follows it.
      {"/* start\nmid */ g();\nh();", "g();\nh();\n"},
      {"/* start\n*/ g();", "g();\n"},
      {"/* start\n* end */", ""},
      // In code, "*/" is a multiplication by a regular expression (or a
      // stray mark): it stays.
      {"x = 3\n*/b/g\n*/ c();", "x = 3\n*/b/g\n*/ c();\n"},
      {"/*/ a();\nb(); */ c();", "c();\n"},
      {"/* a */ /* b\nc */ d();", "d();\n"},
      {"/* see\n * http://a/b // c */ d();\ne();", "d();\ne();\n"},
      // A comment opened after code.
      {"a(); /* start\nstill comment\nend */ b();", "a();\nb();\n"},
      {"x = 1; /* c */ y = 2;", "x = 1; /* c */ y = 2;\n"},
      // Never closed: the rest of the source goes.
      {"a();\n/* never closed\nb();\nc();", "a();\n"},
  });
}

TEST(MinifyTest, RemovesLineComments) {
  expectAll({
      {"// line\na();", "a();\n"},
      {"a(); // note", "a();\n"},
      {"\"use strict\"; // strict", "\"use strict\";\n"},
      {"a = \"http://x\"; // c", "a = \"http://x\";\n"},
      {"a = 'http://x';", "a = 'http://x';\n"},
      {"a = `a//b`; // c", "a = `a//b`;\n"},
      {"a = \"a\\\"//b\"; // c", "a = \"a\\\"//b\";\n"},
      {"s = \"\xC3\xA9t\xC3\xA9\"; // c", "s = \"\xC3\xA9t\xC3\xA9\";\n"},
      {"s = \"\xFF\xFE\"; // c", "s = \"\xFF\xFE\";\n"},
  });
}

TEST(MinifyTest, DropsOnlyWholeLoggingCalls) {
  expectAll({
      {"console.log(x);\na();", "a();\n"},
      {"console.log('a', b); // note", ""},
      {"console.log (a)", ""},
      {"console.log(\"(\");", ""},
      {"console.log.apply(console, args);", ""},
      {"console.log.call(console, a);", ""},
      {"console.log\t(a);", ""},
      // Not a call of the logging function: these change the program.
      {"console.log = console.error.bind(console);",
       "console.log = console.error.bind(console);\n"},
      {"console.log.restore();", "console.log.restore();\n"},
      {"console.log.calls.reset();", "console.log.calls.reset();\n"},
      {"console.log.x || f();", "console.log.x || f();\n"},
      {"console.log.applyTo(a);", "console.log.applyTo(a);\n"},
      {"console.log['call'](a);", "console.log['call'](a);\n"},
      {"console.logger = x;", "console.logger = x;\n"},
      {"console.log_x(1);", "console.log_x(1);\n"},
      {"console.log$(1);", "console.log$(1);\n"},
      {"console.log", "console.log\n"},
      {"console.log(a) || b();", "console.log(a) || b();\n"},
      {"console.log(a);;", "console.log(a);;\n"},
      {"console.log(a)(b);", "console.log(a)(b);\n"},
      {"f({\nconsole.log(a, }, [b]);", "f({\nconsole.log(a, }, [b]);\n"},
      {"console.log(a); /* open\n*/", "console.log(a);\n"},
      {"console.error(x);", "console.error(x);\n"},
      {"x(); console.log(a);", "x(); console.log(a);\n"},
      // A call spread over lines stays whole.
      {"console.log(\n  a,\n  b\n);", "console.log(\na,\nb\n);\n"},
      {"console.log(`a\nb`);", "console.log(`a\nb`);\n"},
  });
}

TEST(MinifyTest, KeepsMultiLineStringsAsContent) {
  expectAll({
      {"const t = `\n  line // not a comment\n`; // c\nx();",
       "const t = `\n  line // not a comment\n`;\nx();\n"},
      {"s = 'abc\\\n  def'; // c", "s = 'abc\\\n  def';\n"},
      {"s = 'abc\ndef';", "s = 'abc\ndef';\n"},
      {"x = `\n/* not a comment\n`;\ny();", "x = `\n/* not a comment\n`;\ny();\n"},
      {"x = `\n//nope\nconsole.log(1);\n`;", "x = `\n//nope\nconsole.log(1);\n`;\n"},
      {"x = `a\nb` + f(); /* open\nc */ d();", "x = `a\nb` + f();\nd();\n"},
      // Lines with nothing to scan, inside a template or after an escaped
      // line end: the template goes on, the quoted string ends.
      {"x = `\n  plain line\n  if (a && b) {\n}\n`;\ny();",
       "x = `\n  plain line\n  if (a && b) {\n}\n`;\ny();\n"},
      {"s = 'a\\\n  plain\ny();", "s = 'a\\\n  plain\ny();\n"},
      {"s = \"a\\\n  }\n}", "s = \"a\\\n  }\n}\n"},
      // Every byte of a string's lines is its value: indentation, white
      // space at the ends and blank lines stay. A CR before the LF may go.
      {"const sql = `\n  SELECT *\n\n   \n  FROM t   \n`;",
       "const sql = `\n  SELECT *\n\n   \n  FROM t   \n`;\n"},
      {"  t = `trail \t\n  end`;  ", "t = `trail \t\n  end`;\n"},
      {"t = `a\r\nb`;\r\n", "t = `a\nb`;\n"},
      {"x = \"a\\\r\n   b\"; y = `c\r\n   d`;\r\n", "x = \"a\\\n   b\"; y = `c\n   d`;\n"},
      // Not after a CR of its own: CR CR LF is two line ends.
      {"t = `a\r\r\nb\r\r\r\n`;", "t = `a\r\r\nb\r\r\r\n`;\n"},
      {"t = `a\r\n${b}\r\r\nc`;", "t = `a\n${b}\r\r\nc`;\n"},
      // A quoted string the line never closes keeps the line's end: trimmed,
      // the escaped space would leave a backslash that goes on.
      {"s = 'a\\ \nb();", "s = 'a\\ \nb();\n"},
      {"s = 'a\\\n\xC2\x85" "b';", "s = 'a\\\n\xC2\x85" "b';\n"},
      {"t = `\n\xC2\x85\n`;", "t = `\n\xC2\x85\n`;\n"},
  });
}

TEST(MinifyTest, SqueezesTheFirstAndAndOfIfLines) {
  expectAll({
      {"if (a && b && c) {", "if (a&&b && c) {\n"},
      {"} else if (a && b) {", "} else if (a && b) {\n"},
      {"if (s === \" && \" && t) {", "if (s === \" && \"&&t) {\n"},
      {"if (a /* && */ && b) {", "if (a /* && */&&b) {\n"},
      {"if (a && // b\n c) {", "if (a &&\nc) {\n"},
      {"x = a && b;", "x = a && b;\n"},
      {"if (a && b) {\n}", "if (a&&b) {\n}\n"},
      {"  if (a &&& b) {", "if (a &&& b) {\n"},
      {"if (a && b)\nif (x && y && z) {", "if (a&&b)\nif (x&&y && z) {\n"},
      // A squeezed line closes the run before it, held declaration and all.
      {"const a = 1;\nlet b = f()\nif (a && b) {",
       "const a = 1;\nlet b = f();\nif (a&&b) {\n"},
      {"}\n}\nif (a && 'b') {", "}}\nif (a&&'b') {\n"},
      {"const a = 1;\nif (a && b)\nc();", "const a = 1;\nif (a&&b)\nc();\n"},
  });
}

// A "/" where an expression cannot have ended begins a regular
// expression: quotes, comment marks and " && " inside it are its own.
TEST(MinifyTest, ReadsRegularExpressionsAsCode) {
  expectAll({
      {"x = /`/;\ny = `http://example.com`;", "x = /`/;\ny = `http://example.com`;\n"},
      {"x = s.split(/`/); // c\n// gone\ny();", "x = s.split(/`/);\ny();\n"},
      {"r = /[/*]/;\na();", "r = /[/*]/;\na();\n"},
      {"r = /\\/*/;\na(); // c", "r = /\\/*/;\na();\n"},
      {"if (/ && /.test(s)) {", "if (/ && /.test(s)) {\n"},
      {"if (/ && /.test(s) && b) {", "if (/ && /.test(s)&&b) {\n"},
      {"s = s.replace(/'/g, \"\\\\'\"); // c", "s = s.replace(/'/g, \"\\\\'\");\n"},
      {"if (x)\nreturn /\"/.test(s) // c\n}", "if (x)\nreturn /\"/.test(s)\n}\n"},
      {"f(a,\n/'/g); // c", "f(a,\n/'/g);\n"},
      // A statement after the head of an "if" or a loop may begin with one.
      {"if (s) /a && b/.test(s) && (hit = true)", "if (s) /a && b/.test(s)&&(hit = true)\n"},
      {"for (var i = 0; i < 1; i++) /`/.test(s) && n++\nvar t = `a\n  b`",
       "for (var i = 0; i < 1; i++) /`/.test(s) && n++\nvar t = `a\n  b`\n"},
      {"if (x) // c\n  /'/.test(s) && f() // d", "if (x)\n/'/.test(s) && f()\n"},
      // Divisions stay divisions.
      {"x = a / b; y = c / d; // c", "x = a / b; y = c / d;\n"},
      {"if (a) x = (b) / 2; y = '/'; // c", "if (a) x = (b) / 2; y = '/';\n"},
      // A method named like a keyword divides as any call.
      {"var r = o.\nif (b) / 2 + \"a/b//c\"", "var r = o.\nif (b) / 2 + \"a/b//c\"\n"},
      {"var r = o?.\nwhile (b)\n/ 2 + \"a/b//c\"", "var r = o?.\nwhile (b)\n/ 2 + \"a/b//c\"\n"},
      {"var r = f(\"\\\nif (\" + (b)) / 2 + \"a/b//c\"", "var r = f(\"\\\nif (\" + (b)) / 2 + \"a/b//c\"\n"},
      {"x = a\n/ b / 2; // c", "x = a\n/ b / 2;\n"},
      // After a property or a private name that is spelled as a keyword.
      {"x = o.in / 2 + \"//\"; // c", "x = o.in / 2 + \"//\";\n"},
      {"x = this.#new / 2 + \"/\" + \"//x\"; // c", "x = this.#new / 2 + \"/\" + \"//x\";\n"},
      {"x = o. in / n + \"/ // x\"; // c", "x = o. in / n + \"/ // x\";\n"},
      {"x = o.\treturn / n + \"/ // x\"; // c", "x = o.\treturn / n + \"/ // x\";\n"},
      {"x = o. /* n */ delete / 2 + \"/ // x\"; // c", "x = o. /* n */ delete / 2 + \"/ // x\";\n"},
      {"x = o.\r  delete / 2 + \"/ // x\"; // c", "x = o.\r  delete / 2 + \"/ // x\";\n"},
      {"x = o.\fdelete / 2 + \"/ // x\"; // c", "x = o.\fdelete / 2 + \"/ // x\";\n"},
      // A spread's "..." is no property's ".", and "default" is a keyword.
      {"x = [... typeof /'/]; // c", "x = [... typeof /'/];\n"},
      {"x = [.../\"/g.exec(s)], u = \"http://x\"; // c", "x = [.../\"/g.exec(s)], u = \"http://x\";\n"},
      {"x = [...\n  /\"/g.exec(s)], u = \"http://x\"", "x = [...\n/\"/g.exec(s)], u = \"http://x\"\n"},
      {"var r = 1. in /[//]/; // c", "var r = 1. in /[//]/;\n"},
      {"x = 1\xC2\xA0.\xC2\xA0typeof / 2 + \"/ // x\"", "x = 1\xC2\xA0.\xC2\xA0typeof / 2 + \"/ // x\"\n"},
      {"var r = a1. in / 2 + \"/ // x\"; // c", "var r = a1. in / 2 + \"/ // x\";\n"},
      {"export default /\"/.source + \" // x\"; // c", "export default /\"/.source + \" // x\";\n"},
      // Any white space or line end before the "/", and comments, are
      // passed over to the code before them.
      {"x =\r/\"/.test(s) || \"//\"", "x =\r/\"/.test(s) || \"//\"\n"},
      {"x =\f/\"/.test(s) || \"//\"", "x =\f/\"/.test(s) || \"//\"\n"},
      {"x =\xC2\xA0/\"/.test(s) || \"//\"", "x =\xC2\xA0/\"/.test(s) || \"//\"\n"},
      {"x =\xE2\x80\xA8/\"/.test(s) || \"//\"", "x =\xE2\x80\xA8/\"/.test(s) || \"//\"\n"},
      // Before a keyword too: U+00A0, U+3000 and U+FEFF end no name.
      {"x =\xC2\xA0typeof /\"/ + \"//\";", "x =\xC2\xA0typeof /\"/ + \"//\";\n"},
      {"x =\xE3\x80\x80void /\"/ + \"//\";", "x =\xE3\x80\x80void /\"/ + \"//\";\n"},
      {"x = 1,\xEF\xBB\xBFtypeof /\"/ + \"//\";", "x = 1,\xEF\xBB\xBFtypeof /\"/ + \"//\";\n"},
      {"if\xC2\xA0(s)\xC2\xA0/ && /.test(s) && f(\"//\")",
       "if\xC2\xA0(s)\xC2\xA0/ && /.test(s) && f(\"//\")\n"},
      {"}\xC2\xA0" "else if (s) /\"/.test(s) && f(\"//\")", "}\xC2\xA0" "else if (s) /\"/.test(s) && f(\"//\")\n"},
      // But a name may hold other bytes from 0x80 on.
      {"x = caf\xC3\xA9typeof / 2 + \"/ // x\"; // c", "x = caf\xC3\xA9typeof / 2 + \"/ // x\";\n"},
      {"for await (const x of a) /\"/.test(x) && s.push(\"//\")",
       "for await (const x of a) /\"/.test(x) && s.push(\"//\")\n"},
      {"return /* a */ /* b */ /\"/.test(s) || \"//\"", "return /* a */ /* b */ /\"/.test(s) || \"//\"\n"},
      {"x = /* c */\n/\"/.test(s) || \"//\"", "x = /* c */\n/\"/.test(s) || \"//\"\n"},
      {"x = /* a\nb */ /\"/.test(s) || \"//\"", "x =\n/\"/.test(s) || \"//\"\n"},
      {"x = a /* c */ / 2 + \"/ // x\"; // c", "x = a /* c */ / 2 + \"/ // x\";\n"},
      {"x = /*c*/ /a*/\n/ 2; s = \"/'\"; t = '//';", "x = /*c*/ /a*/\n/ 2; s = \"/'\"; t = '//';\n"},
      // Comment marks inside strings and regular expressions mark nothing.
      {"x = s === \"src/*.js\" || /* c */\n/\"/.test(s) + \"//\";",
       "x = s === \"src/*.js\" || /* c */\n/\"/.test(s) + \"//\";\n"},
      {"x = /*/ c */\n/\"/.test(s) + \"//\";", "x = /*/ c */\n/\"/.test(s) + \"//\";\n"},
      {"a = \"a=/*\"; b = /x*/\n/ 2; s = \"/'\"; t = '//';", "a = \"a=/*\"; b = /x*/\n/ 2; s = \"/'\"; t = '//';\n"},
      // A keyword spelled property after a "." that ends the line before.
      {"x = a.\n  in / 2 + \"/ // x\"; // c", "x = a.\nin / 2 + \"/ // x\";\n"},
      {"x = a?.\n// c\nreturn / 2 + \"/ // x\"", "x = a?.\nreturn / 2 + \"/ // x\"\n"},
      {"x = a. /* c */\nin\n/ 2 + \"/ // x\"", "x = a. /* c */\nin\n/ 2 + \"/ // x\"\n"},
      // The ";" that closes a merged run is the code before a quote the
      // line leaves open, as it is when the result is read again.
      {"let t\n'\n/`/\n\nx(); // c", "let t;\n'\n/`/\nx();\n"},
  });
}

// "${ }" holds code, and templates inside it nest to any depth.
TEST(MinifyTest, NestsTemplatesInsideSubstitutions) {
  expectAll({
      {"a = `${b.map(c => `x ${c} // not`)}`; // c\nd();",
       "a = `${b.map(c => `x ${c} // not`)}`;\nd();\n"},
      {"a = `<ul>${items.map(i => `\n    <li>${i}</li> // text\n`).join('')}</ul>`;",
       "a = `<ul>${items.map(i => `\n    <li>${i}</li> // text\n`).join('')}</ul>`;\n"},
      {"a = `${f({\n  x: 1 // c\n})}   text\n   more`;",
       "a = `${f({\nx: 1\n})}   text\n   more`;\n"},
      {"a = `${\n}\n}`;", "a = `${\n}\n}`;\n"},
      {"a = `\\${ not code\n  x`;", "a = `\\${ not code\n  x`;\n"},
  });
}

// JavaScript ends a line comment at a lone CR, U+2028 or U+2029.
TEST(MinifyTest, KeepsCodeAfterOtherLineTerminators) {
  expectAll({
      {"a(); // note\rb();", "a();\nb();\n"},
      {"a(); // note\xE2\x80\xA8" "b();", "a();\nb();\n"},
      {"a(); // note\xE2\x80\xA9" "b(); // more\rc();", "a();\nb();\nc();\n"},
      {"// note\rb();", "b();\n"},
      {"const a = 1; // x\rconst b = 2;", "const a = 1,b = 2;\n"},
      {"a = 'x'; // \xE2\x80\xAA b();", "a = 'x';\n"},
  });
}

// A logging call goes only where it is a statement of its own.
TEST(MinifyTest, DropsLoggingOnlyWhereItStandsAlone) {
  expectAll({
      {"if (debug)\nconsole.log(x);\nnext();", "if (debug)\nconsole.log(x);\nnext();\n"},
      {"if (x)\n  console.log(x)\n}", "if (x)\nconsole.log(x)\n}\n"},
      {"while (a) console.log(a);\nconsole.log(b);", "while (a) console.log(a);\n"},
      {"a();\nconsole.log(x);\nb();", "a();\nb();\n"},
      {"f(() => {\nconsole.log(x);\n});", "f(() => {\n});\n"},
      {"}\nconsole.log(x);", "}\n"},
      {"}\nconsole.log(x);\nnext();", "}\nnext();\n"},
      // After a "}" that may end an expression, the next line would go on
      // with it once the call between them is gone.
      {"x = function () {\n}\nconsole.log(1);\n(function () {})()",
       "x = function () {\n}\nconsole.log(1);\n(function () {})()\n"},
      {"x = {}\nconsole.log(1);\n`t`.length", "x = {}\nconsole.log(1);\n`t`.length\n"},
      {"x = {}\nconsole.log(1);\n/re/.test(s) && go();", "x = {}\nconsole.log(1);\n/re/.test(s) && go();\n"},
      // Without its ";" it may go on with the next line.
      {"a();\nconsole.log(x)\nb();", "a();\nb();\n"},
      {"a();\nconsole.log(x)\n// c\n.y();", "a();\nconsole.log(x)\n.y();\n"},
      {"a();\nconsole.log(x)\n(f)();", "a();\nconsole.log(x)\n(f)();\n"},
      {"a();\nconsole.log(x)\n/ 2 // c", "a();\nconsole.log(x)\n/ 2\n"},
      {"const a = 1;\nconsole.log(x)\nconst b = 2;", "const a = 1,b = 2;\n"},
      // Inside "${ }" it is part of an expression.
      {"x = `${\nconsole.log(1)\n}`;", "x = `${\nconsole.log(1)\n}`;\n"},
      // At the start of a body or of the source, a string statement after
      // it would become a directive once the call is gone.
      {"function f(a = 1) {\n  console.log(a)\n  \"use strict\"\n  return a\n}",
       "function f(a = 1) {\nconsole.log(a)\n\"use strict\"\nreturn a\n}\n"},
      {"console.log(\"start\");\n'use strict';\nx = 1;", "console.log(\"start\");\n'use strict';\nx = 1;\n"},
      {"function f() {\nconsole.log(1);\nconsole.log(2);\n'use strict';\n}",
       "function f() {\nconsole.log(2);\n'use strict';\n}\n"},
      {"function f() {\nconsole.log(1);\nreturn 'a';\n}", "function f() {\nreturn 'a';\n}\n"},
      {"console.log(1);\n`use strict`;", "`use strict`;\n"},
      {"function f() {\nconsole.log(1);\n(g)();\n}", "function f() {\n(g)();\n}\n"},
      {"function f() {\nconsole.log(1)\n(g)();\n}", "function f() {\nconsole.log(1)\n(g)();\n}\n"},
      {"function f() {\nconsole.log(1);\n\xEF\xBB\xBF\"use strict\";\n}",
       "function f() {\nconsole.log(1);\n\xEF\xBB\xBF\"use strict\";\n}\n"},
      {"function f() {\nconsole.log(1);\n\xEF\xBB\xBF\n\"use strict\";\n}",
       "function f() {\nconsole.log(1);\n\xEF\xBB\xBF\n\"use strict\";\n}\n"},
      // Or after a directive, while more directives may follow.
      {"\"use foo\";\nconsole.log(1);\n\"use strict\";", "\"use foo\";\nconsole.log(1);\n\"use strict\";\n"},
      {"\"use strict\";\nconsole.log(1);\nx = 1;", "\"use strict\";\nx = 1;\n"},
      // A directive after the body's "{", without its ";", with its ";" on
      // the next line, or continued from the line before.
      {"function f() { 'use foo';\nconsole.log(1)\n'use strict'\n}",
       "function f() { 'use foo';\nconsole.log(1)\n'use strict'\n}\n"},
      {"{ 'a'; \"b\"\nconsole.log(1);\n'use strict'", "{ 'a'; \"b\"\nconsole.log(1);\n'use strict'\n"},
      {"'use foo'\nconsole.log(1);\n'use strict'", "'use foo'\nconsole.log(1);\n'use strict'\n"},
      {"'use foo'\n;\nconsole.log(1);\n'use strict'", "'use foo'\n;\nconsole.log(1);\n'use strict'\n"},
      {"'use \\\nfoo';\nconsole.log(1);\n'use strict'", "'use \\\nfoo';\nconsole.log(1);\n'use strict'\n"},
      // Comments and byte-order marks around a directive are white space.
      {"'use foo' /* x */;\nconsole.log(1);\n'use strict';", "'use foo' /* x */;\nconsole.log(1);\n'use strict';\n"},
      {"function f() { /* x */ 'use foo';\nconsole.log(1);\n'use strict';\n}",
       "function f() { /* x */ 'use foo';\nconsole.log(1);\n'use strict';\n}\n"},
      {"\xEF\xBB\xBF'use client';\nconsole.log('x');\n'use strict';",
       "\xEF\xBB\xBF'use client';\nconsole.log('x');\n'use strict';\n"},
      // A line that goes on past its string ends the directives.
      {"function f() { 'a'; g();\nconsole.log(1);\n'b';\n}", "function f() { 'a'; g();\n'b';\n}\n"},
      {"x = 'a' + 'b';\nconsole.log(1);\n'c';", "x = 'a' + 'b';\n'c';\n"},
      {"x = 'it\\'s';\nconsole.log(1);\n'c';", "x = 'it\\'s';\n'c';\n"},
      // A string that begins too far back is taken for a directive.
      {"'" + std::string(5000, 'a') + "';\nconsole.log(1);\n'c';",
       "'" + std::string(5000, 'a') + "';\nconsole.log(1);\n'c';\n"},
      {"x('" + std::string(5000, 'a') + "');\nconsole.log(1);\n'c';",
       "x('" + std::string(5000, 'a') + "');\n'c';\n"},
      // Backslashes that run on from before that reach may escape its quote.
      {"\"" + std::string(10, 'a') + "\\\\\\\"" + std::string(4091, 'b') + "\";\nconsole.log(1);\n'c';",
       "\"" + std::string(10, 'a') + "\\\\\\\"" + std::string(4091, 'b') + "\";\nconsole.log(1);\n'c';\n"},
      // A "*/" that ends a regular expression ends no comment before it.
      {"var R = []; /*c*/ x = /a*/\nconsole.log(1);\n[1].forEach(f);",
       "var R = []; /*c*/ x = /a*/\nconsole.log(1);\n[1].forEach(f);\n"},
      // A call dropped after one held leaves a "/" to begin a regular
      // expression, as after any statement.
      {"x = 1;\nconsole.log(a)\nconsole.log(b);\n/[//]/.exec(s);", "x = 1;\n/[//]/.exec(s);\n"},
      {"}\nconsole.log(a);\nconsole.log(b);\n/[//]/.exec(s);", "}\nconsole.log(b);\n/[//]/.exec(s);\n"},
  });
}

TEST(MergeTest, NeverMergesADeclarationWhoseBracketsStayOpen) {
  expectAll({
      {"const $=({t:()=>{if(p)return\nconst s=t}})", "const $=({t:()=>{if(p)return\nconst s=t}})\n"},
      {"const a = f(() => {\nconst b = 1;\n});", "const a = f(() => {\nconst b = 1;\n});\n"},
      {"const a = [1,\n2];", "const a = [1,\n2];\n"},
      {"const a = f(x) // (\nconst b = ')';", "const a = f(x),b = ')';\n"},
      {"const a = /[(]/;\nconst b = {c: 1};", "const a = /[(]/,b = {c: 1};\n"},
  });
}

TEST(MergeTest, MergesRunsOfLikeLines) {
  expectAll({
      {"const a = 1;\nconst b = 2;", "const a = 1,b = 2;\n"},
      {"let x;\nlet y = 0", "let x,y = 0;\n"},
      {"const a = 1", "const a = 1;\n"},
      {"let a = 1;\nconst b = 2;\nlet c = 3;", "let a = 1;\nconst b = 2;\nlet c = 3;\n"},
      {"}\n}\n}", "}}}\n"},
      {"}\n} else {", "}\n} else {\n"},
      {"});\n}", "});\n}\n"},
      {"}\n}\n})", "}}\n})\n"},
      {"}\nfoo();\n}\nvar a;", "}\nfoo();\n}\nvar a;\n"},
      {"const o = {\na: 1\n};", "const o = {\na: 1\n};\n"},
      {"const a = 1,\nb = 2;", "const a = 1,\nb = 2;\n"},
      {"let a = 1;;", "let a = 1;;\n"},
      {"const    a = 1;", "const a = 1;\n"},
      {"const a = 1 ;", "const a = 1 ;\n"},
      {"const a = 1\nconst b = 2;", "const a = 1,b = 2;\n"},
      {"const a = 1;\nx();\nconst b = 2;", "const a = 1;\nx();\nconst b = 2;\n"},
      // A line with more than one statement is never merged.
      {"let a = 1; b();\nlet c;", "let a = 1; b();\nlet c;\n"},
      {"let a = 1;;\nlet c;", "let a = 1;;\nlet c;\n"},
      {"const a = 1; const b = 2;\nconst c = 3;",
       "const a = 1; const b = 2;\nconst c = 3;\n"},
      {"const s = \";\";\nconst t = 1;", "const s = \";\";\nconst t = 1;\n"},
      {"const [a] = x;\nconst {b} = y;", "const [a] = x,{b} = y;\n"},
      {"case 1:\nconst a = 1;\nconst b = 2;", "case 1:\nconst a = 1,b = 2;\n"},
      {"f()\nlet a = 1\nlet b = 2", "f()\nlet a = 1,b = 2;\n"},
  });
}

// Lines that begin "let " or "const " but declare nothing, or declare
// inside an expression that the line before left open.
TEST(MergeTest, MergesOnlyDeclarationsThatAreStatements) {
  expectAll({
      {"let = 2;\nlet = 3;", "let = 2;\nlet = 3;\n"},
      {"let \xC2\xA0= 2;\nlet a = 3;", "let \xC2\xA0= 2;\nlet a = 3;\n"},
      {"let (1);\nlet (2);", "let (1);\nlet (2);\n"},
      {"let in o\nlet b = 3", "let in o\nlet b = 3;\n"},
      {"let instanceof C\nlet b = 3", "let instanceof C\nlet b = 3;\n"},
      {"for (\nlet x\nof xs) f(x)", "for (\nlet x\nof xs) f(x)\n"},
      {"for (\nconst k\nin o) f(k)", "for (\nconst k\nin o) f(k)\n"},
      {"x = [\nlet,\nlet\n]", "x = [\nlet,\nlet\n]\n"},
      {"f(a,\nlet = 1)", "f(a,\nlet = 1)\n"},
  });
}

TEST(MergeTest, RunsSpanDroppedLines) {
  expectAll({
      {"const a = 1;\n// c\nconst b = 2;", "const a = 1,b = 2;\n"},
      {"const a = 1;\n/* c */\nconst b = 2;", "const a = 1,b = 2;\n"},
      {"const a = 1;\n/**\n * c\n */\nconst b = 2;", "const a = 1,b = 2;\n"},
      {"const a = 1;\nconsole.log(a);\nconst b = 2;", "const a = 1,b = 2;\n"},
      {"const a = 1;\n\n   \nconst b = 2;", "const a = 1,b = 2;\n"},
      {"}\n// end of f\n}", "}}\n"},
  });
}

TEST(MergeTest, NeverClosesADeclarationThatGoesOn) {
  expectAll({
      {"const s = a +\nb;", "const s = a +\nb;\n"},
      {"const x = items\n.filter(f)\n.map(g);", "const x = items\n.filter(f)\n.map(g);\n"},
      {"const x = cond\n? a\n: b;", "const x = cond\n? a\n: b;\n"},
      {"const r = call(\na,\nb);", "const r = call(\na,\nb);\n"},
      {"const t = `\ntext`;", "const t = `\ntext`;\n"},
      {"const a = 1\n(f)();", "const a = 1\n(f)();\n"},
      {"let a = b\n[1].map(g);", "let a = b\n[1].map(g);\n"},
      {"const a = x\n`tag`;", "const a = x\n`tag`;\n"},
      {"const a = 1;\nconst b = c\n.d();", "const a = 1;\nconst b = c\n.d();\n"},
      {"const a = 1\nconst b = 2\n[1].map(g);", "const a = 1;\nconst b = 2\n[1].map(g);\n"},
      {"const   a = x\n// c\n.y();", "const   a = x\n.y();\n"},
      {"let a = b;\n.c();", "let a = b;\n.c();\n"},
      {"let x = 1\n;", "let x = 1\n;\n"},
      // JavaScript ends a line at a lone CR, U+2028 or U+2029 as well.
      {"const a = 1\rif (x) {}\nelse {}", "const a = 1\rif (x) {}\nelse {}\n"},
      {"const a = 1\xE2\x80\xA8" "do {}\nwhile (x)", "const a = 1\xE2\x80\xA8" "do {}\nwhile (x)\n"},
      {"const a = \"x\\\ny\";", "const a = \"x\\\ny\";\n"},
      {"const a = 'x\nconst b = 1;", "const a = 'x\nconst b = 1;\n"},
      {"const a = b \\\nconst c = 1;", "const a = b \\\nconst c = 1;\n"},
      // Operators that are not single bytes.
      {"const same = a\n!== b;", "const same = a\n!== b;\n"},
      {"const same = a\n!= b;", "const same = a\n!= b;\n"},
      {"const ok = x\ninstanceof Y;", "const ok = x\ninstanceof Y;\n"},
      {"const has = k\nin obj;", "const has = k\nin obj;\n"},
      // A function or class whose body, or heritage, is on the next line.
      {"const draw = function (ctx)\n{\nf();\n};", "const draw = function (ctx)\n{\nf();\n};\n"},
      {"const A = class A\nextends B\n{\n};", "const A = class A\nextends B\n{\n};\n"},
      // A line that ends inside a "${ }".
      {"const s = `a ${x\n} b`;", "const s = `a ${x\n} b`;\n"},
      {"const s = `${f(() => {\nconst a = 1\nreturn a\n})}`;",
       "const s = `${f(() => {\nconst a = 1\nreturn a\n})}`;\n"},
      {"x = `${f(() => {\nif (a) {\nb()\n}\n}\n)}`", "x = `${f(() => {\nif (a) {\nb()\n}\n}\n)}`\n"},
      // A line that ends with a word no expression ends with.
      {"const x = await\nload();", "const x = await\nload();\n"},
      {"const x =\xC2\xA0" "await\nload();", "const x =\xC2\xA0" "await\nload();\n"},
      {"const x = typeof\xEF\xBB\xBF\nload;", "const x = typeof\xEF\xBB\xBF\nload;\n"},
      {"const s = a +\xEF\xBB\xBF\nb;", "const s = a +\xEF\xBB\xBF\nb;\n"},
      {"let t = typeof\nv;", "let t = typeof\nv;\n"},
      {"const o = new\nFoo();", "const o = new\nFoo();\n"},
      {"const A = class extends\nB {};", "const A = class extends\nB {};\n"},
      // Words that merely end like one.
      {"const a = plugin\nconst b = renew", "const a = plugin,b = renew;\n"},
      {"const a = x.new\nconst b = y.#in", "const a = x.new,b = y.#in;\n"},
      // A new statement after a declaration without its ";".
      {"const a = 1\n!b && c();", "const a = 1;\n!b && c();\n"},
      {"const a = 1\nindex();", "const a = 1;\nindex();\n"},
      {"const a = 1\ninstanceOf();", "const a = 1;\ninstanceOf();\n"},
  });
  for (char last : std::string(",[{(+-*/%=&|^!~?:<>.")) {
    std::string source = std::string("const a = b ") + last + "\nc;";
    EXPECT_EQ(source + "\n", minifyLines(source)) << source;
  }
}

// A byte-order mark is white space to JavaScript: a line that begins with
// one (a source joined from files that have one) goes on with the line
// before as it would without it.
TEST(MergeTest, SeesThroughAByteOrderMarkAtALineStart) {
  expectAll({
      {"let b = P\n\xEF\xBB\xBF(7)\n", "let b = P\n\xEF\xBB\xBF(7)\n"},
      {"const a = [3, 1]\n\xEF\xBB\xBF .length\n", "const a = [3, 1]\n\xEF\xBB\xBF .length\n"},
      {"const a = t\n\xEF\xBB\xBF`x`\n", "const a = t\n\xEF\xBB\xBF`x`\n"},
      {"let g = function () {\n}\nconsole.log(1)\n\xEF\xBB\xBF(P)(2)\n",
       "let g = function () {\n}\nconsole.log(1)\n\xEF\xBB\xBF(P)(2)\n"},
      {"console.log(1)\n\xEF\xBB\xBF\n.y()\n", "console.log(1)\n\xEF\xBB\xBF\n.y()\n"},
      {"const a = 1\n\xEF\xBB\xBF" "b()\n", "const a = 1;\n\xEF\xBB\xBF" "b()\n"},
  });
}

TEST(MergeTest, LeavesStringContentAlone) {
  expectAll({
      {"x = `\nconst a = 1;\nconst b = 2;\n}\n}\n`;",
       "x = `\nconst a = 1;\nconst b = 2;\n}\n}\n`;\n"},
      {"x = `\nctx.fillStyle = \"white\";\n`;",
       "x = `\nctx.fillStyle = \"white\";\n`;\n"},
      {"const a = 1;\nx = `\n`;", "const a = 1;\nx = `\n`;\n"},
  });
}

TEST(ColourTest, ShortensStyleLines) {
  const std::vector<Case> cases = {
      {"ctx.fillStyle = \"#ffffff\";", "ctx.fillStyle = \"#fff\";"},
      {"ctx.fillStyle\xC2\xA0= \"#ffffff\";", "ctx.fillStyle\xC2\xA0= \"#fff\";"},
      {"ctx.fillStyle = \"#000000\";", "ctx.fillStyle = \"#000\";"},
      {"ctx.strokeStyle = \"#aabbcc\";", "ctx.strokeStyle = \"#abc\";"},
      {"ctx.fillStyle = \"#ff0000\";", "ctx.fillStyle = \"red\";"},
      {"ctx.fillStyle = \"#FF0000\";", "ctx.fillStyle = \"#F00\";"},
      {"ctx.fillStyle = \"#abcdef\";", "ctx.fillStyle = \"#abcdef\";"},
      {"ctx.fillStyle = \"#ff00ff0\";", "ctx.fillStyle = \"#ff00ff0\";"},
      {"ctx.fillStyle = \"white\";", "ctx.fillStyle = \"#fff\";"},
      {"ctx.fillStyle = \"black\";", "ctx.fillStyle = \"#000\";"},
      {"ctx.fillStyle = \"#f00\";", "ctx.fillStyle = \"red\";"},
      {"ctx.fillStyle = \"\";", "ctx.fillStyle = \"\";"},
      {"ctx.fillStyle = 'white';", "ctx.fillStyle = 'white';"},
      {"ctx.fillStyle = dark ? 'white' : \"black\";",
       "ctx.fillStyle = dark ? '#fff' : \"#000\";"},
      {"ctx.fillStyle = dark ? \"#000000\" : \"white\";",
       "ctx.fillStyle = dark ? \"#000000\" : \"#fff\";"},
      {"ctx.fillStyle = a ? \"#aabbcc\" : \"#aabbcc\";",
       "ctx.fillStyle = a ? \"#aabbcc\" : \"#aabbcc\";"},
      {"ctx.lineWidth = \"white\";", "ctx.lineWidth = \"white\";"},
      {"c.fillStyle = \"white\";", "c.fillStyle = \"white\";"},
      // Only whole quoted words change.
      {"ctx.fillStyle = \"whitesmoke\";", "ctx.fillStyle = \"whitesmoke\";"},
      {"ctx.fillStyle = \"blackout\";", "ctx.fillStyle = \"blackout\";"},
      {"ctx.fillStyle = theme.white + \"\";", "ctx.fillStyle = theme.white + \"\";"},
      {"ctx.fillStyle = \"white\" || 'black';", "ctx.fillStyle = \"#fff\" || '#000';"},
      {"ctx.fillStyle = (dark ? `white` : \"black\");", "ctx.fillStyle = (dark ? `#fff` : \"#000\");"},
      {"ctx.fillStyle = a ?? \"white\", b();", "ctx.fillStyle = a ?? \"#fff\", b();"},
      {"ctx.fillStyle = a || 'white' && \"\";", "ctx.fillStyle = a || '#fff' && \"\";"},
      {"ctx.fillStyle=\"#ffffff\"", "ctx.fillStyle=\"#fff\""},
      // Only the style's own value: not a colour passed to a function, used
      // in an array or object, joined to other text, drawn, or set on
      // another name; the code would change what it does.
      {"ctx.fillStyle = hexToRgba(\"#ff0000\", 0.5);", "ctx.fillStyle = hexToRgba(\"#ff0000\", 0.5);"},
      {"ctx.strokeStyle = shade(dark ? \"white\" : \"black\");",
       "ctx.strokeStyle = shade(dark ? \"white\" : \"black\");"},
      {"ctx.fillStyle = \"#333\"; ctx.fillText(\"black\", 10, 10);",
       "ctx.fillStyle = \"#333\"; ctx.fillText(\"black\", 10, 10);"},
      {"ctx.fillStyle = \"white\", label = \"black\";", "ctx.fillStyle = \"#fff\", label = \"black\";"},
      {"ctx.fillStyle = \"#ffffff\"; x = '#ffffff';", "ctx.fillStyle = \"#fff\"; x = '#ffffff';"},
      {"ctx.fillStyle = [\"white\", \"black\"][i];", "ctx.fillStyle = [\"white\", \"black\"][i];"},
      {"ctx.fillStyle = ({\"white\": \"#eee\"})[c];", "ctx.fillStyle = ({\"white\": \"#eee\"})[c];"},
      {"ctx.fillStyle = `white` + \"\";", "ctx.fillStyle = `white` + \"\";"},
      {"ctx.fillStyle = \"#f00\" + \"white\";", "ctx.fillStyle = \"#f00\" + \"white\";"},
      {"ctx.fillStyle = \"white\" in t ? a : b;", "ctx.fillStyle = \"white\" in t ? a : b;"},
      {"ctx.fillStyle = \"white\".length ? a : b;", "ctx.fillStyle = \"white\".length ? a : b;"},
      {"ctx.fillStyleX = \"#ffffff\";", "ctx.fillStyleX = \"#ffffff\";"},
      {"ctx.fillStyle.x = \"white\";", "ctx.fillStyle.x = \"white\";"},
      {"ctx.fillStyle[k] = \"white\";", "ctx.fillStyle[k] = \"white\";"},
      {"ctx.fillStyle += \"white\";", "ctx.fillStyle += \"white\";"},
      {"ctx.fillStyle = \"a\\\"white\\\"\" || \"white\";",
       "ctx.fillStyle = \"a\\\"white\\\"\" || \"#fff\";"},
      // A word compared with or looked up as a key names no colour: the
      // code would change what it does.
      {"ctx.fillStyle = mode === \"white\" ? \"#000\" : \"white\";",
       "ctx.fillStyle = mode === \"white\" ? \"#000\" : \"#fff\";"},
      {"ctx.fillStyle = 'black' != mode ? \"black\" : x;",
       "ctx.fillStyle = 'black' != mode ? \"#000\" : x;"},
      {"ctx.fillStyle = m==\"white\"||m!==`black` ? \"\" : \"black\";",
       "ctx.fillStyle = m==\"white\"||m!==`black` ? \"\" : \"#000\";"},
      {"ctx.strokeStyle = theme[ \"white\" ] || \"black\";",
       "ctx.strokeStyle = theme[ \"white\" ] || \"#000\";"},
      // A parenthesis hands on its value only when nothing more of an
      // expression follows it, and only where a value is handed on.
      {"ctx.fillStyle = (c2 || \"#ff0000\") + alpha;", "ctx.fillStyle = (c2 || \"#ff0000\") + alpha;"},
      {"ctx.fillStyle = (\"white\" || c).trim();", "ctx.fillStyle = (\"white\" || c).trim();"},
      {"ctx.fillStyle = x + (\"white\");", "ctx.fillStyle = x + (\"white\");"},
      {"ctx.fillStyle = (a ? \"white\" : \"black\") || c;",
       "ctx.fillStyle = (a ? \"#fff\" : \"#000\") || c;"},
      {"ctx.fillStyle = ((\"white\"));", "ctx.fillStyle = ((\"#fff\"));"},
      {"ctx.fillStyle = (\"white\"", "ctx.fillStyle = (\"white\""},
      // A colour also assigned to another name keeps its spelling there.
      {"ctx.fillStyle = color = \"white\";", "ctx.fillStyle = color = \"white\";"},
      {"ctx.fillStyle = (color = \"#ffffff\");", "ctx.fillStyle = (color = \"#ffffff\");"},
      {"ctx.fillStyle = a ? \"white\" : b = \"black\";", "ctx.fillStyle = a ? \"#fff\" : b = \"black\";"},
      {"ctx.fillStyle = x => \"white\";", "ctx.fillStyle = x => \"white\";"},
      {"ctx.fillStyle = a === b ? \"white\" : c;", "ctx.fillStyle = a === b ? \"#fff\" : c;"},
      // Pairs of bytes outside ASCII are left alone.
      {"ctx.fillStyle = \"#\xC3\xC3\xA9\xA9xx\";", "ctx.fillStyle = \"#\xC3\xC3\xA9\xA9xx\";"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, shortenColour(c.source)) << c.source;
}

// Each match used to move the rest of the line: quadratic on long lines.
TEST(ColourTest, LongLinesWithManyMatches) {
  const std::size_t count = 1000000;
  std::string words = "ctx.fillStyle = ", shortWords = words;
  std::string hex = words, shortHex = words;
  for (std::size_t i = 0; i < count; ++i) {
    words += "a ? \"white\" : ";
    shortWords += "a ? \"#fff\" : ";
    hex += "a ? '#ffffff' : ";
    shortHex += "a ? '#fff' : ";
  }
  words += "\"\";";
  shortWords += "\"\";";
  hex += "\"#ffffff\";";
  shortHex += "\"#fff\";";
  EXPECT_TRUE(shortWords == shortenColour(words));
  EXPECT_TRUE(shortHex == shortenColour(hex));
}

// A style line without its ";" may go on with the next line: its colour
// changes only once the next text shows that the value ended.
TEST(ColourTest, ShortensOnlyAValueThatEnds) {
  expectAll({
      {"ctx.fillStyle = \"#ff0000\"\n  + alpha", "ctx.fillStyle = \"#ff0000\"\n+ alpha\n"},
      {"ctx.fillStyle = \"#ffffff\"\n  .replace(\"ff\", \"ee\")",
       "ctx.fillStyle = \"#ffffff\"\n.replace(\"ff\", \"ee\")\n"},
      {"ctx.fillStyle = \"white\"\n// c\n\n/* d */\n(x)", "ctx.fillStyle = \"white\"\n(x)\n"},
      {"ctx.fillStyle = \"white\"\nctx.fill()", "ctx.fillStyle = \"#fff\"\nctx.fill()\n"},
      {"ctx.fillStyle = \"white\"", "ctx.fillStyle = \"#fff\"\n"},
      {"if (a) {\nctx.fillStyle = \"white\"\n}\n}", "if (a) {\nctx.fillStyle = \"#fff\"\n}}\n"},
      {"ctx.fillStyle = \"white\"\nif (a && b) c()", "ctx.fillStyle = \"#fff\"\nif (a&&b) c()\n"},
      {"ctx.fillStyle = \"white\"\nconst a = 1\nconst b = 2",
       "ctx.fillStyle = \"#fff\"\nconst a = 1,b = 2;\n"},
      {"ctx.fillStyle = \"white\"\nx = `\n`", "ctx.fillStyle = \"#fff\"\nx = `\n`\n"},
      {"const a = 1;\nctx.fillStyle = \"white\"\n[a].map(f)",
       "const a = 1;\nctx.fillStyle = \"white\"\n[a].map(f)\n"},
      // Inside an expression the line before left open, the value is
      // handed on to it as well.
      {"f(\nctx.fillStyle = \"white\"\n)", "f(\nctx.fillStyle = \"white\"\n)\n"},
      {"a = b ?\nctx.fillStyle = \"white\" : c;", "a = b ?\nctx.fillStyle = \"white\" : c;\n"},
      {"var c = q ? 1 :\n  ctx.fillStyle = \"white\"", "var c = q ? 1 :\nctx.fillStyle = \"white\"\n"},
      {"var o = {\n  k:\n    ctx.fillStyle = \"white\",\n};", "var o = {\nk:\nctx.fillStyle = \"white\",\n};\n"},
      {"var s = `${\nctx.fillStyle = \"white\"\n}`", "var s = `${\nctx.fillStyle = \"white\"\n}`\n"},
      // A case label's ":" leaves nothing open.
      {"switch (t) {\ncase \"dark\":\nctx.fillStyle = \"black\";\n}",
       "switch (t) {\ncase \"dark\":\nctx.fillStyle = \"#000\";\n}\n"},
      {"switch (t) {\ndefault:\nctx.fillStyle = \"black\";\n}",
       "switch (t) {\ndefault:\nctx.fillStyle = \"#000\";\n}\n"},
  });
}

TEST(ColourTest, AppliesToCodeLinesAfterTheCut) {
  expectAll({
      {"ctx.fillStyle = \"white\"; // c", "ctx.fillStyle = \"#fff\";\n"},
      {"  ctx.strokeStyle = \"#ffffff\";", "ctx.strokeStyle = \"#fff\";\n"},
  });
}

// The result and report of a pass fed `source` in pieces of random size,
// keeping what minifyChunk leaves unused, as the tool does with its read
// buffer, and taking the finished output as it comes.
struct Pieces {
  std::string result;
  std::string report;
};

// The pass over a source handed over in random parts, its finished output
// taken whole or only its first lines, dropped or traded for a spare buffer
// as a writer behind the pass trades them.
Pieces passInPieces(std::string_view source, std::mt19937& rng) {
  MinifyState state;
  Pieces pieces;
  std::string buffer;
  OutputBytes spare;
  const auto takeFinished = [&] {
    const std::string_view done = finishedOutput(state);
    if (!done.empty() && done.back() != '\n') pieces.result += "!";
    const std::size_t take =
        rng() % 2 == 0 ? done.size() : done.substr(0, done.size() / 2).rfind('\n') + 1;
    pieces.result.append(done.substr(0, take));
    if (rng() % 2 == 0) {
      dropOutput(state, take);
    } else {
      handOverOutput(state, take, spare);
      if (view(spare) != pieces.result.substr(pieces.result.size() - take)) pieces.result += "!";
    }
  };
  while (!source.empty()) {
    const std::size_t take = std::min<std::size_t>(source.size(), rng() % 300);
    buffer.append(source.substr(0, take));
    source.remove_prefix(take);
    buffer.erase(0, minifyChunk(state, buffer, false));
    takeFinished();
  }
  minifyChunk(state, buffer, true);
  finishRuns(state);
  pieces.result.append(view(state.outputLines));
  pieces.report = healthReport(state.health);
  return pieces;
}

TEST(MinifyChunkTest, AgreesWithTheLineByLinePassOnRandomSources) {
  std::mt19937 rng(20261215);
  for (int round = 0; round < 300; ++round) {
    const std::string source = randomSource(rng, 1 + rng() % 60);
    const std::string want = linePass(source);
    EXPECT_EQ(want, minifyLines(source)) << source;
    EXPECT_EQ(want, baselinePass(source)) << source;
    const Pieces pieces = passInPieces(source, rng);
    EXPECT_EQ(want, pieces.result) << source;
    // The lines the pass noted give the same report as a walk of the result.
    EXPECT_EQ(runHealthCheck(want), pieces.report) << source;
    if (::testing::Test::HasFailure()) return;
  }
}

// What the rules read of the line written last (a "case" label, a
// directive) is the same whether or not that line has been taken from the
// output already.
TEST(MinifyChunkTest, TakenOutputLeavesTheLastLineToTheRules) {
  // Each part is handed over and its finished output taken before the next.
  const std::vector<std::vector<std::string>> sources = {
      {"switch (t) {\ncase \"dark\":\n", "ctx.fillStyle = \"black\";\n}\n"},
      {"var o = {\nk:\n", "ctx.fillStyle = \"white\",\n};\n"},
      {"f();\n", "console.log(1);\n'a'.split('');\n"},
      {"\"use foo\";\n", "console.log(1);\n\"use strict\";\n"},
      {"function f() { 'use foo';\n", "console.log(1);\n'use strict';\n}\n"},
      {"f(); 'a';\n", "console.log(1);\nx = 1;\n"},
      // A blank line inside a string is the last line once taken.
      {";\n", "x = '\\\n\n", "console.log()\n'a'\n"},
  };
  for (const std::vector<std::string>& parts : sources) {
    std::string whole;
    for (const std::string& part : parts) whole += part;
    for (bool trade : {false, true}) {
      MinifyState state;
      OutputBytes spare;
      std::string result;
      for (std::size_t i = 0; i < parts.size(); ++i) {
        minifyChunk(state, parts[i], i + 1 == parts.size());
        if (i + 1 == parts.size()) break;
        result.append(finishedOutput(state));
        if (trade) {
          handOverOutput(state, finishedOutput(state).size(), spare);
        } else {
          dropOutput(state, finishedOutput(state).size());
        }
      }
      finishRuns(state);
      result.append(view(state.outputLines));
      EXPECT_EQ(minifyLines(whole), result) << whole;
    }
  }
}

// Trading the output for a spare buffer keeps the bytes left and gives the
// state room for them, but not the room of a very long line that went out
// before them: two buffers of that size would be held.
TEST(MinifyChunkTest, TradedOutputKeepsWhatIsLeftInUsualRoom) {
  MinifyState state;
  const std::string line = "x = '" + std::string(std::size_t{8} << 20, 'q') + "';\n";
  minifyChunk(state, line + "const a = 1\n", false);
  ASSERT_GT(state.outputLines.capacity, line.size());
  const std::size_t count = finishedOutput(state).size();
  ASSERT_EQ(line.size(), count);
  OutputBytes spare;
  handOverOutput(state, count, spare);
  EXPECT_TRUE(view(spare) == line);
  EXPECT_EQ("const a = 1", view(state.outputLines));
  EXPECT_LT(state.outputLines.capacity, std::size_t{2} << 20);
  minifyChunk(state, "const b = 2\n", true);
  finishRuns(state);
  EXPECT_EQ("const a = 1,b = 2;\n", view(state.outputLines));
}

// A result written behind the pass trades two buffers back and forth, the
// bytes not yet finished moving along: once the buffers have grown to the
// usual part, trading allocates nothing new.
TEST(MinifyChunkTest, TradedOutputSettlesInTwoBuffers) {
  MinifyState state;
  OutputBytes spare;
  std::string part;
  for (int i = 0; i < 4000; ++i) {
    const std::string n = std::to_string(i);
    part.append("v").append(n).append(" = f(").append(n).append(");\n");
  }
  std::set<const char*> buffers;
  for (int round = 0; round < 40; ++round) {
    // The declaration at the end stays in the buffer, as the start of a
    // run the next part may add to.
    minifyChunk(state, part + "let a = 1\n", false);
    handOverOutput(state, finishedOutput(state).size(), spare);
    if (round >= 4) {
      buffers.insert(state.outputLines.data.get());
      buffers.insert(spare.data.get());
    }
  }
  EXPECT_EQ(2U, buffers.size());
}

// The identifier that begins at `at`, or empty when none begins there.
std::string_view identifierAt(std::string_view text, std::size_t at) {
  const auto isName = [](char c) {
    return isIdentifierByte(static_cast<unsigned char>(c));
  };
  if (at >= text.size() || !isName(text[at]) || (text[at] >= '0' && text[at] <= '9') ||
      (at > 0 && isName(text[at - 1])))
    return {};
  std::size_t end = at;
  while (end < text.size() && isName(text[end])) ++end;
  return text.substr(at, end - at);
}

// Every name in the result, and every "&&" (squeezed or not), maps through
// the piece it lies in to the same text in the source: what a source map
// made from the pieces needs. The source is fed in pieces, and the result
// taken as it comes.
TEST(MinifyChunkTest, PiecesMapEveryNameBackToTheSource) {
  const std::vector<std::string> sources = {
      "\"use strict\";\nconst a = 1;\nconst   b = f(a); // c\nlet c\n.d();\n"
      "if (a && b) {\n  console.log(a);\n  x = `t ${a}\n  more ${b}`;\n}\n}\n"
      "ctx.fillStyle = \"#ffffff\"; y = white;\nfunction g(h) { return /re/.test(h); }\n"
      "a(); // note\rb(); /* open\n still */ c(); console.log(d)\n.e();\n",
  };
  std::mt19937 rng(5);
  std::vector<std::string> all = sources;
  for (int round = 0; round < 200; ++round) all.push_back(randomSource(rng, 1 + rng() % 40));
  for (const std::string& source : all) {
    MinifyState state;
    std::vector<MappedPiece> pieces;
    state.pieces = &pieces;
    std::string result, buffer;
    std::string_view rest = source;
    while (!rest.empty()) {
      const std::size_t take = std::min<std::size_t>(rest.size(), 1 + rng() % 200);
      buffer.append(rest.substr(0, take));
      rest.remove_prefix(take);
      buffer.erase(0, minifyChunk(state, buffer, false));
      result.append(finishedOutput(state));
      dropOutput(state, finishedOutput(state).size());
    }
    minifyChunk(state, buffer, true);
    finishRuns(state);
    result.append(view(state.outputLines));
    ASSERT_EQ(minifyLines(source), result) << source;
    for (std::size_t i = 1; i < pieces.size(); ++i)
      ASSERT_LE(pieces[i - 1].output, pieces[i].output) << source;
    std::size_t piece = 0;
    for (std::size_t at = 0; at < result.size(); ++at) {
      while (piece + 1 < pieces.size() && pieces[piece + 1].output <= at) ++piece;
      std::string_view name = identifierAt(result, at);
      if (result.compare(at, 2, "&&") == 0 && (at == 0 || result[at - 1] != '&'))
        name = std::string_view(result).substr(at, 2);
      if (name.empty()) continue;
      // A line whose colour was shortened maps at its start only.
      const std::size_t lineStart = result.rfind('\n', at) + 1;
      if (startsWith(std::string_view(result).substr(lineStart), "ctx.") && lineStart != at)
        continue;
      ASSERT_FALSE(pieces.empty()) << source;
      ASSERT_LE(pieces[piece].output, at) << source;
      const std::size_t from = static_cast<std::size_t>(pieces[piece].source + (at - pieces[piece].output));
      ASSERT_EQ(name, std::string_view(source).substr(from, name.size()))
          << "at " << at << " in\n" << result << "\nfrom\n" << source;
    }
  }
}

// The pass notes function lines as it writes them, on its fast path or
// not (after a declaration without ";" none is fast): the same duplicates
// as a walk of the result.
TEST(MinifyChunkTest, NotedReportMatchesTheResult) {
  const std::string source =
      "\"use strict\";\nfunction s() {\nconst a = 1\nfunction f(x)\nconst b = 1\n"
      "function g(x)\nx()\nfunction g(x)\n}\nfunction s() {}\n"
      "function a() {\nfunction h() {}\n}\nfunction b() {\nfunction \nfunction h() {}\n}\n";
  MinifyState state;
  minifyChunk(state, source, true);
  finishRuns(state);
  const std::string report = healthReport(state.health);
  EXPECT_EQ(runHealthCheck(view(state.outputLines)), report);
  EXPECT_NE(std::string::npos, report.find("\tg\n\ts\n")) << report;
}

// Each finding names the source line it stands on, whatever the pass
// dropped or merged before it and however the source was cut into chunks.
TEST(MinifyChunkTest, FindingsGiveTheirSourceLines) {
  const std::string source =
      "var a;\n\n/* x\n*/\nfunction f() {}\nconst s = `\n\n`;\n"
      "console.log(1);\n   function f() {}\nlet b = 1;\nvar c;\n";
  for (std::size_t cut = 0; cut <= source.size(); ++cut) {
    MinifyState state;
    state.countLines = true;
    const std::size_t used = minifyChunk(state, std::string_view(source).substr(0, cut), false);
    minifyChunk(state, std::string_view(source).substr(used), true);
    finishRuns(state);
    const std::vector<Finding> found = healthFindings(state.health);
    ASSERT_EQ(3u, found.size()) << cut;
    EXPECT_EQ(Finding::Kind::MissingStrict, found[0].kind);
    EXPECT_EQ(Finding::Kind::Var, found[1].kind);
    EXPECT_EQ(1u, found[1].line) << cut;
    EXPECT_EQ(Finding::Kind::DuplicateFunction, found[2].kind);
    EXPECT_EQ("f", found[2].name);
    EXPECT_EQ(10u, found[2].line) << cut;
  }
}

// Short lines are copied without a test for room, past the capacity into
// spare room: a result made of nothing else, from an empty result on, must
// grow in time (the sanitizer build would catch a write past the room).
TEST(MinifyChunkTest, ShortLinesGrowTheResultInTime) {
  // With their LFs: 2 bytes, one 32-byte move, and two.
  for (const std::string& line :
       {std::string("a"), std::string(31, 'x'), std::string(63, 'y')}) {
    std::string source;
    for (int i = 0; i < 20000; ++i) source += line + "\n";
    EXPECT_EQ(source, minifyLines(source)) << line;
    EXPECT_EQ(source, baselinePass(source)) << line;
  }
}

// Lines whose indentation, strings, escapes or comment marks straddle the
// 64-byte blocks the chunked pass works in: each source is tried after a
// first line of every length from 0 to 127, so that every byte of it falls
// at every place in a block.
TEST(MinifyChunkTest, AgreesWithTheLineByLinePassAtEveryAlignment) {
  const std::string indent(70, ' ');
  const std::string longText(80, 'x');
  const std::vector<std::string> sources = {
      indent + "a();\n" + indent + "\t}\n" + indent + "\n",
      "x = \"" + longText + "\";\n" + "y = '" + longText + "' + \"q\";\n",
      "s = \"a\\\"b\" + '\\'' + `t` + \"" + longText + "\\\\\";\n",
      "a = b / c; d = \"//\" + '/*';\n" + longText + " // note\n",
      "if (x === \"a && b\" && y) {\nif (f(\"" + longText + "\") && g) {\n",
      "t = \"" + longText + "\\\n" + "more\";\n" + "u = `" + longText + "\n" + "`;\n",
      "c = '" + longText + "\\\\' + 1;\n" + "d = '" + longText + "\\\n",
      "\r" + longText + "*/a = \"b\";\n" + "\xC2\xA0q = 'r' \xC2\xA0\n",
      longText + "/* c */ z = 'w';\n" + "k = \"" + longText + "\\\\\\\"\";\n",
      "}\n}\nif (a && b) {\n}\nif (a & b) {\nif (c) {\n" + longText +
          " &&\nif (" + longText + " && d) {\nin;\n",
      // Taken as two strings, the comment would seem to lie in the second.
      "q = \"\\\"\" // \"\n" + longText + " = '\\'' // '\n",
  };
  for (const std::string& source : sources) {
    for (std::size_t shift = 0; shift < 2 * kBlockSize; ++shift) {
      const std::string shifted = std::string(shift, 'p') + "\n" + source;
      const std::string want = linePass(shifted);
      EXPECT_EQ(want, minifyLines(shifted)) << shifted;
      EXPECT_EQ(want, baselinePass(shifted)) << shifted;
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
