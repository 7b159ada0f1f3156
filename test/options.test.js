'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { profiling } = require('../');

const ok = { samplingIntervalMicroseconds: 1000 };
const throwing = () => { throw new Error('from the caller'); };

test('the options parser reports each fault with its message, in order', () => {
  const cases = [
    [undefined, 'CpuProfiler: invalid argument.'],
    ['cpu', 'CpuProfiler: invalid argument.'],
    [5, 'CpuProfiler: invalid argument.'],
    [null, 'CpuProfiler: invalid argument.'],
    [Symbol('x'), 'CpuProfiler: invalid argument.'],
    [{}, 'CpuProfiler: name required.'],
    [{ name: 5 }, 'CpuProfiler: name required.'],
    [{ name: new String('cpu') }, 'CpuProfiler: name required.'],
    [{ get name() { return throwing(); } }, 'CpuProfiler: name required.'],
    [new Proxy({}, { get: throwing }), 'CpuProfiler: name required.'],
    [(() => { const r = Proxy.revocable({}, {}); r.revoke(); return r.proxy; })(),
      'CpuProfiler: name required.'],
    [{ name: '' }, "CpuProfiler: name can't be empty."],
    [{ name: '', samplingIntervalMicroseconds: 'x' }, "CpuProfiler: name can't be empty."],
    [{ name: 'a'.repeat(64), ...ok }, 'StartProfiling: name does not fit 64 bytes.'],
    [{ name: '€'.repeat(22), ...ok }, 'StartProfiling: name does not fit 64 bytes.'],
    [{ name: 'x'.repeat(1 << 20), ...ok }, 'StartProfiling: name does not fit 64 bytes.'],
    [{ name: 'opts-a' }, 'CpuProfiler: samplingIntervalMicroseconds is not a number.'],
    [{ name: 'opts-a', samplingIntervalMicroseconds: '10' },
      'CpuProfiler: samplingIntervalMicroseconds is not a number.'],
    [{ name: 'opts-a', samplingIntervalMicroseconds: 10n },
      'CpuProfiler: samplingIntervalMicroseconds is not a number.'],
    [{ name: 'opts-a', get samplingIntervalMicroseconds() { return throwing(); } },
      'CpuProfiler: samplingIntervalMicroseconds is not a number.'],
  ];
  // Each message opens with its fixed sentence; those of a wrong value go on
  // to name the option and what was given.
  const detail = {
    'CpuProfiler: invalid argument.': / It takes an options object with name and samplingIntervalMicroseconds, got \w+\.$/,
    'CpuProfiler: name required.': / The option name must be a string, got (\w+|an unreadable value)\.$/,
    "CpuProfiler: name can't be empty.": /^$/,
    'StartProfiling: name does not fit 64 bytes.': / The option name takes at most 63 bytes of UTF-8\.$/,
    'CpuProfiler: samplingIntervalMicroseconds is not a number.':
      / The option samplingIntervalMicroseconds \(.*\) must be a number, got (\w+|an unreadable value)\.$/,
  };
  const check = (message) => (e) => e instanceof Error && e.message.startsWith(message) &&
    detail[message].test(e.message.slice(message.length));
  for (const [index, [options, message]] of cases.entries()) {
    assert.throws(() => profiling.getOrCreateCpuProfiler(options), check(message),
      `case ${index} -> ${message}`);
    assert.throws(() => profiling.start(options), check(message));
  }
  // What was given, as typeof names it.
  assert.throws(() => profiling.start(), /got undefined\.$/);
  assert.throws(() => profiling.start({ name: 5 }), /must be a string, got number\.$/);
  assert.throws(() => profiling.start({ name: 'opts-a', samplingIntervalMicroseconds: '10' }),
    /must be a number, got string\.$/);
  assert.throws(() => profiling.start({ name: 'opts-a', get samplingIntervalMicroseconds() { return throwing(); } }),
    /must be a number, got an unreadable value\.$/);
});

test('names of up to 63 UTF-8 bytes are accepted and found again', () => {
  const long = 'n'.repeat(63);
  const wide = '€'.repeat(21); // 63 bytes
  const id = profiling.getOrCreateCpuProfiler({ name: long, ...ok });
  assert.strictEqual(typeof id, 'number');
  assert.strictEqual(profiling.getOrCreateCpuProfiler({ name: long, ...ok }), id);
  const wideId = profiling.getOrCreateCpuProfiler({ name: wide, ...ok });
  assert.notStrictEqual(wideId, id);
  assert.strictEqual(profiling.getOrCreateCpuProfiler({ name: wide, ...ok }), wideId);
});

test('ids count up from creation and names compare exactly', () => {
  const a = profiling.getOrCreateCpuProfiler({ name: 'ids-cpu', ...ok });
  const b = profiling.getOrCreateCpuProfiler({ name: 'ids-Cpu', ...ok });
  const c = profiling.getOrCreateCpuProfiler({ name: 'ids-cpu', samplingIntervalMicroseconds: 10 });
  assert.strictEqual(b, a + 1);
  assert.strictEqual(c, a);
});

test('optional keys never fail, whatever they hold', () => {
  const values = [undefined, null, 1, 'x', {}, 1.5, -1, NaN, Infinity, -Infinity,
    2 ** 63, -(2 ** 63), 10n, Symbol('s')];
  for (const v of values) {
    const id = profiling.getOrCreateCpuProfiler({
      name: 'optional-keys', ...ok, recordDebugInfo: v,
      onlyFilteredStacktraces: v, maxSampleCutoffDelayMicroseconds: v,
    });
    assert.strictEqual(typeof id, 'number');
  }
  const id = profiling.getOrCreateCpuProfiler({
    name: 'optional-keys', ...ok,
    get recordDebugInfo() { return throwing(); },
    get onlyFilteredStacktraces() { return throwing(); },
    get maxSampleCutoffDelayMicroseconds() { return throwing(); },
  });
  assert.strictEqual(typeof id, 'number');
});

test('sampling intervals of any number are accepted', () => {
  for (const v of [10.9, -5, 0, 2 ** 31, -(2 ** 40), NaN, Infinity]) {
    assert.strictEqual(typeof profiling.getOrCreateCpuProfiler(
      { name: 'intervals', samplingIntervalMicroseconds: v }), 'number');
  }
});
