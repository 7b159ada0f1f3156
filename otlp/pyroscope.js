'use strict';
// The push request a Pyroscope server (or a hosted service that takes
// pushed pprof) reads at /ingest: the gzipped pprof profile in a multipart
// field `profile`; the application name with its tags as `name`
// (`app{key=value,...}`), the period as `from`/`until` in Unix seconds, the
// format, the spy name and, for CPU profiles, the sample rate in the query; bearer or
// basic authorization and the tenant as X-Scope-OrgID.

const crypto = require('crypto');

const CRLF = '\r\n';

function multipart(profile) {
  const boundary = `----spanprof${crypto.randomBytes(16).toString('hex')}`;
  const head = `--${boundary}${CRLF}Content-Disposition: form-data; name="profile"; filename="profile"${CRLF}` +
    `Content-Type: application/octet-stream${CRLF}${CRLF}`;
  return {
    body: Buffer.concat([Buffer.from(head), profile, Buffer.from(`${CRLF}--${boundary}--${CRLF}`)]),
    contentType: `multipart/form-data; boundary=${boundary}`,
  };
}

function nameOf(appName, tags) {
  const pairs = Object.keys(tags).map((k) => `${k}=${tags[k]}`);
  return pairs.length === 0 ? appName : `${appName}{${pairs.join(',')}}`;
}

/** The request for one gzipped pprof profile of [fromMillis, untilMillis). */
function pyroscopeRequest(target, profile, { fromMillis, untilMillis, sampleRate }) {
  const url = new URL(target.server.href.replace(/\/+$/, '') + '/ingest');
  url.searchParams.set('name', nameOf(target.appName, target.tags));
  url.searchParams.set('from', String(Math.floor(fromMillis / 1000)));
  url.searchParams.set('until', String(Math.ceil(untilMillis / 1000)));
  url.searchParams.set('spyName', 'nodespy');
  url.searchParams.set('format', 'pprof');
  if (sampleRate !== undefined) url.searchParams.set('sampleRate', String(sampleRate));
  const { body, contentType } = multipart(profile);
  const headers = { 'Content-Type': contentType };
  if (target.authToken !== undefined) {
    headers.Authorization = `Bearer ${target.authToken}`;
  } else if (target.basicAuthUser && target.basicAuthPassword) {
    headers.Authorization = `Basic ${Buffer.from(`${target.basicAuthUser}:${target.basicAuthPassword}`).toString('base64')}`;
  }
  if (target.tenantID) headers['X-Scope-OrgID'] = target.tenantID;
  return { url, headers, body };
}

module.exports = { pyroscopeRequest };
