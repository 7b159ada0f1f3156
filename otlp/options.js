'use strict';
// The exporter's options, checked before anything starts: a bad value
// throws a TypeError naming it. The OTLP target follows the OpenTelemetry
// exporter conventions, options over the environment:
//   OTEL_EXPORTER_OTLP_PROFILES_ENDPOINT  the full URL, used as is
//   OTEL_EXPORTER_OTLP_ENDPOINT           a base, /v1development/profiles added
//   OTEL_EXPORTER_OTLP_[PROFILES_]HEADERS  `key=value,...`, percent-encoded
//   OTEL_EXPORTER_OTLP_[PROFILES_]TIMEOUT  milliseconds
//   OTEL_EXPORTER_OTLP_[PROFILES_]COMPRESSION  `gzip` or `none`

const { checkKeys } = require('../lib/option_keys');

const PROFILES_PATH = '/v1development/profiles';
const DEFAULTS = {
  intervalMillis: 10000,
  samplingIntervalMicroseconds: 10000,
  sampleIntervalBytes: 524288,
  timeoutMillis: 10000,
  maxQueuedPeriods: 8,
  maxAttempts: 6,
};

function fail(what, must) {
  throw new TypeError(`startExporter: ${what} must be ${must}`);
}

function positiveInteger(value, fallback, what) {
  if (value === undefined) return fallback;
  if (!Number.isInteger(value) || value <= 0) fail(what, 'a positive integer');
  return value;
}

function optionalObject(value, what) {
  if (value === undefined || value === null) return undefined;
  if (typeof value !== 'object') fail(what, 'an object');
  return value;
}

function httpUrl(text, what) {
  if (typeof text !== 'string') fail(what, 'a URL string');
  let url;
  try {
    url = new URL(text);
  } catch {
    fail(what, `an http or https URL (got ${JSON.stringify(text)})`);
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') fail(what, 'an http or https URL');
  return url;
}

function stringRecord(value, what) {
  if (value === undefined) return {};
  if (value === null || typeof value !== 'object' || Array.isArray(value)) fail(what, 'an object of strings');
  const out = {};
  for (const key of Object.keys(value)) {
    if (typeof value[key] !== 'string') fail(`${what}.${key}`, 'a string');
    out[key] = value[key];
  }
  return out;
}

function decode(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

function envHeaders(text) {
  const out = {};
  if (typeof text !== 'string') return out;
  for (const pair of text.split(',')) {
    const at = pair.indexOf('=');
    if (at <= 0) continue;
    out[decode(pair.slice(0, at).trim())] = decode(pair.slice(at + 1).trim());
  }
  return out;
}

// The first of the profiles-specific and the general variable that is set.
function envOf(env, suffix) {
  const specific = env[`OTEL_EXPORTER_OTLP_PROFILES_${suffix}`];
  if (specific !== undefined && specific !== '') return specific;
  const general = env[`OTEL_EXPORTER_OTLP_${suffix}`];
  return general !== undefined && general !== '' ? general : undefined;
}

function readOtlp(option, env) {
  const o = optionalObject(option, 'otlp') || {};
  let url;
  if (o.url !== undefined) {
    url = httpUrl(o.url, 'otlp.url');
  } else if (o.endpoint !== undefined) {
    url = new URL(httpUrl(o.endpoint, 'otlp.endpoint').href.replace(/\/+$/, '') + PROFILES_PATH);
  } else if (env.OTEL_EXPORTER_OTLP_PROFILES_ENDPOINT) {
    url = httpUrl(env.OTEL_EXPORTER_OTLP_PROFILES_ENDPOINT, 'OTEL_EXPORTER_OTLP_PROFILES_ENDPOINT');
  } else if (env.OTEL_EXPORTER_OTLP_ENDPOINT) {
    url = new URL(httpUrl(env.OTEL_EXPORTER_OTLP_ENDPOINT, 'OTEL_EXPORTER_OTLP_ENDPOINT').href
      .replace(/\/+$/, '') + PROFILES_PATH);
  } else {
    if (option !== undefined && option !== null) fail('otlp', 'given a url or an endpoint (or the environment one)');
    return null;
  }
  const headers = { ...envHeaders(envOf(env, 'HEADERS')), ...stringRecord(o.headers, 'otlp.headers') };
  let timeoutMillis = o.timeoutMillis;
  if (timeoutMillis === undefined && envOf(env, 'TIMEOUT') !== undefined) {
    const fromEnv = Number(envOf(env, 'TIMEOUT'));
    if (Number.isInteger(fromEnv) && fromEnv > 0) timeoutMillis = fromEnv;
  }
  timeoutMillis = positiveInteger(timeoutMillis, DEFAULTS.timeoutMillis, 'otlp.timeoutMillis');
  let compression = o.compression !== undefined ? o.compression : envOf(env, 'COMPRESSION');
  if (compression === undefined) compression = 'gzip';
  if (compression !== 'gzip' && compression !== 'none') fail('otlp.compression', "'gzip' or 'none'");
  return { url, headers, timeoutMillis, compression };
}

function readPyroscope(option) {
  const o = optionalObject(option, 'pyroscope');
  if (o === undefined) return null;
  const server = httpUrl(o.serverAddress, 'pyroscope.serverAddress');
  if (typeof o.appName !== 'string' || o.appName === '') fail('pyroscope.appName', 'a non-empty string');
  const tags = stringRecord(o.tags, 'pyroscope.tags');
  for (const key of ['authToken', 'basicAuthUser', 'basicAuthPassword', 'tenantID']) {
    if (o[key] !== undefined && typeof o[key] !== 'string') fail(`pyroscope.${key}`, 'a string');
  }
  return {
    server,
    appName: o.appName,
    tags,
    authToken: o.authToken,
    basicAuthUser: o.basicAuthUser,
    basicAuthPassword: o.basicAuthPassword,
    tenantID: o.tenantID,
    timeoutMillis: positiveInteger(o.timeoutMillis, DEFAULTS.timeoutMillis, 'pyroscope.timeoutMillis'),
  };
}

function readCpu(option) {
  if (option === false) return null;
  const o = option === undefined || option === true ? {} : optionalObject(option, 'cpu');
  return {
    samplingIntervalMicroseconds: positiveInteger(o.samplingIntervalMicroseconds,
      DEFAULTS.samplingIntervalMicroseconds, 'cpu.samplingIntervalMicroseconds'),
  };
}

function readHeap(option) {
  if (option === undefined || option === false) return null;
  const o = option === true ? {} : optionalObject(option, 'heap');
  return {
    sampleIntervalBytes: positiveInteger(o.sampleIntervalBytes, DEFAULTS.sampleIntervalBytes,
      'heap.sampleIntervalBytes'),
  };
}

const KEYS = ['otlp', 'pyroscope', 'cpu', 'heap', 'resource', 'sourceMaps', 'intervalMillis',
  'maxQueuedPeriods', 'maxAttempts', 'retryBaseMillis'];

function readOptions(options = {}, env = process.env) {
  if (options === null || typeof options !== 'object') fail('options', 'an object');
  checkKeys(options, KEYS, 'startExporter');
  const otlp = readOtlp(options.otlp, env);
  const pyroscope = readPyroscope(options.pyroscope);
  if (otlp === null && pyroscope === null) {
    fail('options', 'given an otlp or a pyroscope target (or OTEL_EXPORTER_OTLP_[PROFILES_]ENDPOINT)');
  }
  const cpu = readCpu(options.cpu);
  const heap = readHeap(options.heap);
  if (cpu === null && heap === null) fail('options', 'asking for cpu or heap profiles');
  if (options.resource !== undefined && (options.resource === null || typeof options.resource !== 'object')) {
    fail('resource', 'an object');
  }
  const sourceMaps = options.sourceMaps;
  if (sourceMaps !== undefined && typeof sourceMaps !== 'boolean' &&
      !(sourceMaps !== null && typeof sourceMaps === 'object' && typeof sourceMaps.mapFrame === 'function')) {
    fail('sourceMaps', 'a boolean or an object with a mapFrame function');
  }
  return {
    otlp,
    pyroscope,
    cpu,
    heap,
    resource: options.resource,
    sourceMaps,
    intervalMillis: positiveInteger(options.intervalMillis, DEFAULTS.intervalMillis, 'intervalMillis'),
    maxQueuedPeriods: positiveInteger(options.maxQueuedPeriods, DEFAULTS.maxQueuedPeriods, 'maxQueuedPeriods'),
    maxAttempts: positiveInteger(options.maxAttempts, DEFAULTS.maxAttempts, 'maxAttempts'),
    retryBaseMillis: positiveInteger(options.retryBaseMillis, 1000, 'retryBaseMillis'),
  };
}

module.exports = { readOptions, PROFILES_PATH };
