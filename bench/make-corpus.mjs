#!/usr/bin/env node
// Builds a benchmark input of real, unminified library JavaScript.
//
//   node bench/make-corpus.mjs BYTES OUT
//
// The libraries come from the npm registry as `npm pack` tarballs of pinned
// versions (checked against their sha512), cached in bench/data/packs. Only
// script-style sources are taken (no *.min.js, no ES modules), so that each
// file can be wrapped in a function body of its own and the concatenation of
// all of them still parses as one script. Copies are added, in a fixed order,
// while they fit; the few bytes left over are filled with blank lines. The
// same size always gives the same bytes.

import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const benchDir = path.dirname(fileURLToPath(import.meta.url));
const dataDir = path.join(benchDir, 'data');
const packDir = path.join(dataDir, 'packs');

// Each package with its tarball's sha512 and the files taken from it. A name
// ending in "/" takes every *.js file below that folder, in sorted order.
const packages = [
  { pinned: 'jquery@3.7.1', files: ['dist/jquery.js'],
    sha512: 'm4avr8yL8kmFN8psrbFFFmB/If14iN5o9nw/NgnnM+kybDJpRsAynV2BsfpTYrTRysYUdADVD7CkUUizgkpLfg==' },
  { pinned: 'lodash@4.17.21', files: ['lodash.js'],
    sha512: 'v2kDEe57lecTulaDIuNTPy3Ry4gLGJ6Z1O3vE1krgXZNrsQ+LFTGHVxVjcXPs17LhbZVGedAJv8XZ1tvj5FvSg==' },
  { pinned: 'moment@2.30.1', files: ['moment.js'],
    sha512: 'uEmtNhbDOrWPFS+hdjFCBfy9f2YoyzRpwcl+DqpC6taX21FzsTLQVbMV/W7PzNSX6x/bhC1zA3c2UQ5NzH6how==' },
  { pinned: 'd3@7.9.0', files: ['dist/d3.js'],
    sha512: 'e1U46jVP+w7Iut8Jt8ri1YsPOvFpg46k+K8TpCb0P+zjCkjkPnV7WzfDJzMHy1LnA+wj5pLT1wjO901gLXeEhA==' },
  { pinned: 'three@0.160.0', files: ['build/three.js'],
    sha512: 'DLU8lc0zNIPkM7rH5/e1Ks1Z8tWCGRq6g8mPowdDJpw1CFBJMU7UoJjC6PefXW7z//SSl0b2+GCw14LB+uDhng==' },
  { pinned: 'vue@3.4.21', files: ['dist/vue.global.js'],
    sha512: '5hjyV/jLEIKD/jYl4cavMcnzKwjMKohureP8ejn3hhEjwhWIhWeuzL2kJAjzl/WyVsgPY56Sy4Z40C3lVshxXA==' },
  { pinned: 'chart.js@3.9.1', files: ['dist/chart.js'],
    sha512: 'Ro2JbLmvg83gXF5F4sniaQ+lTbSv18E+TIf2cOeiH1Iqd2PGFOtem+DUufMZsCJwFE7ywPOpfXFBwRTGq7dh6w==' },
  { pinned: 'pixi.js@7.4.2', files: ['dist/pixi.js'],
    sha512: 'TifqgHGNofO7UCEbdZJOpUu7dUnpu4YZ0o76kfCqxDa4RS8ITc9zjECCbtalmuNXkVhSEZmBKQvE7qhHMqw/xg==' },
  { pinned: 'codemirror@5.65.16', files: ['lib/codemirror.js', 'keymap/vim.js', 'mode/', 'addon/'],
    sha512: 'br21LjYmSlVL0vFCPWPfhzUCT34FM/pAdK7rRIZwa0rrtrIdotvP4Oh4GUHsu2E3IrQMCfRkL/fN3ytMNxVQvg==' },
  { pinned: 'leaflet@1.9.4', files: ['dist/leaflet-src.js'],
    sha512: 'nxS1ynzJOmOlHp+iL3FyWqK89GtNL8U8rvlMOsQdTTssxZwCXh8N2NB3GDQOL+YR3XnWyZAxwQixURb+FA74PA==' },
];

function fail(message) {
  console.error(`make-corpus: ${message}`);
  process.exit(1);
}

function tarballName(pinned) {
  const at = pinned.lastIndexOf('@');
  return `${pinned.slice(0, at)}-${pinned.slice(at + 1)}.tgz`;
}

// Fetches (once) and unpacks one package; returns the folder of its files.
function unpack(pkg) {
  const tarball = path.join(packDir, tarballName(pkg.pinned));
  if (!fs.existsSync(tarball)) {
    execFileSync('npm', ['pack', pkg.pinned, '--silent', '--pack-destination', packDir],
                 { stdio: ['ignore', 'ignore', 'inherit'] });
  }
  const digest = createHash('sha512').update(fs.readFileSync(tarball)).digest('base64');
  if (digest !== pkg.sha512) fail(`${tarball}: unexpected sha512 ${digest}`);
  const dir = tarball.replace(/\.tgz$/, '');
  if (!fs.existsSync(path.join(dir, 'package'))) {
    fs.mkdirSync(dir, { recursive: true });
    execFileSync('tar', ['xzf', tarball, '-C', dir]);
  }
  return path.join(dir, 'package');
}

function listScripts(root, entry) {
  const full = path.join(root, entry);
  if (!entry.endsWith('/')) return [full];
  return fs.readdirSync(full, { recursive: true })
    .map((name) => path.join(full, name))
    .filter((name) => name.endsWith('.js') && !name.endsWith('.min.js') &&
                      !/[\\/]test[\\/]/.test(name))
    .sort();
}

// One source file as a piece of the corpus: its own function scope, so that
// names declared in several copies never clash and the whole stays a script.
function wrap(text) {
  if (!text.endsWith('\n')) text += '\n';
  return `;(function () {\n${text}}).call(this);\n`;
}

function pieces() {
  fs.mkdirSync(packDir, { recursive: true });
  const result = [];
  for (const pkg of packages) {
    const root = unpack(pkg);
    for (const entry of pkg.files) {
      for (const file of listScripts(root, entry)) {
        result.push(Buffer.from(wrap(fs.readFileSync(file, 'utf8'))));
      }
    }
  }
  return result;
}

function build(size, out) {
  const all = pieces();
  const chunks = [];
  let used = 0;
  for (let added = true; added;) {
    added = false;
    for (const piece of all) {
      if (used + piece.length > size) continue;
      chunks.push(piece);
      used += piece.length;
      added = true;
    }
  }
  chunks.push(Buffer.alloc(size - used, '\n'));
  const tmp = `${out}.tmp`;
  const fd = fs.openSync(tmp, 'w');
  for (const chunk of chunks) fs.writeSync(fd, chunk);
  fs.closeSync(fd);
  fs.renameSync(tmp, out);
}

const [sizeArg, out] = process.argv.slice(2);
const size = Number(sizeArg);
if (!out || !Number.isSafeInteger(size) || size <= 0) {
  fail('usage: make-corpus.mjs BYTES OUT');
}
if (fs.existsSync(out) && fs.statSync(out).size === size) process.exit(0);
build(size, out);
