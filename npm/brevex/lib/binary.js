'use strict';
// npm installs only the platform package whose os and cpu fit this machine,
// so the binary is looked up in that one package rather than shipped here.

const packages = {
  'linux-x64': { name: '@brevex/linux-x64', file: 'brevex' },
  'win32-x64': { name: '@brevex/win32-x64', file: 'brevex.exe' },
};

let resolved;

function notFound(message) {
  const err = new Error(message);
  err.code = 'BREVEX_NO_BINARY';
  return err;
}

// A brevex built from source can stand in, on a platform without a package
// or to try a local build.
function binaryPath() {
  const override = process.env.BREVEX_BINARY_PATH;
  if (override) return override;
  if (resolved) return resolved;
  const platform = `${process.platform}-${process.arch}`;
  const pkg = packages[platform];
  if (!pkg) {
    throw notFound(
      `brevex: no prebuilt binary for ${platform} (there are packages for ` +
        `${Object.keys(packages).join(' and ')}); set BREVEX_BINARY_PATH to a brevex built from source`);
  }
  try {
    resolved = require.resolve(`${pkg.name}/bin/${pkg.file}`);
  } catch {
    throw notFound(
      `brevex: the package ${pkg.name} is not installed; ` +
        `install brevex again with its optional dependencies (without --omit=optional or --no-optional)`);
  }
  return resolved;
}

module.exports = { binaryPath };
