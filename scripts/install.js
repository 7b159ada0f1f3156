'use strict';
// The package's install script: node-gyp-build loads a prebuilt binary that
// fits this Node.js if there is one, and otherwise checks the headers and
// compiles the add-on, on every core unless JOBS says otherwise.
const childProcess = require('child_process');
const path = require('path');

const bin = path.join(path.dirname(require.resolve('node-gyp-build/package.json')), 'bin.js');
const run = childProcess.spawnSync(process.execPath, [bin, 'node scripts/check-deps.js --announce'], {
  stdio: 'inherit',
  env: { ...process.env, JOBS: process.env.JOBS || 'max' },
});
process.exit(run.status === null ? 1 : run.status);
