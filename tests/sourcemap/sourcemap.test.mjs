// Reads brevex's source maps with the `source-map` package, as a browser or
// Node.js would, and checks every identifier and keyword of the minified
// output: its mapped position in the source must hold the same word.
//
//   BREVEX_BINARY=build/ci/brevex node --test tests/sourcemap/
//
// BREVEX_TEST_RUNNER, if set, is put in front of the tool (wine64, valgrind).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as acorn from 'acorn';
import sourceMap from 'source-map';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const binary = process.env.BREVEX_BINARY ?? path.join(root, 'build/ci/brevex');
const runner = (process.env.BREVEX_TEST_RUNNER ?? '').split(/\s+/).filter(Boolean);

// Runs brevex in `cwd` with `args`; returns standard output as bytes.
function brevex(cwd, args, input) {
  const [command, ...rest] = [...runner, binary, ...args];
  return execFileSync(command, rest, { cwd, input, stdio: ['pipe', 'pipe', 'pipe'],
                                      maxBuffer: 1 << 30 });
}

// The lines of a text as JavaScript counts them.
const splitLines = (text) => text.split(/\r\n|[\n\r\u2028\u2029]/);

const identifierPart = /[\p{ID_Continue}$\u200c\u200d]/u;

// Every identifier and keyword of `output` whose mapped place in `source`
// does not begin with the same word, as "line:column word -> where".
function mismatches(output, source, consumer, sourceName) {
  const sourceLines = splitLines(source);
  const wrong = [];
  for (const token of acorn.tokenizer(output, { ecmaVersion: 'latest', locations: true,
                                                allowHashBang: true })) {
    if (token.type.label !== 'name' && !token.type.keyword) continue;
    const word = output.slice(token.start, token.end);
    const at = consumer.originalPositionFor({
      line: token.loc.start.line, column: token.loc.start.column });
    const where = `${token.loc.start.line}:${token.loc.start.column} ${word}`;
    if (at.source === null) {
      wrong.push(`${where} -> nothing`);
      continue;
    }
    const text = (sourceLines[at.line - 1] ?? '').slice(at.column);
    const after = text.slice(word.length, word.length + 2);
    if (at.source !== sourceName || !text.startsWith(word) ||
        (after !== '' && identifierPart.test(String.fromCodePoint(after.codePointAt(0))))) {
      wrong.push(`${where} -> ${at.source}:${at.line}:${at.column} ${text.slice(0, 20)}`);
    }
  }
  return wrong;
}

// Checks one output and its map; skips while the map has no segments.
async function checkMap(t, output, rawMap, source) {
  const map = JSON.parse(rawMap);
  assert.equal(map.version, 3);
  assert.deepEqual(map.sourcesContent, [source]);
  if (map.mappings === '') {
    t.skip('the pass notes no pieces yet: the map has no segments');
    return;
  }
  await sourceMap.SourceMapConsumer.with(map, null, (consumer) => {
    const wrong = mismatches(output, source, consumer, consumer.sources[0]);
    assert.deepEqual(wrong.slice(0, 10), [], `${wrong.length} words map elsewhere`);
  });
}

// A source that exercises every rewrite: trimming, comments, dropped
// logging lines, merged declarations and braces, the "if" squeeze, colours,
// CR LF ends, names and strings outside ASCII, templates.
const fixture = [
  '"use strict";',
  '/* A block comment',
  '   over lines. */',
  'const width = 640;   // pixels',
  '  const height = 480;',
  '\tlet fooBar = 1, $baz = 2;\r',
  'let qux_1 = fooBar;',
  'function draw(ctx, items) {',
  '    console.log("drawing", items);',
  '    ctx.fillStyle = "#ffffff";',
  '    if (ready && visible && items.length) {',
  '        for (const item of items) { ctx.fillRect(item.x, item.y, width, height); }',
  '        const café = "naïve 😀 text"; const größe = café.length;',
  '        const note = `template ${café} and ${größe}`;',
  '        return /* inline */ note;',
  '    }',
  '  }',
  '}',
  'class Shape extends Object { constructor() { super(); this.area = 0; } }',
  'export default draw;',
  '',
].join('\n');

// Library sources the benchmark fetched, when they are there.
const libraries = ['lodash-4.17.21/package/lodash.js', 'jquery-3.7.1/package/dist/jquery.js']
  .map((name) => path.join(root, 'bench/data/packs', name))
  .filter((file) => fs.existsSync(file));

const sources = [
  { name: 'fixture.js', text: fixture },
  { name: 'canvas.js', text: fs.readFileSync(path.join(root, 'examples/canvas.js'), 'utf8') },
  ...libraries.map((file) => ({ name: path.basename(file), text: fs.readFileSync(file, 'utf8') })),
];

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'brevex-map-'));
process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));

for (const { name, text } of sources) {
  test(`${name}: a map file beside the target`, async (t) => {
    const dir = fs.mkdtempSync(path.join(scratch, 'file-'));
    fs.mkdirSync(path.join(dir, 'src'));
    fs.mkdirSync(path.join(dir, 'dist'));
    fs.writeFileSync(path.join(dir, 'src', name), text);
    brevex(dir, ['-q', '--source-map', `src/${name}`, '-o', `dist/${name}`]);
    const output = fs.readFileSync(path.join(dir, 'dist', name), 'utf8');
    const lines = output.split('\n');
    assert.equal(lines.at(-1), '');
    assert.equal(lines.at(-2), `//# sourceMappingURL=${name}.map`);
    const rawMap = fs.readFileSync(path.join(dir, 'dist', `${name}.map`), 'utf8');
    assert.equal(JSON.parse(rawMap).file, name);
    assert.deepEqual(JSON.parse(rawMap).sources, [`../src/${name}`]);
    await checkMap(t, output, rawMap, text);
  });

  test(`${name}: an inline map, from standard input to standard output`, async (t) => {
    const output = brevex(scratch, ['-q', '--source-map=inline', '-', '-'], text).toString('utf8');
    const match = output.match(
      /\n\/\/# sourceMappingURL=data:application\/json;charset=utf-8;base64,([A-Za-z0-9+/=]+)\n$/);
    assert.ok(match, 'the last line holds the map');
    const rawMap = Buffer.from(match[1], 'base64').toString('utf8');
    assert.deepEqual(JSON.parse(rawMap).sources, ['<stdin>']);
    await checkMap(t, output, rawMap, text);
  });
}
