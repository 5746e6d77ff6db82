#!/usr/bin/env node
// The corpus check is only worth its time if it tells brevex's intended
// changes from real damage; these pairs pin that down before it runs.

import { compareFile } from './compare.mjs';

const accepted = [
  ['comments, blank lines and indentation',
    '// head\nfunction f() {\n\n  /* x */ return 1; // one\n}\n', 'function f() {\nreturn 1;\n}\n'],
  ['a console.log statement', 'a();\n  console.log("x", [1, 2]);\nb();\n', 'a();\nb();\n'],
  ['a console.log statement without its semicolon', 'a()\nconsole.log(x)\nb()\n', 'a()\nb()\n'],
  ['two console.log statements, one kept across lines',
    'console.log(1 +\n 2);\nconsole.log(3);\nconsole.log(4 +\n 5);\n', 'console.log(1 +\n2);\nconsole.log(4 +\n5);\n'],
  ['two console.log statements dropped before one kept across lines',
    "console.log('a');\nconsole.log('b');\nconsole.log('c'\n+ 'd');\n", "console.log('c'\n+ 'd');\n"],
  ['merged const declarations', 'const a = 1;\nconst b = [2];\n', 'const a = 1,b = [2];\n'],
  ['merged let declarations without semicolons', 'let a = 1\nlet b\n', 'let a = 1,b;\n'],
  ['declarations merged across a dropped console.log',
    'const a = 1;\nconsole.log(a);\nconst b = 2;\n', 'const a = 1,b = 2;\n'],
  ['a declaration closed', 'let x = 3\nf()\n', 'let x = 3;\nf()\n'],
  ['a declaration closed before a kept console.log', 'let x = 3\nconsole.log(x)\nf()\n', 'let x = 3;\nconsole.log(x)\nf()\n'],
  ['a declaration closed before a dropped console.log', 'let x = 3\nconsole.log(x)\nf()\n', 'let x = 3;\nf()\n'],
  ['runs of closing braces', 'if (a) {\n  if (b) {\n    c();\n  }\n}\n', 'if (a) {\nif (b) {\nc();\n}}\n'],
  ['a shorter colour', 'ctx.fillStyle = "#ffffff";\nctx.strokeStyle = \'black\';\n',
    'ctx.fillStyle = "#fff";\nctx.strokeStyle = \'#000\';\n'],
  ['shorter colours as branches', 'ctx.fillStyle = a ? "white" : (b || "#000000");\n',
    'ctx.fillStyle = a ? "#fff" : (b || "#000");\n'],
  ['a shorter colour that a sequence throws away', 'ctx.fillStyle = ("white", x);\n',
    'ctx.fillStyle = ("#fff", x);\n'],
  ['CRLF in a template', 'x = `a\r\nb`;\r\n', 'x = `a\nb`;\n'],
  ['CRLF after a backslash in a string', 'x = "a\\\r\nb";\r\n', 'x = "a\\\nb";\n'],
  ['a dropped console.log.apply', 'console.log.apply(console, a);\nb();\n', 'b();\n'],
];

const rejected = [
  ['a changed string', 'x = "a  b";\n', 'x = "a b";\n'],
  ['a trimmed string continuation', 'x = "a\\\r\n  b";\n', 'x = "a\\\nb";\n'],
  ['a trimmed template line', 'x = `a\n  b`;\n', 'x = `a\nb`;\n'],
  ['a dropped blank template line', 'x = `a\n\nb`;\n', 'x = `a\nb`;\n'],
  ['a changed regex', 'x = /a"b/;\n', 'x = /a"/;\n'],
  ['a dropped statement', 'a();\nb();\n', 'a();\n'],
  ['a dropped console.log that was an if body', 'if (x)\n  console.log(1);\ny();\n', 'if (x)\ny();\n'],
  ['a dropped console.log that was an arrow body', 'f = () =>\n  console.log(1);\ng();\n', 'f = () =>\ng();\n'],
  ['a dropped console.log whose result is called', 'console.log(1)\n(a || b).c()\n', '(a || b).c()\n'],
  ['const merged into let', 'let a = 1;\nconst b = 2;\n', 'let a = 1,b = 2;\n'],
  ['a colour of another value', 'ctx.fillStyle = "#ff0000";\n', 'ctx.fillStyle = "#f00f";\n'],
  ['a colour changed off a canvas line', 'x = "#ffffff";\n', 'x = "#fff";\n'],
  ['a colour joined to more text', 'ctx.fillStyle = "#ffffff"\n  + a;\n', 'ctx.fillStyle = "#fff"\n+ a;\n'],
  ['a colour also assigned to another name', 'ctx.fillStyle = c = "white";\n', 'ctx.fillStyle = c = "#fff";\n'],
  ['a colour passed to a function', 'ctx.fillStyle = f("#ffffff");\n', 'ctx.fillStyle = f("#fff");\n'],
  ['a string that became a directive', 'console.log(1)\n"use strict"\nx = 1\n', '"use strict"\nx = 1\n'],
  ['a line break that ended a statement', 'a = b\n++c\n', 'a = b++\nc\n'],
  ['a semicolon where the original continued', 'let a = b\n(c)\n', 'let a = b;\n(c)\n'],
  ['an output that no longer parses', 'x = 1;\n', 'x = 1 +;\n'],
  ['a kept console.log whose template changed, after a dropped one',
    'console.log(a);\nconsole.log(`x\n  y`);\n', 'console.log(`x\ny`);\n'],
];

let passed = 0;
let failed = 0;
for (const [what, orig, out] of accepted) {
  const r = compareFile(orig, out, 'script');
  if (r) {
    failed++;
    console.log(`FAIL accepts ${what}: ${r.message}`);
  } else {
    passed++;
  }
}
for (const [what, orig, out] of rejected) {
  if (compareFile(orig, out, 'script')) {
    passed++;
  } else {
    failed++;
    console.log(`FAIL rejects ${what}`);
  }
}
console.log(failed ? `checker self-test: ${failed} of ${passed + failed} cases wrong` : "checker self-test: ok");
process.exitCode = failed ? 1 : 0;
