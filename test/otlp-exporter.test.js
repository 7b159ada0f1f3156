'use strict';
// spanprof/otlp's exporter against a local receiver: the OTLP and Pyroscope
// requests, retries, the bounded queue, timeouts, refusals and shutdown.
const test = require('node:test');
const assert = require('node:assert');
const childProcess = require('node:child_process');
const path = require('node:path');
const zlib = require('node:zlib');
const { startExporter } = require('../otlp');
const { readOptions } = require('../otlp/options');
const { retryAfterMillis } = require('../otlp/http_post');
const { viewProfile } = require('./fixtures/pprof-view');
const { NO_DECODER, viewRequest } = require('./fixtures/otlp-decode');
const { startReceiver } = require('./fixtures/receiver');
const { spin, TRACE_1, inSpan } = require('./fixtures/profiling-work');

const SPAN = 'c0c0c0c0c0c0c0c1';
const fast = { intervalMillis: 3600000, cpu: { samplingIntervalMicroseconds: 1000 }, retryBaseMillis: 20 };
const work = () => inSpan({}, TRACE_1, SPAN, () => spin.spinInA(30));

test('bad options throw a TypeError before anything starts', () => {
  const cases = [
    [{ otlp: { endpoint: 'not a url' } }, /otlp.endpoint/],
    [{ otlp: { url: 'ftp://x' } }, /otlp.url/],
    [{ otlp: { url: 'http://x', headers: { a: 1 } } }, /otlp.headers.a/],
    [{ otlp: { url: 'http://x', compression: 'br' } }, /compression/],
    [{ otlp: { url: 'http://x' }, intervalMillis: -1 }, /intervalMillis/],
    [{ otlp: { url: 'http://x' }, cpu: { samplingIntervalMicroseconds: 0 } }, /samplingIntervalMicroseconds/],
    [{ otlp: { url: 'http://x' }, cpu: false }, /cpu or heap/],
    [{ pyroscope: { serverAddress: 'http://x' } }, /appName/],
    [{ pyroscope: { serverAddress: 'http://x', appName: 'a', authToken: 5 } }, /authToken/],
    [{}, /otlp or a pyroscope target/],
    [{ otlp: { url: 'http://x' }, interval: 5 }, /unknown option "interval"/],
    ['x', /options/],
  ];
  for (const [options, message] of cases) {
    assert.throws(() => readOptions(options, {}), (err) => err instanceof TypeError && message.test(err.message),
      JSON.stringify(options));
  }
  assert.throws(() => startExporter({ otlp: { endpoint: 'nope' } }), TypeError);
});

test('the OTLP target follows the exporter environment conventions, options over it', () => {
  const env = {
    OTEL_EXPORTER_OTLP_ENDPOINT: 'http://collector:4318/',
    OTEL_EXPORTER_OTLP_HEADERS: 'a=1,b=x%20y',
    OTEL_EXPORTER_OTLP_PROFILES_HEADERS: 'b=2',
    OTEL_EXPORTER_OTLP_TIMEOUT: '3000',
    OTEL_EXPORTER_OTLP_COMPRESSION: 'none',
  };
  let o = readOptions({}, env).otlp;
  assert.strictEqual(o.url.href, 'http://collector:4318/v1development/profiles');
  assert.deepStrictEqual(o.headers, { b: '2' }, 'the profiles variable replaces the general one');
  assert.strictEqual(o.timeoutMillis, 3000);
  assert.strictEqual(o.compression, 'none');
  o = readOptions({}, { OTEL_EXPORTER_OTLP_HEADERS: 'a=1,b=x%20y', OTEL_EXPORTER_OTLP_PROFILES_ENDPOINT: 'http://p:1/custom' }).otlp;
  assert.strictEqual(o.url.href, 'http://p:1/custom', 'used as is');
  assert.deepStrictEqual(o.headers, { a: '1', b: 'x y' });
  assert.strictEqual(o.compression, 'gzip');
  o = readOptions({ otlp: { endpoint: 'http://mine:4318', headers: { a: 'opt' }, timeoutMillis: 50 } }, env).otlp;
  assert.strictEqual(o.url.href, 'http://mine:4318/v1development/profiles');
  assert.deepStrictEqual(o.headers, { b: '2', a: 'opt' });
  assert.strictEqual(o.timeoutMillis, 50);
  assert.strictEqual(readOptions({ pyroscope: { serverAddress: 'http://p', appName: 'a' } }, {}).otlp, null);
});

test('Retry-After is read as seconds or as a date', () => {
  const now = Date.parse('2027-01-01T00:00:00Z');
  assert.strictEqual(retryAfterMillis('2', now), 2000);
  assert.strictEqual(retryAfterMillis('Fri, 01 Jan 2027 00:00:03 GMT', now), 3000);
  assert.strictEqual(retryAfterMillis('yesterday', now), undefined);
  assert.strictEqual(retryAfterMillis('999999', now), 300000, 'capped');
});

test('OTLP: a gzipped ExportProfilesServiceRequest at /v1development/profiles, samples linked to spans',
  { skip: NO_DECODER ? `skipped: ${NO_DECODER}` : false }, async (t) => {
    const receiver = await startReceiver();
    t.after(() => receiver.close());
    const exporter = startExporter({ ...fast, otlp: { endpoint: receiver.url, headers: { 'x-token': 'secret' } },
      resource: { 'service.name': 'exporter-test' } });
    for (let i = 0; i < 5; i++) work();
    await exporter.forceFlush();
    await exporter.shutdown();
    assert.ok(receiver.requests.length >= 1);
    const [r] = receiver.requests;
    assert.strictEqual(r.method, 'POST');
    assert.strictEqual(r.url, '/v1development/profiles');
    assert.strictEqual(r.headers['content-type'], 'application/x-protobuf');
    assert.strictEqual(r.headers['content-encoding'], 'gzip');
    assert.strictEqual(r.headers['x-token'], 'secret');
    const v = viewRequest(zlib.gunzipSync(r.body));
    assert.strictEqual(v.resource['service.name'], 'exporter-test');
    const linked = v.profiles[0].samples.filter((s) => s.linkIndex !== 0);
    assert.ok(linked.length > 0, 'samples in the span');
    for (const s of linked) assert.deepStrictEqual([s.link.traceId, s.link.spanId], [TRACE_1, SPAN]);
    assert.deepStrictEqual(exporter.stats().targets.otlp.sent, receiver.requests.length);
  });

test('Pyroscope: pushed gzipped pprof in a multipart field, name with tags, period, auth and tenant', async (t) => {
  const receiver = await startReceiver();
  t.after(() => receiver.close());
  const before = Math.floor(Date.now() / 1000);
  const exporter = startExporter({ ...fast, pyroscope: { serverAddress: `${receiver.url}/`, appName: 'svc',
    tags: { region: 'eu', env: 'dev' }, basicAuthUser: 'u', basicAuthPassword: 'p', tenantID: 'tenant-1' } });
  for (let i = 0; i < 5; i++) work();
  await exporter.shutdown();
  const [r] = receiver.requests;
  const url = new URL(r.url, receiver.url);
  assert.strictEqual(url.pathname, '/ingest');
  assert.strictEqual(url.searchParams.get('name'), 'svc{region=eu,env=dev}');
  assert.strictEqual(url.searchParams.get('spyName'), 'nodespy');
  assert.strictEqual(url.searchParams.get('sampleRate'), '1000');
  const from = Number(url.searchParams.get('from'));
  const until = Number(url.searchParams.get('until'));
  assert.ok(from >= before && until >= from && until <= Math.ceil(Date.now() / 1000));
  assert.strictEqual(r.headers.authorization, `Basic ${Buffer.from('u:p').toString('base64')}`);
  assert.strictEqual(r.headers['x-scope-orgid'], 'tenant-1');
  const boundary = /boundary=(.+)$/.exec(r.headers['content-type'])[1];
  const text = r.body.toString('latin1');
  assert.ok(text.startsWith(`--${boundary}\r\nContent-Disposition: form-data; name="profile"; filename="profile"\r\n`));
  assert.ok(text.endsWith(`\r\n--${boundary}--\r\n`));
  const start = r.body.indexOf('\r\n\r\n') + 4;
  const profile = r.body.subarray(start, r.body.length - `\r\n--${boundary}--\r\n`.length);
  assert.strictEqual(profile[0], 0x1f, 'gzipped');
  const spans = viewProfile(zlib.gunzipSync(profile)).samples.filter((s) => s.labels.span_id === SPAN);
  assert.ok(spans.length > 0, 'span labels');
});

test('Pyroscope bearer token', async (t) => {
  const receiver = await startReceiver();
  t.after(() => receiver.close());
  const exporter = startExporter({ ...fast, pyroscope: { serverAddress: receiver.url, appName: 'svc', authToken: 'tok' } });
  await exporter.shutdown();
  assert.strictEqual(receiver.requests[0].headers.authorization, 'Bearer tok');
});

test('503 with Retry-After, then success: the same period is sent again, nothing lost', async (t) => {
  const receiver = await startReceiver((r, i) => (i === 0 ? { status: 503, headers: { 'Retry-After': '0' } } : { status: 200 }));
  t.after(() => receiver.close());
  const exporter = startExporter({ ...fast, otlp: { url: `${receiver.url}/v1development/profiles` } });
  work();
  await exporter.forceFlush();
  await receiver.received(2);
  assert.deepStrictEqual(receiver.requests[1].body, receiver.requests[0].body);
  const { retries, sent, dropped } = exporter.stats().targets.otlp;
  assert.deepStrictEqual({ retries, sent, dropped }, { retries: 1, sent: 1, dropped: 0 });
  await exporter.shutdown();
});

test('400 and 413 are not retried: counted, warned about once', async (t) => {
  for (const status of [400, 413]) {
    const receiver = await startReceiver(() => ({ status }));
    t.after(() => receiver.close());
    const warnings = [];
    const onWarning = (w) => warnings.push(w.message);
    process.on('warning', onWarning);
    const exporter = startExporter({ ...fast, otlp: { url: receiver.url } });
    await exporter.forceFlush();
    await exporter.forceFlush();
    await exporter.shutdown();
    await new Promise((resolve) => setImmediate(resolve));
    process.off('warning', onWarning);
    const s = exporter.stats().targets.otlp;
    assert.strictEqual(s.retries, 0);
    assert.strictEqual(s.rejected, receiver.requests.length);
    assert.strictEqual(receiver.requests.length, 3, 'one request per period');
    assert.strictEqual(warnings.filter((m) => m.includes(`HTTP ${status}`)).length, 1);
  }
});

test('a receiver that never answers: the request times out and is retried, then given up', async (t) => {
  const receiver = await startReceiver(() => 'hang');
  t.after(() => receiver.close());
  const exporter = startExporter({ ...fast, maxAttempts: 2, otlp: { url: receiver.url, timeoutMillis: 100 } });
  process.once('warning', () => {});
  await exporter.forceFlush();
  const s = exporter.stats().targets.otlp;
  assert.deepStrictEqual([s.retries, s.failed, s.sent], [1, 1, 0]);
  assert.strictEqual(receiver.requests.length, 2);
  await exporter.shutdown();
});

test('the receiver down for several periods: the queue keeps its bound, drops are counted, delivery resumes', async () => {
  const probe = await startReceiver();
  const { port } = probe;
  await probe.close();
  const exporter = startExporter({ ...fast, intervalMillis: 50, maxQueuedPeriods: 2, maxAttempts: 1000,
    otlp: { url: `http://127.0.0.1:${port}/v1development/profiles` } });
  while (exporter.stats().periods < 8) {
    await new Promise((resolve) => setTimeout(resolve, 50));
    assert.ok(exporter.stats().targets.otlp.queued <= 2, 'bound kept');
  }
  assert.ok(exporter.stats().targets.otlp.dropped > 0, 'drops counted');
  assert.strictEqual(exporter.stats().targets.otlp.sent, 0);
  const receiver = await startReceiver(() => ({ status: 200 }), port);
  try {
    await receiver.received(2);
    await exporter.shutdown();
    assert.ok(exporter.stats().targets.otlp.sent >= 2, 'delivery resumes');
  } finally {
    await receiver.close();
  }
});

test('shutdown() at exit sends the last period; a pending send does not hold the process', async (t) => {
  const receiver = await startReceiver();
  const hanging = await startReceiver(() => 'hang');
  t.after(() => Promise.all([receiver.close(), hanging.close()]));
  const script = (url, flush) => `
    const { startExporter } = require(${JSON.stringify(path.join(__dirname, '..', 'otlp'))});
    const e = startExporter({ intervalMillis: 3600000, cpu: { samplingIntervalMicroseconds: 1000 },
      pyroscope: { serverAddress: ${JSON.stringify(url)}, appName: 'exit' } });
    const end = Date.now() + 50; while (Date.now() < end);
    ${flush}`;
  const run = (source) => new Promise((resolve) => {
    const child = childProcess.spawn(process.execPath, ['-e', source], { stdio: 'inherit' });
    child.on('exit', (code, signal) => resolve({ code, signal }));
  });
  assert.deepStrictEqual(await run(script(receiver.url, 'e.shutdown().then(() => {});')), { code: 0, signal: null });
  assert.strictEqual(receiver.requests.length, 1);
  assert.ok(receiver.requests[0].url.startsWith('/ingest?'));
  // The flush is never answered; the process ends anyway.
  assert.deepStrictEqual(await run(script(hanging.url, 'e.forceFlush();')), { code: 0, signal: null });
});
