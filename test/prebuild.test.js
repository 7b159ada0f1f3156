'use strict';
// The package works from its prebuilt binaries alone: each Node.js major that
// is on the machine loads its own prebuild from a copy of the package without
// build/, and the install script compiles only when no prebuild fits.
const test = require('node:test');
const assert = require('node:assert');
const childProcess = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { prebuild, findNodeDir, binaryName } = require('../scripts/prebuild');

const root = path.resolve(__dirname, '..');
const MAJORS = [20, 22, 24, 26];
const available = MAJORS.map((major) => ({ major, dir: findNodeDir(major) }));
const present = available.filter((m) => m.dir).map((m) => m.major);
const tuple = `${process.platform}-${process.arch}`;

function filesUnder(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = path.join(dir, e.name);
    return e.isDirectory() ? filesUnder(p) : [p];
  });
}

// Prebuilds of the present majors for the current sources, kept in the temp
// directory so that the runs of the suite under each major build them once.
function prebuilds() {
  const hash = crypto.createHash('sha256');
  const inputs = [path.join(root, 'binding.gyp'), path.join(root, 'scripts', 'sources.js'),
    ...filesUnder(path.join(root, 'src')).sort()];
  for (const f of inputs) hash.update(path.relative(root, f)).update('\0').update(fs.readFileSync(f));
  hash.update(`${process.arch}:${present.join(',')}`);
  const dir = path.join(os.tmpdir(), `spanprof-prebuilds-${hash.digest('hex').slice(0, 16)}`);
  if (fs.existsSync(path.join(dir, 'complete'))) return dir;
  const tmp = `${dir}.${process.pid}`;
  fs.rmSync(tmp, { recursive: true, force: true });
  prebuild({ out: tmp, majors: present, skipMissing: true, quiet: true });
  fs.writeFileSync(path.join(tmp, 'complete'), present.join(','));
  try {
    fs.renameSync(tmp, dir);
  } catch (err) {
    // Another run finished first.
    fs.rmSync(tmp, { recursive: true, force: true });
  }
  return dir;
}

// A copy of the package as npm would install it, without build/.
function packageCopy(prebuildsDir) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'spanprof-package-'));
  for (const f of ['package.json', 'index.js', 'index.d.ts', 'lib', 'scripts']) {
    fs.cpSync(path.join(root, f), path.join(dir, f), { recursive: true });
  }
  if (prebuildsDir) fs.cpSync(path.join(prebuildsDir, 'prebuilds'), path.join(dir, 'prebuilds'), { recursive: true });
  const ngb = path.join(dir, 'node_modules', 'node-gyp-build');
  fs.cpSync(path.dirname(require.resolve('node-gyp-build/package.json')), ngb, { recursive: true });
  const bin = path.join(dir, 'node_modules', '.bin');
  fs.mkdirSync(bin);
  const { bin: bins } = JSON.parse(fs.readFileSync(path.join(ngb, 'package.json'), 'utf8'));
  for (const [name, file] of Object.entries(bins)) fs.symlinkSync(path.join(ngb, file), path.join(bin, name));
  return dir;
}

const probe = `
const pkg = require(process.argv[1]);
const id = pkg.profiling.start({ name: 'prebuild', samplingIntervalMicroseconds: 1000 });
let x = 0;
for (const end = Date.now() + 50; Date.now() < end;) x += Math.sqrt(x + 1);
const result = pkg.profiling.stop(id);
pkg.metrics.start();
console.log(JSON.stringify({
  abi: process.versions.modules,
  loaded: Object.keys(require.cache).filter((f) => f.endsWith('.node')),
  samples: result.stacktraces.length,
  metrics: Object.keys(pkg.metrics.collect()),
}));
`;

test('prebuilt binaries', { timeout: 600000 }, async (t) => {
  const built = prebuilds();
  const copy = packageCopy(built);
  t.after(() => fs.rmSync(copy, { recursive: true, force: true }));

  for (const { major, dir } of available) {
    await t.test(`node ${major} loads its prebuild with build/ absent`, { skip: dir ? false : `no Node.js ${major} on this machine` }, () => {
      const node = path.join(dir, 'bin', 'node');
      const out = JSON.parse(childProcess.execFileSync(node, ['-e', probe, copy]).toString());
      assert.deepStrictEqual(out.loaded, [path.join(copy, 'prebuilds', tuple, binaryName(out.abi))]);
      assert.ok(out.samples > 0, 'the prebuild profiles');
      assert.deepStrictEqual(out.metrics, ['eventLoopLag', 'gc']);
    });
  }

  await t.test('a stale build/ of another ABI gives way to the prebuild', () => {
    const other = fs.readdirSync(path.join(copy, 'prebuilds', tuple))
      .find((f) => f !== binaryName(process.versions.modules));
    if (!other) return t.skip('only one major on this machine');
    const release = path.join(copy, 'build', 'Release');
    fs.mkdirSync(release, { recursive: true });
    fs.copyFileSync(path.join(copy, 'prebuilds', tuple, other), path.join(release, 'spanprof.node'));
    try {
      const out = JSON.parse(childProcess.execFileSync(process.execPath, ['-e', probe, copy]).toString());
      assert.deepStrictEqual(out.loaded, [path.join(copy, 'prebuilds', tuple, binaryName(process.versions.modules))]);
    } finally {
      fs.rmSync(path.join(copy, 'build'), { recursive: true, force: true });
    }
  });

  await t.test('a prebuild of another ABI under this ABI\'s name is refused with the engine\'s reason', (t) => {
    const dir = path.join(copy, 'prebuilds', tuple);
    const own = path.join(dir, binaryName(process.versions.modules));
    const other = fs.readdirSync(dir).find((f) => f !== path.basename(own));
    if (!other) return t.skip('only one major on this machine');
    const saved = `${own}.saved`;
    fs.renameSync(own, saved);
    fs.copyFileSync(path.join(dir, other), own);
    try {
      const run = childProcess.spawnSync(process.execPath, ['-e', probe, copy], { encoding: 'utf8' });
      assert.strictEqual(run.status, 1, run.stderr);
      assert.match(run.stderr, /spanprof: no usable native binary/);
      assert.match(run.stderr, /NODE_MODULE_VERSION|different Node\.js version/);
    } finally {
      fs.renameSync(saved, own);
    }
  });

  await t.test('a musl system does not load the glibc prebuilds', () => {
    const run = childProcess.spawnSync(process.execPath, ['-e', probe, copy], {
      encoding: 'utf8', env: { ...process.env, LIBC: 'musl' },
    });
    assert.strictEqual(run.status, 1, run.stderr);
    assert.match(run.stderr, /spanprof: no usable native binary.*No native build was found/);
  });

  await t.test('npm install compiles, and checks the headers, only when no prebuild fits', () => {
    const marker = path.join(copy, 'compiled');
    // Stands in for the header check, which runs right before compiling.
    fs.writeFileSync(path.join(copy, 'scripts', 'check-deps.js'),
      `require('fs').writeFileSync(${JSON.stringify(marker)}, ''); process.exit(3);\n`);
    const install = () => childProcess.spawnSync('npm', ['run', 'install', '--silent'], {
      cwd: copy,
      env: { ...process.env, PATH: `${path.dirname(process.execPath)}${path.delimiter}${process.env.PATH}` },
      encoding: 'utf8',
    });

    const withPrebuild = install();
    assert.strictEqual(withPrebuild.status, 0, withPrebuild.stderr);
    assert.ok(!fs.existsSync(marker), 'no compile with a matching prebuild');
    assert.ok(!fs.existsSync(path.join(copy, 'build')));

    fs.rmSync(path.join(copy, 'prebuilds'), { recursive: true });
    const without = install();
    assert.notStrictEqual(without.status, 0);
    assert.ok(fs.existsSync(marker), 'the header check ran before compiling');
  });
});

test('a load without a usable binary names the platform, the ABI and the fix', async (t) => {
  const copy = packageCopy(null);
  t.after(() => fs.rmSync(copy, { recursive: true, force: true }));
  const junk = (rel) => () => {
    fs.mkdirSync(path.dirname(path.join(copy, rel)), { recursive: true });
    fs.writeFileSync(path.join(copy, rel), 'not a shared object');
  };
  const otherArch = (rel) => () => {
    const elf = fs.readFileSync(path.join(root, 'build', 'Release', 'spanprof.node'));
    elf.writeUInt16LE(process.arch === 'arm64' ? 0x3e : 0xb7, 18);
    fs.mkdirSync(path.dirname(path.join(copy, rel)), { recursive: true });
    fs.writeFileSync(path.join(copy, rel), elf);
  };
  const cases = [
    { name: 'neither build/ nor prebuilds/', setup: () => {}, reason: /No native build was found/ },
    { name: 'a build/ that does not load', setup: junk('build/Release/spanprof.node'), reason: /build.Release.spanprof\.node/ },
    { name: 'a prebuild of this ABI that does not load', setup: junk(`prebuilds/${tuple}/${binaryName(process.versions.modules)}`), reason: /node\.abi\d+\.\w+\.node/ },
    // This add-on as built here, marked as code for another processor (glibc
    // then says only that it cannot open the file).
    { name: 'a prebuild for another architecture', setup: otherArch(`prebuilds/${tuple}/${binaryName(process.versions.modules)}`), reason: /node\.abi\d+\.\w+\.node/ },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      fs.rmSync(path.join(copy, 'build'), { recursive: true, force: true });
      fs.rmSync(path.join(copy, 'prebuilds'), { recursive: true, force: true });
      c.setup();
      assert.throws(() => require(copy), (err) => {
        assert.ok(err.message.startsWith(`spanprof: no usable native binary for ${tuple}, Node.js ${process.version} (ABI ${process.versions.modules}): `), err.message);
        assert.match(err.message, c.reason);
        assert.match(err.message, /`npm install-scripts approve spanprof`/);
        assert.match(err.message, /`npm rebuild spanprof`/);
        assert.ok(err.cause instanceof Error);
        return true;
      });
    });
  }

  // The loader's reason for a binary of another ABI spans several lines; the
  // versions it names are on the later ones.
  const other = available.find((m) => m.dir && m.major !== Number(process.versions.node.split('.')[0]));
  await t.test('a build/ of another ABI keeps the loader\'s whole reason', { skip: other ? false : 'only one major on this machine' }, () => {
    fs.rmSync(path.join(copy, 'prebuilds'), { recursive: true, force: true });
    fs.mkdirSync(path.join(copy, 'build', 'Release'), { recursive: true });
    fs.copyFileSync(path.join(root, 'build', 'Release', 'spanprof.node'), path.join(copy, 'build', 'Release', 'spanprof.node'));
    const script = 'try { require(process.argv[1]); } catch (err) { console.log(err.message); }';
    const message = childProcess.execFileSync(path.join(other.dir, 'bin', 'node'), ['-e', script, copy]).toString().trim();
    assert.doesNotMatch(message, /\n/);
    assert.match(message, new RegExp(`was compiled against a different Node\\.js version using NODE_MODULE_VERSION ${process.versions.modules}\\. ` +
      'This version of Node\\.js requires NODE_MODULE_VERSION \\d+\\.'));
    assert.match(message, /\(for instance, using `npm rebuild` or `npm install`\)\. Compile one with/);
  });
});
