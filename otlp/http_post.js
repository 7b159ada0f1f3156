'use strict';
// One POST with Node's own http/https. It never rejects: the outcome is the
// status and Retry-After of the answer, or the error that ended the
// request (the timeout among them). Its socket does not keep the process
// alive, so an application can exit while a request is pending.

const http = require('http');
const https = require('https');

const MAX_RETRY_AFTER_MILLIS = 300000;

// Retry-After is a number of seconds or an HTTP date.
function retryAfterMillis(value, now = Date.now()) {
  if (typeof value !== 'string' || value.trim() === '') return undefined;
  let millis;
  if (/^\d+$/.test(value.trim())) millis = Number(value.trim()) * 1000;
  else {
    const at = Date.parse(value);
    if (Number.isNaN(at)) return undefined;
    millis = at - now;
  }
  return Math.min(Math.max(millis, 0), MAX_RETRY_AFTER_MILLIS);
}

/** Resolves to { status, retryAfterMillis } or { error }. */
function post(url, { headers, body, timeoutMillis }) {
  return new Promise((resolve) => {
    let settled = false;
    const settle = (outcome) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      resolve(outcome);
    };
    let request;
    const timer = setTimeout(() => {
      settle({ error: new Error(`no answer within ${timeoutMillis} ms`) });
      request.destroy();
    }, timeoutMillis);
    timer.unref();
    const transport = url.protocol === 'https:' ? https : http;
    try {
      request = transport.request(url, {
        method: 'POST',
        headers: { ...headers, 'Content-Length': body.length },
        agent: false,
      }, (response) => {
        // The answer's body is read and dropped: the outcome is its status.
        response.on('data', () => {});
        response.on('error', () => {});
        response.on('end', () => settle({
          status: response.statusCode,
          retryAfterMillis: retryAfterMillis(response.headers['retry-after']),
        }));
      });
    } catch (error) {
      settle({ error });
      return;
    }
    request.on('socket', (socket) => socket.unref());
    request.on('error', (error) => settle({ error }));
    request.end(body);
  });
}

module.exports = { post, retryAfterMillis };
