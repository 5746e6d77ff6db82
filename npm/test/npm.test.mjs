// The npm packages as a user gets them: packed by npm/pack.sh, installed
// from the tarballs into a scratch project with no registry, then run through
// npx and called through the JavaScript API, by require and by import.
//
//   node --test npm/test/npm.test.mjs
//
// BREVEX_NPM_DIST names a folder of tarballs already packed, to skip
// pack.sh; WINEPREFIX a Wine setup for the Windows binary (by default one
// kept in build/npm-wine, as the first start of Wine is slow).

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const version = /^project\(brevex VERSION ([0-9.]+)/m
  .exec(fs.readFileSync(path.join(root, 'CMakeLists.txt'), 'utf8'))[1];
const canvas = path.join(root, 'examples/canvas.js');
const canvasExpected = fs.readFileSync(path.join(root, 'tests/fixtures/canvas.expected.js'));
const processors = typeof os.availableParallelism === 'function'
  ? os.availableParallelism() : os.cpus().length;

const tarballs = {
  brevex: `brevex-${version}.tgz`,
  linux: `brevex-linux-x64-${version}.tgz`,
  windows: `brevex-win32-x64-${version}.tgz`,
};

let work;       // everything this run writes
let dist;       // the tarballs
let project;    // the scratch project with brevex and its Linux binary
let bare;       // a scratch project with brevex and no platform package

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { maxBuffer: 1 << 30, ...options });
  if (result.error) throw result.error;
  return result;
}

function runOk(command, args, options) {
  const result = run(command, args, options);
  assert.equal(result.status, 0,
    `${command} ${args.join(' ')} failed:\n${result.stdout}\n${result.stderr}`);
  return result;
}

// npm with a cache of its own, so that nothing can come from an earlier
// download and the user's cache is not touched.
function npm(cwd, args) {
  return runOk('npm', [...args, '--offline', '--no-audit', '--no-fund',
                       `--cache=${path.join(work, 'npm-cache')}`], { cwd });
}

function makeProject(name, packages, extra = []) {
  const dir = path.join(work, name);
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, 'package.json'),
                   JSON.stringify({ name, version: '1.0.0', private: true }));
  npm(dir, ['install', ...extra, ...packages.map((p) => path.join(dist, tarballs[p]))]);
  return dir;
}

const npx = (cwd, args, options = {}) =>
  run('npx', ['brevex', ...args], { cwd, env: { ...process.env, npm_config_offline: 'true' },
                                    ...options });

// Runs a script in the scratch project, as CommonJS (.cjs) or as an ES module
// (.mjs), and returns what it printed as JSON.
let scripts = 0;
function script(kind, body, env = {}) {
  const file = path.join(project, `script-${++scripts}.${kind}`);
  const load = kind === 'cjs'
    ? "const { minify, minifyFile } = require('brevex');"
    : "import { minify, minifyFile } from 'brevex';";
  fs.writeFileSync(file, `${load}\n(async () => {\n${body}\n})().then(
    (value) => process.stdout.write(JSON.stringify(value)),
    (err) => { console.error(err); process.exitCode = 1; });\n`);
  const result = runOk(process.execPath, [file], { cwd: project, env: { ...process.env, ...env } });
  return JSON.parse(result.stdout.toString('utf8'));
}

before(() => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'brevex-npm-'));
  dist = process.env.BREVEX_NPM_DIST ? path.resolve(process.env.BREVEX_NPM_DIST)
    : path.join(work, 'dist');
  if (!process.env.BREVEX_NPM_DIST) {
    runOk(path.join(root, 'npm/pack.sh'), [dist], { stdio: ['ignore', 'ignore', 'inherit'] });
  }
  project = makeProject('project', ['brevex', 'linux']);
  bare = makeProject('bare', ['brevex'], ['--omit=optional']);
});

after(() => {
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

function manifest(tarball) {
  const result = runOk('tar', ['-xzOf', path.join(dist, tarball), 'package/package.json']);
  return JSON.parse(result.stdout.toString('utf8'));
}

describe('the tarballs', () => {
  it('carry the version of the CMake project, also in the dependencies on the binaries', () => {
    const main = manifest(tarballs.brevex);
    assert.equal(main.version, version);
    assert.deepEqual(main.optionalDependencies,
                     { '@brevex/linux-x64': version, '@brevex/win32-x64': version });
    assert.equal(manifest(tarballs.linux).version, version);
  });

  it('install only the binary of this platform', () => {
    const scope = path.join(project, 'node_modules/@brevex');
    assert.deepEqual(fs.readdirSync(scope), ['linux-x64']);
    const binary = path.join(scope, 'linux-x64/bin/brevex');
    assert.ok(fs.statSync(binary).mode & 0o111, 'the binary is executable');
  });
});

describe('npx brevex', () => {
  const cases = [
    { name: 'a file into a file', args: (out) => [canvas, out], fromFile: true },
    { name: 'a file with -o', args: (out) => ['-q', canvas, '-o', out], fromFile: true },
    { name: 'standard input to standard output', args: () => ['-q', '-', '-'], input: canvas },
  ];
  for (const c of cases) {
    it(`minifies the bundled example: ${c.name}`, () => {
      const out = path.join(work, `canvas-${cases.indexOf(c)}.js`);
      const result = npx(project, c.args(out),
                         { input: c.input ? fs.readFileSync(c.input) : undefined });
      assert.equal(result.status, 0, result.stderr.toString());
      const written = c.fromFile ? fs.readFileSync(out) : result.stdout;
      assert.deepEqual(written, canvasExpected);
    });
  }

  it('prints its version', () => {
    const result = npx(project, ['--version']);
    assert.equal(result.status, 0);
    assert.equal(result.stdout.toString(), `brevex ${version}\n`);
  });

  const failures = [
    { name: 'a missing source', args: ['no-such-file.js', 'out.js'], status: 1,
      stderr: /cannot open 'no-such-file\.js'/ },
    { name: 'an unknown option', args: ['--no-such-option'], status: 2,
      stderr: /unknown option '--no-such-option'/ },
  ];
  for (const f of failures) {
    it(`ends with brevex's status and message: ${f.name}`, () => {
      const result = npx(project, f.args);
      assert.equal(result.status, f.status);
      assert.match(result.stderr.toString(), f.stderr);
    });
  }

  it('ends by the signal that ended brevex, sent to the launcher alone', async () => {
    const launcher = path.join(project, 'node_modules/brevex/bin/brevex.js');
    // brevex waits on its standard input, which stays open, after its
    // banner. A launcher that passed nothing on would never end: the
    // timeout's SIGKILL then fails the test, and closing standard input
    // ends brevex.
    const child = spawn(process.execPath, [launcher, '-', '-'],
                        { stdio: ['pipe', 'ignore', 'pipe'], timeout: 30_000, killSignal: 'SIGKILL' });
    try {
      await new Promise((resolve) => child.stderr.once('data', resolve));
      child.kill('SIGTERM');
      const [status, signal] = await new Promise((resolve) =>
        child.on('exit', (...ended) => resolve(ended)));
      assert.deepEqual({ status, signal }, { status: null, signal: 'SIGTERM' });
    } finally {
      child.stdin.destroy();
    }
  });

  it('names the missing platform package in one line', () => {
    const result = npx(bare, ['--version']);
    assert.equal(result.status, 127);
    const lines = result.stderr.toString().trimEnd().split('\n');
    assert.equal(lines.length, 1);
    assert.match(lines[0], /@brevex\/linux-x64/);
  });
});

describe('the JavaScript API', () => {
  const dirty = 'var x = 1;\n\n// a comment\nfunction f() {}\nfunction f() {}\n';

  for (const kind of ['cjs', 'mjs']) {
    it(`minify returns the code and the health check (${kind})`, () => {
      const got = script(kind, `return Promise.all([
        minify(${JSON.stringify(fs.readFileSync(canvas, 'utf8'))}),
        minify(${JSON.stringify(dirty)}),
        minify(new TextEncoder().encode(${JSON.stringify(dirty)})),
      ]);`);
      assert.equal(got[0].code, canvasExpected.toString());
      assert.deepEqual(got[0].report, { files: [{
        source: '-', target: '-', bytesIn: fs.statSync(canvas).size,
        bytesOut: canvasExpected.length, error: null, findings: [] }] });
      assert.equal(got[1].code, 'var x = 1;\nfunction f() {}\nfunction f() {}\n');
      assert.deepEqual(got[1].report.files[0].findings, [
        { kind: 'missing-strict', name: null, line: 1 },
        { kind: 'var', name: null, line: 1 },
        { kind: 'duplicate-function', name: 'f', line: 5 },
      ]);
      assert.deepEqual(got[2], got[1], 'bytes in give the same result as a string');
      assert.ok(!('map' in got[1]), 'no map unless asked for');
    });
  }

  it('minify with sourceMap returns the map apart from the same code', () => {
    const source = 'const a = 1;\nconst b = 2;\n\nif (a && b) {\n  go(a);\n}\n';
    const [plain, mapped] = script('mjs', `return Promise.all([
      minify(${JSON.stringify(source)}), minify(${JSON.stringify(source)}, { sourceMap: true })]);`);
    assert.equal(mapped.code, plain.code);
    // bytesOut counts the map's line too, as brevex wrote it.
    assert.deepEqual(mapped.report.files[0].findings, plain.report.files[0].findings);
    assert.equal(mapped.map.version, 3);
    assert.deepEqual(mapped.map.sources, ['<stdin>']);
    assert.deepEqual(mapped.map.sourcesContent, [source]);
    assert.ok(mapped.map.mappings.length > 0);
  });

  it('minifyFile writes the target and resolves to the health check', () => {
    const target = path.join(work, 'api-canvas.js');
    const report = script('cjs', `return minifyFile(${JSON.stringify(canvas)}, ${JSON.stringify(target)});`);
    assert.deepEqual(fs.readFileSync(target), canvasExpected);
    assert.deepEqual(report, { files: [{
      source: canvas, target, bytesIn: fs.statSync(canvas).size,
      bytesOut: canvasExpected.length, error: null, findings: [] }] });
  });

  it('minifyFile with sourceMap writes the map beside the target', () => {
    const target = path.join(work, 'api-mapped.js');
    script('mjs', `return minifyFile(${JSON.stringify(canvas)}, ${JSON.stringify(target)}, { sourceMap: true });`);
    const written = fs.readFileSync(target, 'utf8');
    assert.ok(written.startsWith(canvasExpected.toString()));
    assert.ok(written.endsWith(`//# sourceMappingURL=api-mapped.js.map\n`), written.slice(-80));
    assert.equal(JSON.parse(fs.readFileSync(`${target}.map`, 'utf8')).version, 3);
  });

  const failures = [
    { name: 'a missing source', source: () => path.join(work, 'missing.js'),
      target: () => path.join(work, 'never-written.js'), message: /cannot open '.*missing\.js'/ },
    { name: 'a target that is its source', source: () => canvas, target: () => canvas,
      message: /are the same file/ },
  ];
  for (const f of failures) {
    it(`minifyFile rejects with the message and the exit status: ${f.name}`, () => {
      const [source, target] = [f.source(), f.target()];
      const got = script('mjs', `
        try { await minifyFile(${JSON.stringify(source)}, ${JSON.stringify(target)}); return 'resolved'; }
        catch (err) { return { isError: err instanceof Error, message: err.message, status: err.status }; }`);
      assert.equal(got.isError, true);
      assert.equal(got.status, 1);
      assert.match(got.message, f.message);
      if (target !== source) assert.ok(!fs.existsSync(target), 'no target is written');
    });
  }

  it('rejects, naming the missing platform package, when there is none', () => {
    fs.writeFileSync(path.join(bare, 'probe.mjs'), `import { minify } from 'brevex';
      minify('x;').then(() => console.log('resolved'), (err) => console.log(err.code, err.message));`);
    const result = runOk(process.execPath, ['probe.mjs'], { cwd: bare });
    assert.match(result.stdout.toString(), /^BREVEX_NO_BINARY .*@brevex\/linux-x64/);
  });

  it('runs 200 calls at once, no more processes at a time than processors', () => {
    // Each run of the wrapper leaves a mark while brevex runs and notes how
    // many marks it saw: never more runs at once than that.
    const marks = path.join(work, 'marks');
    fs.mkdirSync(marks);
    const real = path.join(project, 'node_modules/@brevex/linux-x64/bin/brevex');
    const wrapper = path.join(work, 'counting-brevex');
    fs.writeFileSync(wrapper, `#!/bin/sh
touch "${marks}/run.$$"
ls "${marks}" | grep -c '^run\\.' >> "${marks}/seen"
"${real}" "$@"
status=$?
rm -f "${marks}/run.$$"
exit $status
`, { mode: 0o755 });
    const got = script('cjs', `
      const calls = Array.from({ length: 200 }, (_, i) => minify('const v' + i + ' = ' + i + ';\\n\\n'));
      return (await Promise.all(calls)).map((r) => r.code);`, { BREVEX_BINARY_PATH: wrapper });
    assert.deepEqual(got, Array.from({ length: 200 }, (_, i) => `const v${i} = ${i};\n`));
    const seen = fs.readFileSync(path.join(marks, 'seen'), 'utf8').trim().split('\n').map(Number);
    assert.equal(seen.length, 200);
    assert.ok(Math.max(...seen) <= processors, `${Math.max(...seen)} at once, ${processors} processors`);
  });
});

describe('the Windows package', () => {
  const tarball = () => path.join(dist, tarballs.windows);
  const present = () => fs.existsSync(tarball());
  let unpacked;

  before(() => {
    if (!present()) return;
    unpacked = path.join(work, 'win32-x64');
    fs.mkdirSync(unpacked);
    runOk('tar', ['-xzf', tarball(), '-C', unpacked]);
  });

  it('holds brevex.exe and installs on 64-bit Windows only', (t) => {
    if (!present()) return t.skip('no Windows tarball (pack.sh found no MinGW-w64)');
    const pkg = JSON.parse(fs.readFileSync(path.join(unpacked, 'package/package.json'), 'utf8'));
    assert.deepEqual({ name: pkg.name, version: pkg.version, os: pkg.os, cpu: pkg.cpu },
                     { name: '@brevex/win32-x64', version, os: ['win32'], cpu: ['x64'] });
    const exe = fs.readFileSync(path.join(unpacked, 'package/bin/brevex.exe'));
    assert.equal(exe.subarray(0, 2).toString(), 'MZ');
    // The PE header's machine field: x86-64.
    assert.equal(exe.readUInt16LE(exe.readUInt32LE(0x3c) + 4), 0x8664);
  });

  it('answers --version under Wine', { timeout: 300_000 }, (t) => {
    if (!present()) return t.skip('no Windows tarball');
    // Debian's wine64 package keeps its loader out of PATH.
    const wine = [run('sh', ['-c', 'command -v wine64']).stdout.toString().trim(),
                  '/usr/lib/wine/wine64'].find((w) => w && fs.existsSync(w));
    if (!wine) return t.skip('no wine64');
    const prefix = process.env.WINEPREFIX || path.join(root, 'build/npm-wine');
    fs.mkdirSync(prefix, { recursive: true });
    const env = { ...process.env, WINEPREFIX: prefix, WINEDEBUG: '-all',
                  WINEDLLOVERRIDES: 'mscoree,mshtml=' };
    try {
      // Wine's own lines on its first start go to standard error.
      const result = runOk(wine, [path.join(unpacked, 'package/bin/brevex.exe'), '--version'],
                           { env, stdio: ['ignore', 'pipe', 'pipe'] });
      assert.equal(result.stdout.toString(), `brevex ${version}\n`);
    } finally {
      // Wine's server outlives the program by default; this run leaves none.
      const server = path.join(path.dirname(fs.realpathSync(wine)), 'wineserver');
      spawnSync(server, ['-k'], { env, stdio: 'ignore' });
    }
  });
});
