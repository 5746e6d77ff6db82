#!/usr/bin/env node
// Runs brevex over every corpus file and checks each output: brevex exits 0,
// the output parses as the original did, and its tokens and syntax tree only
// differ from the original's by brevex's intended changes.
//
//   node check.mjs [BREVEX] [--jobs N] [--only SUBSTRING] [--keep]
//
// BREVEX defaults to build/release/brevex.  --only limits the run to files
// whose package@version/path contains SUBSTRING.  Failing outputs are kept
// in a temporary folder whose name is printed; --keep keeps all of them.

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Worker, isMainThread, parentPort } from 'node:worker_threads';
import { compareFile } from './compare.mjs';
import { loadCorpus } from './fetch.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

function checkOne({ brevex, file, sourceType, outFile }) {
  const orig = fs.readFileSync(file);
  const run = spawnSync(brevex, [file, outFile], { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
  const result = { bytesIn: orig.length, bytesOut: 0 };
  if (run.error || run.status !== 0) {
    const why = run.error ? run.error.message : run.signal ? `killed by ${run.signal}` : `exit ${run.status}`;
    const said = `${run.stdout || ''}${run.stderr || ''}`.trim().split('\n').slice(-5).join('\n    ');
    return { ...result, failure: { kind: 'exit', message: `brevex failed: ${why}\n    ${said}` } };
  }
  let out;
  try {
    out = fs.readFileSync(outFile);
  } catch (e) {
    return { ...result, failure: { kind: 'exit', message: `brevex wrote no output: ${e.message}` } };
  }
  result.bytesOut = out.length;
  let outText;
  try {
    outText = new TextDecoder('utf-8', { fatal: true }).decode(out);
  } catch {
    return { ...result, failure: { kind: 'encoding', message: 'the output is not valid UTF-8 (the original is)' } };
  }
  return { ...result, failure: compareFile(orig.toString('utf8'), outText, sourceType) };
}

if (!isMainThread) {
  parentPort.on('message', (job) => {
    let result;
    try {
      result = checkOne(job);
    } catch (e) {
      result = { bytesIn: 0, bytesOut: 0, failure: { kind: 'crash', message: `the check itself failed: ${e.stack}` } };
    }
    parentPort.postMessage({ index: job.index, ...result });
  });
} else {
  await main();
}

function parseArgs(argv) {
  const args = { brevex: path.join(here, '..', '..', 'build', 'release', 'brevex'), jobs: os.cpus().length, only: null, keep: false };
  for (let k = 0; k < argv.length; k++) {
    const a = argv[k];
    if (a === '--jobs') args.jobs = Math.max(1, Number(argv[++k]));
    else if (a === '--only') args.only = argv[++k];
    else if (a === '--keep') args.keep = true;
    else if (a.startsWith('--')) throw new Error(`unknown option ${a}`);
    else args.brevex = path.resolve(a);
  }
  return args;
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  if (!fs.existsSync(args.brevex)) {
    console.error(`no brevex at ${args.brevex}: build it first or give its path`);
    process.exit(2);
  }
  const started = Date.now();
  const corpus = await loadCorpus({ log: (m) => console.log(m) });
  let files = corpus.files;
  if (args.only) files = files.filter((f) => `${f.package}/${f.path}`.includes(args.only));
  const outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'brevex-corpus-'));
  const results = new Array(files.length);

  await new Promise((resolve, reject) => {
    let next = 0;
    let done = 0;
    if (files.length === 0) resolve();
    const workers = Array.from({ length: Math.min(args.jobs, files.length) }, () => new Worker(fileURLToPath(import.meta.url)));
    const feed = (w) => {
      if (next >= files.length) return;
      const index = next++;
      const f = files[index];
      w.postMessage({ index, brevex: args.brevex, file: f.file, sourceType: f.sourceType,
        outFile: path.join(outDir, `${index}-${path.basename(f.path)}`) });
    };
    for (const w of workers) {
      w.on('message', (r) => {
        results[r.index] = r;
        if (!r.failure && !args.keep) fs.rmSync(path.join(outDir, `${r.index}-${path.basename(files[r.index].path)}`), { force: true });
        if (++done === files.length) {
          Promise.all(workers.map((x) => x.terminate())).then(resolve);
        } else {
          feed(w);
        }
      });
      w.on('error', reject);
      feed(w);
    }
  });

  const failed = [];
  let bytesIn = 0;
  let bytesOut = 0;
  const packages = new Set();
  const byKind = new Map();
  results.forEach((r, index) => {
    const f = files[index];
    packages.add(f.package);
    bytesIn += r.bytesIn;
    bytesOut += r.bytesOut;
    if (r.failure) {
      failed.push({ f, r, index });
      byKind.set(r.failure.kind, (byKind.get(r.failure.kind) || 0) + 1);
    }
  });
  for (const { f, r, index } of failed) {
    console.log(`FAIL ${f.package}/${f.path} (${f.sourceType})`);
    console.log(`    output: ${path.join(outDir, `${index}-${path.basename(f.path)}`)}`);
    console.log(`    ${r.failure.message}\n`);
  }
  if (failed.length === 0 && !args.keep) fs.rmSync(outDir, { recursive: true, force: true });
  const seconds = ((Date.now() - started) / 1000).toFixed(1);
  console.log(`files: ${files.length} from ${packages.size} packages, ${args.jobs} jobs, ${seconds} s`);
  console.log(`bytes: ${bytesIn} in, ${bytesOut} out (${bytesIn ? ((100 * bytesOut) / bytesIn).toFixed(1) : 0}%)`);
  if (failed.length) {
    console.log(`failures: ${[...byKind].map(([k, n]) => `${n} ${k}`).join(', ')}; outputs in ${outDir}`);
  }
  console.log(`${files.length - failed.length} passed, ${failed.length} failed`);
  process.exitCode = failed.length ? 1 : 0;
}
