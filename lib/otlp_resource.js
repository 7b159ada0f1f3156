'use strict';
// The resource an OTLP request describes, as a flat list [key, value, ...]
// for the native writer: the process's own attributes, then those of
// OTEL_RESOURCE_ATTRIBUTES and OTEL_SERVICE_NAME, then the `resource`
// option's, later ones replacing earlier ones of the same key. Reading an
// agent's object can run its getters and proxies: whatever throws or is not
// a string, finite number or boolean is left out, and long text is cut, so
// no resource can make a collect throw or a request grow without bound.

const MAX_KEY_LENGTH = 256;
const MAX_VALUE_LENGTH = 4096;
const MAX_ATTRIBUTES = 128;

function processAttributes() {
  return [
    ['service.name', `unknown_service:${process.argv0 ? require('path').basename(process.argv0) : 'node'}`],
    ['process.pid', process.pid],
    ['process.runtime.name', 'nodejs'],
    ['process.runtime.version', process.versions.node],
    ['process.runtime.description', 'Node.js'],
  ];
}

function decode(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

// OTEL_RESOURCE_ATTRIBUTES is `key=value` pairs joined by commas, each
// part percent-encoded; a pair without `=` is skipped.
function environmentAttributes(env) {
  const out = [];
  const list = env.OTEL_RESOURCE_ATTRIBUTES;
  if (typeof list === 'string') {
    for (const pair of list.split(',')) {
      const at = pair.indexOf('=');
      if (at <= 0) continue;
      const key = decode(pair.slice(0, at).trim());
      if (key !== '') out.push([key, decode(pair.slice(at + 1).trim())]);
    }
  }
  const service = env.OTEL_SERVICE_NAME;
  if (typeof service === 'string' && service.trim() !== '') out.push(['service.name', service.trim()]);
  return out;
}

function cleanValue(value) {
  switch (typeof value) {
    case 'string': return value.length > MAX_VALUE_LENGTH ? value.slice(0, MAX_VALUE_LENGTH) : value;
    case 'number': return Number.isFinite(value) ? value : undefined;
    case 'boolean': return value;
    case 'bigint': return String(value);
    default: return undefined;
  }
}

function optionAttributes(resource) {
  const out = [];
  if (resource === null || typeof resource !== 'object') return out;
  let keys;
  try {
    keys = Object.keys(resource);
  } catch {
    return out;
  }
  for (const key of keys.slice(0, MAX_ATTRIBUTES)) {
    if (key === '' || key.length > MAX_KEY_LENGTH) continue;
    let value;
    try {
      value = cleanValue(resource[key]);
    } catch {
      continue;
    }
    if (value !== undefined) out.push([key, value]);
  }
  return out;
}

/** The resource as [key, value, ...], each key once. */
function resourceList(resource, env = process.env) {
  const byKey = new Map();
  for (const [key, value] of [...processAttributes(), ...environmentAttributes(env),
    ...optionAttributes(resource)]) {
    byKey.delete(key);
    if (byKey.size < MAX_ATTRIBUTES) byKey.set(key, cleanValue(value));
  }
  const flat = [];
  for (const [key, value] of byKey) flat.push(key, value);
  return flat;
}

module.exports = { resourceList };
