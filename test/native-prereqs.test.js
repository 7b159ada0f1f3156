'use strict';
// The C++ unit tests fail, never skip, when their tools are missing and
// cannot be installed: one line names the packages to install.
const test = require('node:test');
const assert = require('node:assert');
const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const root = path.resolve(__dirname, '..');

function onDebian() {
  try {
    return /^ID(_LIKE)?=.*\b(debian|ubuntu)\b/m.test(fs.readFileSync('/etc/os-release', 'utf8'));
  } catch {
    return false;
  }
}

test('without cmake and without apt-get the C++ tests fail with one line', { skip: process.platform === 'win32' }, (t) => {
  // A PATH holding only what the script needs besides the missing tools.
  const bin = fs.mkdtempSync(path.join(os.tmpdir(), 'spanprof-path-'));
  t.after(() => fs.rmSync(bin, { recursive: true, force: true }));
  for (const tool of ['bash', 'dirname', 'id', 'uname']) {
    const found = childProcess.execFileSync('bash', ['-c', `command -v ${tool}`], { encoding: 'utf8' }).trim();
    fs.symlinkSync(found, path.join(bin, tool));
  }
  const run = childProcess.spawnSync(path.join(bin, 'bash'), [path.join(root, 'scripts', 'test-native.sh')], {
    env: { PATH: bin },
    encoding: 'utf8',
  });
  assert.strictEqual(run.status, 1);
  assert.strictEqual(run.stdout, '');
  const lines = run.stderr.trimEnd().split('\n');
  assert.strictEqual(lines.length, 1, run.stderr);
  assert.match(lines[0], /^spanprof: the C\+\+ unit tests need cmake, GoogleTest and zlib; /);
  assert.match(lines[0], onDebian() ? /run: apt-get install cmake( libgtest-dev)?( zlib1g-dev)?$/ : /\bcmake\b/);
});
