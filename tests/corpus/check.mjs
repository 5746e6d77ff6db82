#!/usr/bin/env node
// Runs brevex over every corpus file and checks each output: brevex exits 0,
// the output parses as the original did, and its tokens and syntax tree only
// differ from the original's by brevex's intended changes.
//
//   node check.mjs [BREVEX] [--jobs N] [--only SUBSTRING] [--keep] [--crlf-every N]
//
// BREVEX defaults to build/release/brevex.  --only limits the run to files
// whose package@version/path contains SUBSTRING.  Failing outputs are kept
// in a temporary folder whose name is printed; --keep keeps all of them.
// Every Nth file (default 4, 0 for none) is also checked with its LF line
// ends turned into CRLF.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Worker, isMainThread, parentPort } from 'node:worker_threads';
import { compareFile } from './compare.mjs';
import { loadCorpus } from './fetch.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

function checkOne({ file, sourceType, outFile, status, said }) {
  const orig = fs.readFileSync(file);
  const result = { bytesIn: orig.length, bytesOut: 0 };
  if (status !== '0') {
    const why = /^\d+$/.test(status) ? `exit ${status}` : status;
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

// brevex runs from a small shell, not from here: forking this process, with
// the parsers' heaps of every worker in it, costs more than brevex itself.
function runBrevex(brevex, jobs, outFiles, files) {
  const script = '"$0" "$2" "$3" >"$3.said" 2>&1; s=$?; [ $s = 0 ] && rm -f "$3.said"; echo "$1 $s"';
  return new Promise((resolve, reject) => {
    const child = spawn('xargs', ['-0', '-n', '3', '-P', String(jobs), 'sh', '-c', script, brevex],
      { stdio: ['pipe', 'pipe', 'inherit'] });
    const statuses = new Array(files.length).fill('not run');
    let pending = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      pending += chunk;
      const lines = pending.split('\n');
      pending = lines.pop();
      for (const line of lines) {
        const [index, status] = line.split(' ');
        statuses[Number(index)] = status === '0' ? '0' : Number(status) > 128 ? `killed by signal ${Number(status) - 128}` : status;
      }
    });
    child.on('error', reject);
    child.on('close', () => resolve(statuses));
    child.stdin.end(files.map((f, index) => `${index}\0${f.file}\0${outFiles[index]}\0`).join(''));
  });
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
  const args = { brevex: path.join(here, '..', '..', 'build', 'release', 'brevex'), jobs: os.cpus().length, only: null, keep: false, crlfEvery: 4 };
  for (let k = 0; k < argv.length; k++) {
    const a = argv[k];
    if (a === '--jobs') args.jobs = Math.max(1, Number(argv[++k]));
    else if (a === '--only') args.only = argv[++k];
    else if (a === '--keep') args.keep = true;
    else if (a === '--crlf-every') args.crlfEvery = Math.max(0, Number(argv[++k]));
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
  // Every few files again with CRLF line ends: Windows checkouts are common,
  // and few of the corpus files have them.
  if (args.crlfEvery > 0) {
    const copies = [];
    files.forEach((f, k) => {
      if (k % args.crlfEvery !== 0) return;
      const text = fs.readFileSync(f.file, 'utf8');
      if (text.includes('\r')) return;
      const copy = path.join(outDir, `crlf-${k}-${path.basename(f.path)}`);
      fs.writeFileSync(copy, text.replace(/\n/g, '\r\n'));
      copies.push({ ...f, path: `${f.path} (with CRLF)`, file: copy, copy: true });
    });
    files = files.concat(copies);
  }
  const results = new Array(files.length);
  const outFiles = files.map((f, index) => path.join(outDir, `${index}-${path.basename(f.file)}`));
  const statuses = await runBrevex(args.brevex, args.jobs, outFiles, files);
  const said = (index) => {
    try {
      return fs.readFileSync(`${outFiles[index]}.said`, 'utf8').trim().split('\n').slice(-5).join('\n    ');
    } catch {
      return '';
    }
  };

  await new Promise((resolve, reject) => {
    let next = 0;
    let done = 0;
    if (files.length === 0) resolve();
    const workers = Array.from({ length: Math.min(args.jobs, files.length) }, () => new Worker(fileURLToPath(import.meta.url)));
    const feed = (w) => {
      if (next >= files.length) return;
      const index = next++;
      const f = files[index];
      w.postMessage({ index, file: f.file, sourceType: f.sourceType, outFile: outFiles[index],
        status: statuses[index], said: statuses[index] === '0' ? '' : said(index) });
    };
    for (const w of workers) {
      w.on('message', (r) => {
        results[r.index] = r;
        if (!r.failure && !args.keep) {
          fs.rmSync(outFiles[r.index], { force: true });
          if (files[r.index].copy) fs.rmSync(files[r.index].file, { force: true });
        }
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
    console.log(`    output: ${outFiles[index]}`);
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
