#!/usr/bin/env node
'use strict';
// Runs the native brevex with this command's arguments and standard streams,
// and ends as it ended: with its exit status, or by the same signal.

const { spawn } = require('node:child_process');
const os = require('node:os');
const { binaryPath } = require('../lib/binary.js');

// 127, as a shell does for a command it cannot find: 1 and 2 are brevex's own.
const CANNOT_RUN = 127;

function main() {
  let binary;
  try {
    binary = binaryPath();
  } catch (err) {
    process.stderr.write(`${err.message}\n`);
    process.exitCode = CANNOT_RUN;
    return;
  }

  // brevex removes its temporary file when interrupted; keep this process
  // alive until it has, and pass on a signal sent to this process alone
  // (`kill PID` of the launcher). The listeners come first: brevex may be
  // running, and a signal arriving, before spawn() returns.
  let child;
  const forwarded = ['SIGINT', 'SIGTERM', 'SIGHUP'];
  const forward = (signal) => child && child.kill(signal);
  for (const signal of forwarded) process.on(signal, forward);

  child = spawn(binary, process.argv.slice(2), { stdio: 'inherit' });

  child.on('error', (err) => {
    process.stderr.write(`brevex: cannot run ${binary}: ${err.message}\n`);
    process.exitCode = CANNOT_RUN;
  });
  child.on('exit', (status, signal) => {
    for (const s of forwarded) process.removeListener(s, forward);
    if (signal) {
      // With no listener left the signal's default action applies, so this
      // process dies of it as the tool did; the status is for a signal that
      // this process cannot die of.
      process.exitCode = 128 + (os.constants.signals[signal] || 0);
      process.kill(process.pid, signal);
    } else {
      process.exitCode = status;
    }
  });
}

main();
