'use strict';
// The JavaScript API: each call runs the native brevex once, over standard
// streams for code in memory or on the named files, and reads its JSON report.

const { spawn } = require('node:child_process');
const os = require('node:os');
const { binaryPath } = require('./lib/binary.js');

// A build may ask for thousands of files at once; more processes than
// processors only add memory and switching, so the rest wait their turn.
const limit = Math.max(1,
  typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length);
let running = 0;
const waiting = [];

function queued(start) {
  return new Promise((resolve, reject) => {
    const go = () => {
      running++;
      start().then(resolve, reject).finally(() => {
        running--;
        const next = waiting.shift();
        if (next) next();
      });
    };
    if (running < limit) go();
    else waiting.push(go);
  });
}

function run(args, input) {
  return queued(() => new Promise((resolve, reject) => {
    let child;
    try {
      child = spawn(binaryPath(), args, {
        stdio: [input === undefined ? 'ignore' : 'pipe', 'pipe', 'pipe'],
        windowsHide: true,
      });
    } catch (err) {
      reject(err);
      return;
    }
    const stdout = [];
    const stderr = [];
    child.stdout.on('data', (chunk) => stdout.push(chunk));
    child.stderr.on('data', (chunk) => stderr.push(chunk));
    child.on('error', reject);
    child.on('close', (status, signal) => resolve({
      status,
      signal,
      stdout: Buffer.concat(stdout),
      stderr: Buffer.concat(stderr).toString('utf8'),
    }));
    if (input !== undefined) {
      // A tool that ends early closes its input; its exit status says why.
      child.stdin.on('error', () => {});
      child.stdin.end(input);
    }
  }));
}

// The report shares its stream with brevex's failure lines, so it is cut out
// by its brackets rather than assumed to be the whole text.
function splitReport(text) {
  const start = text.indexOf('{"files"');
  if (start < 0) return { report: undefined, rest: text };
  let depth = 0;
  let inString = false;
  for (let i = start; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      if (c === '\\') i++;
      else if (c === '"') inString = false;
    } else if (c === '"') {
      inString = true;
    } else if (c === '{' || c === '[') {
      depth++;
    } else if ((c === '}' || c === ']') && --depth === 0) {
      let end = i + 1;
      if (text[end] === '\n') end++;
      return {
        report: JSON.parse(text.slice(start, i + 1)),
        rest: text.slice(0, start) + text.slice(end),
      };
    }
  }
  return { report: undefined, rest: text };
}

function failure(result, report, rest) {
  const line = rest.split('\n').find((l) => l.startsWith('brevex: '));
  const reason = report && report.files && report.files.find((f) => f.error);
  let message;
  if (line) message = line;
  else if (reason) message = `brevex: ${reason.error}`;
  else if (result.signal) message = `brevex: ended by ${result.signal}`;
  else message = rest.trim() || `brevex: exit status ${result.status}`;
  const err = new Error(message);
  err.status = result.status;
  err.signal = result.signal;
  err.stderr = result.stderr;
  if (report) err.report = report;
  return err;
}

const MAP_LINE = '//# sourceMappingURL=';
const DATA_URL = /^data:application\/json(?:;charset=[^;,]*)?;base64,/;

// The inline map is the target's last line; it is taken off the code, which
// is then what brevex writes without a map.
function takeMap(text) {
  const at = text.lastIndexOf(MAP_LINE);
  if (at < 0 || (at > 0 && text[at - 1] !== '\n')) {
    throw new Error('brevex: no source map at the end of the result');
  }
  const url = text.slice(at + MAP_LINE.length).trimEnd();
  const prefix = DATA_URL.exec(url);
  if (!prefix) throw new Error('brevex: the source map line holds no base64 data URL');
  const json = Buffer.from(url.slice(prefix[0].length), 'base64').toString('utf8');
  return { code: text.slice(0, at), map: JSON.parse(json) };
}

async function minify(code, options = {}) {
  if (typeof code !== 'string' && !(code instanceof Uint8Array)) {
    throw new TypeError('minify: code must be a string or a Uint8Array');
  }
  const args = ['--report=json'];
  if (options.sourceMap) args.push('--source-map=inline');
  args.push('-', '-');
  const result = await run(args, code);
  // With the result on standard output, the report goes to standard error.
  const { report, rest } = splitReport(result.stderr);
  if (result.status !== 0) throw failure(result, report, rest);
  const text = result.stdout.toString('utf8');
  if (!options.sourceMap) return { code: text, report };
  return { ...takeMap(text), report };
}

async function minifyFile(source, target, options = {}) {
  if (typeof source !== 'string' || typeof target !== 'string') {
    throw new TypeError('minifyFile: source and target must be file names');
  }
  const args = ['--report=json'];
  if (options.sourceMap === 'inline') args.push('--source-map=inline');
  else if (options.sourceMap) args.push('--source-map');
  // After "--" a name that begins with "-" is still a file.
  args.push('--', source, target);
  const result = await run(args);
  let { report, rest } = splitReport(result.stdout.toString('utf8'));
  if (!report) ({ report, rest } = splitReport(result.stderr));
  else rest = result.stderr;
  if (result.status !== 0) throw failure(result, report, rest);
  return report;
}

module.exports = { minify, minifyFile };
