#!/usr/bin/env node
// Fetches the pinned packages of packages.json from the npm registry into a
// cache outside the repository, checks each tarball against its pinned
// sha512, unpacks it and picks the corpus files.  The pick only depends on
// the tarballs' contents, this file and the pinned acorn, so every machine
// checks the same files.  Run on its own it prints what it picked.
//
// Cache: ${BREVEX_CORPUS_CACHE:-$HOME/.cache/brevex-corpus}
//   tarballs/   the verified .tgz files (never fetched again)
//   packages/   one unpacked folder per tarball
//   manifest-*.json  the pick, keyed by everything it depends on

import { createHash } from 'node:crypto';
import { execFile, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import * as acorn from 'acorn';

const here = path.dirname(fileURLToPath(import.meta.url));
const execFileP = promisify(execFile);

// Enough files that one package cannot dominate the corpus.
export const MAX_FILES_PER_PACKAGE = 60;
// Bigger files only slow the check down without adding new kinds of code.
const MAX_FILE_BYTES = 12 * 1024 * 1024;
// npm pack takes many packages at once; a handful of calls side by side hide
// the registry's latency without hammering it.
const PACK_BATCH = 20;
const PACK_PARALLEL = 3;

export const cacheDir = process.env.BREVEX_CORPUS_CACHE
  || path.join(os.homedir(), '.cache', 'brevex-corpus');

export function acornOptions(sourceType) {
  return {
    ecmaVersion: 'latest',
    sourceType,
    allowHashBang: true,
    allowReturnOutsideFunction: true,
    allowAwaitOutsideFunction: true,
  };
}

// The same attempt order for the original and the output: a file that
// parses as a script keeps script semantics (sloppy mode, HTML comments,
// octal escapes), a module only if it has to be one.
export function detectSourceType(text) {
  for (const sourceType of ['script', 'module']) {
    try {
      acorn.parse(text, acornOptions(sourceType));
      return sourceType;
    } catch {
      // try the next one
    }
  }
  return null;
}

export function readPins() {
  const pins = JSON.parse(fs.readFileSync(path.join(here, 'packages.json'), 'utf8'));
  const seen = new Set();
  for (const p of pins) {
    if (!p.name || !/^\d+\.\d+\.\d+/.test(p.version || '') || !/^sha512-/.test(p.integrity || '')) {
      throw new Error(`packages.json: ${JSON.stringify(p)} needs a name, an exact version and a sha512 integrity`);
    }
    if (seen.has(p.name)) throw new Error(`packages.json: ${p.name} is pinned twice`);
    seen.add(p.name);
  }
  return pins;
}

const slug = (p) => `${p.name.replace(/^@/, '').replace(/\//g, '__')}@${p.version}`;
const tarballPath = (p) => path.join(cacheDir, 'tarballs', `${slug(p)}.tgz`);
const unpackedPath = (p) => path.join(cacheDir, 'packages', slug(p));

function integrityOf(file) {
  return 'sha512-' + createHash('sha512').update(fs.readFileSync(file)).digest('base64');
}

function verified(p) {
  const file = tarballPath(p);
  return fs.existsSync(file) && integrityOf(file) === p.integrity;
}

async function packBatch(batch, log) {
  const tmp = fs.mkdtempSync(path.join(cacheDir, 'tmp-pack-'));
  try {
    const pinned = batch.map((p) => `${p.name}@${p.version}`);
    const { stdout } = await execFileP('npm', ['pack', ...pinned, '--json', '--pack-destination', tmp, '--loglevel=error'],
      { cwd: tmp, maxBuffer: 256 * 1024 * 1024 });
    const packed = JSON.parse(stdout);
    for (const p of batch) {
      const entry = packed.find((e) => e.name === p.name && e.version === p.version);
      if (!entry) throw new Error(`npm pack did not return ${p.name}@${p.version}`);
      const got = integrityOf(path.join(tmp, entry.filename));
      if (got !== p.integrity) {
        throw new Error(`${p.name}@${p.version}: integrity ${got} does not match the pinned ${p.integrity}`);
      }
      fs.renameSync(path.join(tmp, entry.filename), tarballPath(p));
      log(`fetched ${p.name}@${p.version}`);
    }
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

async function fetchMissing(pins, log) {
  fs.mkdirSync(path.join(cacheDir, 'tarballs'), { recursive: true });
  const missing = pins.filter((p) => !verified(p));
  if (missing.length === 0) return 0;
  log(`fetching ${missing.length} of ${pins.length} packages with npm pack`);
  const batches = [];
  for (let i = 0; i < missing.length; i += PACK_BATCH) batches.push(missing.slice(i, i + PACK_BATCH));
  let next = 0;
  const runners = Array.from({ length: Math.min(PACK_PARALLEL, batches.length) }, async () => {
    while (next < batches.length) await packBatch(batches[next++], log);
  });
  await Promise.all(runners);
  return missing.length;
}

function unpack(p) {
  const dest = unpackedPath(p);
  const marker = path.join(dest, '.brevex-corpus-unpacked');
  if (fs.existsSync(marker) && fs.readFileSync(marker, 'utf8') === p.integrity) return dest;
  fs.rmSync(dest, { recursive: true, force: true });
  fs.mkdirSync(dest, { recursive: true });
  // Some old tarballs carry read-only folders; the cache must stay removable.
  execFileSync('tar', ['-xzf', tarballPath(p), '-C', dest, '--no-same-owner', '--no-same-permissions']);
  execFileSync('chmod', ['-R', 'u+rwX', dest]);
  fs.writeFileSync(marker, p.integrity);
  return dest;
}

function listFiles(root) {
  const out = [];
  const walk = (rel) => {
    const entries = fs.readdirSync(path.join(root, rel), { withFileTypes: true })
      .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    for (const e of entries) {
      const r = rel ? `${rel}/${e.name}` : e.name;
      if (e.isDirectory()) {
        // Bundled dependencies are other packages' code; they get their own pins.
        if (e.name !== 'node_modules') walk(r);
      } else if (e.isFile() && /\.(c|m)?js$/.test(e.name) && !/[.-]min\.(c|m)?js$/.test(e.name)) {
        out.push(r);
      }
    }
  };
  walk('');
  return out;
}

// Minified code would mostly test the long-line paths and says little about
// hand-written code; a long data line inside a readable file is fine.
function looksMinified(text) {
  const lines = text.split('\n');
  let longest = 0;
  for (const l of lines) longest = Math.max(longest, l.length);
  if (text.length / lines.length > 300) return true;
  return longest > 5000 && longest > text.length / 4;
}

const utf8 = new TextDecoder('utf-8', { fatal: true });

function pickFiles(p, root, seenContent) {
  const hashKey = (rel) => createHash('sha1').update(`${p.name}/${rel}`).digest('hex');
  // Hash order rather than path order, so the cap spreads over the whole
  // package instead of taking its first folder.
  const candidates = listFiles(root).map((rel) => ({ rel, key: hashKey(rel) }))
    .sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
  const picked = [];
  for (const { rel } of candidates) {
    if (picked.length >= MAX_FILES_PER_PACKAGE) break;
    const abs = path.join(root, rel);
    const size = fs.statSync(abs).size;
    if (size === 0 || size > MAX_FILE_BYTES) continue;
    const bytes = fs.readFileSync(abs);
    let text;
    try {
      text = utf8.decode(bytes);
    } catch {
      continue;
    }
    if (looksMinified(text)) continue;
    const digest = createHash('sha1').update(bytes).digest('hex');
    if (seenContent.has(digest)) continue;
    const sourceType = detectSourceType(text);
    if (!sourceType) continue;
    seenContent.add(digest);
    picked.push({ package: `${p.name}@${p.version}`, path: rel, sourceType });
  }
  return picked;
}

function manifestKey(pins) {
  const acornVersion = JSON.parse(fs.readFileSync(path.join(here, 'node_modules', 'acorn', 'package.json'), 'utf8')).version;
  return createHash('sha256')
    .update(JSON.stringify(pins))
    .update(fs.readFileSync(fileURLToPath(import.meta.url)))
    .update(acornVersion)
    .digest('hex').slice(0, 16);
}

// Returns [{package, path, sourceType, file}] in a fixed order.
export async function loadCorpus({ log = () => {} } = {}) {
  const pins = readPins();
  fs.mkdirSync(cacheDir, { recursive: true });
  const fetched = await fetchMissing(pins, log);
  const roots = new Map(pins.map((p) => [`${p.name}@${p.version}`, unpack(p)]));
  const manifestFile = path.join(cacheDir, `manifest-${manifestKey(pins)}.json`);
  let files;
  if (fs.existsSync(manifestFile)) {
    files = JSON.parse(fs.readFileSync(manifestFile, 'utf8'));
  } else {
    log('picking the corpus files');
    const seenContent = new Set();
    files = [];
    for (const p of pins) files.push(...pickFiles(p, roots.get(`${p.name}@${p.version}`), seenContent));
    fs.writeFileSync(manifestFile, JSON.stringify(files, null, 1));
  }
  return {
    fetched,
    packages: pins.length,
    files: files.map((f) => ({ ...f, file: path.join(roots.get(f.package), f.path) })),
  };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const started = Date.now();
  const corpus = await loadCorpus({ log: (m) => console.log(m) });
  const perPackage = new Map();
  for (const f of corpus.files) perPackage.set(f.package, (perPackage.get(f.package) || 0) + 1);
  if (process.argv.includes('--list')) {
    for (const [pkg, n] of perPackage) console.log(`${String(n).padStart(4)}  ${pkg}`);
  }
  const empty = corpus.packages - perPackage.size;
  console.log(`corpus: ${corpus.files.length} files from ${perPackage.size} packages`
    + (empty ? ` (${empty} pinned packages gave no usable file)` : '')
    + ` in ${cacheDir}, ${((Date.now() - started) / 1000).toFixed(1)} s`);
}
