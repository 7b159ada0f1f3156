'use strict';
// A development check, never run by the tests: the push request the
// exporter's Pyroscope target sends, next to the one @pyroscope/nodejs sends
// to the same local receiver. @pyroscope/nodejs is no dependency of the
// package; install it anywhere and name that folder:
//
//   (cd /tmp/peer && npm init -y && npm install @pyroscope/nodejs)
//   node scripts/compare-pyroscope-request.js /tmp/peer
//
// Prints, for each sender, the path, the query keys and values, the header
// names, the multipart framing and the pprof sample types and label keys.
const childProcess = require('child_process');
const path = require('path');
const zlib = require('zlib');
const { startReceiver } = require('../test/fixtures/receiver');
const { viewProfile } = require('../test/fixtures/pprof-view');

const peerDir = process.argv[2];
if (!peerDir) {
  console.error('usage: node scripts/compare-pyroscope-request.js <folder with @pyroscope/nodejs installed>');
  process.exit(2);
}

const work = `
  const { performance } = require('perf_hooks');
  function busyPeriod() { const end = performance.now() + 300; let x = 0; while (performance.now() < end) x += Math.sqrt(x + 1); }`;

const senders = {
  spanprof: (url) => `${work}
    const { startExporter } = require(${JSON.stringify(path.join(__dirname, '..', 'otlp'))});
    const { profiling } = require(${JSON.stringify(path.join(__dirname, '..'))});
    const e = startExporter({ intervalMillis: 3600000, pyroscope: { serverAddress: ${JSON.stringify(url)},
      appName: 'compare', tags: { region: 'eu' }, authToken: 'tok', tenantID: 't1' } });
    profiling.enterContext({}, '0af7651916cd43dd8448eb211c80319c', 'a0a0a0a0a0a0a0a1');
    const ctx = {};
    profiling.enterContext(ctx, '0af7651916cd43dd8448eb211c80319c', 'a0a0a0a0a0a0a0a1');
    busyPeriod();
    profiling.exitContext(ctx);
    e.shutdown();`,
  '@pyroscope/nodejs': (url) => `${work}
    const Pyroscope = require(${JSON.stringify(require.resolve('@pyroscope/nodejs', { paths: [peerDir] }))});
    Pyroscope.init({ serverAddress: ${JSON.stringify(url)}, appName: 'compare', tags: { region: 'eu' },
      authToken: 'tok', tenantID: 't1', flushIntervalMs: 1000 });
    Pyroscope.start();
    busyPeriod();
    setTimeout(() => Pyroscope.stop().then(() => process.exit(0)), 1500);`,
};

function describe(r) {
  const url = new URL(r.url, 'http://x');
  const query = Object.fromEntries([...url.searchParams].map(([k, v]) => [k, /^\d+$/.test(v) ? '<number>' : v]));
  const boundary = (/boundary=([^;\s]+)/.exec(r.headers['content-type'] || '') || [])[1];
  const text = r.body.toString('latin1');
  const head = boundary ? text.slice(0, text.indexOf('\r\n\r\n') + 4).replace(boundary, '<boundary>') : '';
  let profile = '';
  {
    // A multipart field, or (older peers) the body itself.
    const start = boundary ? r.body.indexOf('\r\n\r\n') + 4 : 0;
    const bytes = boundary ? r.body.subarray(start, r.body.length - `\r\n--${boundary}--\r\n`.length) : r.body;
    const v = viewProfile(bytes[0] === 0x1f ? zlib.gunzipSync(bytes) : bytes);
    const labels = new Set(v.samples.flatMap((s) => Object.keys(s.labels)));
    profile = `gzip ${bytes[0] === 0x1f}; types ${JSON.stringify(v.types)}; labels ${[...labels].sort().join(',')}`;
  }
  return [
    `  ${r.method} ${url.pathname} ${JSON.stringify(query)}`,
    `  headers: ${Object.keys(r.headers).filter((h) => !['host', 'connection', 'content-length'].includes(h)).sort().join(', ')}`,
    `  authorization: ${r.headers.authorization}; x-scope-orgid: ${r.headers['x-scope-orgid']}`,
    `  content-type: ${(r.headers['content-type'] || '').replace(boundary, '<boundary>')}`,
    `  multipart head: ${JSON.stringify(head)}`,
    `  profile: ${profile}`,
  ].join('\n');
}

(async () => {
  for (const [name, source] of Object.entries(senders)) {
    const receiver = await startReceiver();
    const child = childProcess.spawn(process.execPath, ['-e', source(receiver.url)], { stdio: 'inherit' });
    await new Promise((resolve) => child.on('exit', resolve));
    console.log(`${name}: ${receiver.requests.length} request(s)`);
    if (receiver.requests.length > 0) console.log(describe(receiver.requests[0]));
    await receiver.close();
  }
})();
