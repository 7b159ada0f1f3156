'use strict';
// Delivery of one target's periods: a bounded queue (when full, the oldest
// period is dropped and counted), one request at a time, and the OTLP
// exporters' retry rules. A period is retried with exponential backoff and
// jitter on 429, 502, 503, 504, a network error or a timeout, after the
// answer's Retry-After when it gives one; any other answer that is not a
// success drops it (counted, and warned about once per status). After
// `maxAttempts` sends it is dropped as failed. Nothing here throws into the
// application, and every timer is unref'd.

const { post } = require('./http_post');

const RETRYABLE = new Set([429, 502, 503, 504]);
const MAX_BACKOFF_MILLIS = 60000;

class Delivery {
  constructor(name, { maxQueuedPeriods, maxAttempts, retryBaseMillis, timeoutMillis }, busy) {
    this.name = name;
    this.maxQueued = maxQueuedPeriods;
    this.maxAttempts = maxAttempts;
    this.retryBaseMillis = retryBaseMillis;
    this.timeoutMillis = timeoutMillis;
    this.busy = busy;  // adds the time of a section run on the loop
    this.queue = [];   // { url, headers, body, attempts }
    this.sending = false;
    this.retryTimer = null;
    this.idleWaiters = [];
    this.warned = new Set();
    this.stats = { sent: 0, dropped: 0, rejected: 0, failed: 0, retries: 0 };
  }

  enqueue(request) {
    this.queue.push({ ...request, attempts: 0 });
    while (this.queue.length > this.maxQueued) {
      this.queue.shift();
      this.stats.dropped++;
    }
    this.pump();
  }

  get queued() {
    return this.queue.length;
  }

  // Resolves when nothing is queued or in flight.
  idle() {
    if (!this.sending && this.queue.length === 0) return Promise.resolve();
    return new Promise((resolve) => this.idleWaiters.push(resolve));
  }

  // Sends what is queued now, without waiting out a retry's backoff.
  hurry() {
    if (this.retryTimer !== null) {
      clearTimeout(this.retryTimer);
      this.retryTimer = null;
    }
    this.pump();
  }

  // Gives up what is left (counted as dropped).
  abandon() {
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = null;
    this.stats.dropped += this.queue.length;
    this.queue = [];
    if (!this.sending) this.settleIdle();
  }

  settleIdle() {
    if (this.sending || this.queue.length > 0) return;
    const waiters = this.idleWaiters;
    this.idleWaiters = [];
    for (const resolve of waiters) resolve();
  }

  pump() {
    if (this.sending || this.retryTimer !== null) return;
    if (this.queue.length === 0) {
      this.settleIdle();
      return;
    }
    const item = this.queue.shift();
    this.sending = true;
    item.attempts++;
    post(item.url, { headers: item.headers, body: item.body, timeoutMillis: this.timeoutMillis })
      .then((outcome) => this.busy(() => this.settle(item, outcome)));
  }

  settle(item, outcome) {
    this.sending = false;
    const { status, error } = outcome;
    if (error === undefined && status >= 200 && status < 300) {
      this.stats.sent++;
    } else if (error !== undefined || RETRYABLE.has(status)) {
      if (item.attempts >= this.maxAttempts) {
        this.stats.failed++;
        this.warnOnce(`failed:${error ? 'error' : status}`,
          `gave up a period after ${item.attempts} attempts (${error ? error.message : `HTTP ${status}`})`);
      } else {
        this.stats.retries++;
        // Put back first in line, unless newer periods filled the queue.
        this.queue.unshift(item);
        while (this.queue.length > this.maxQueued) {
          this.queue.shift();
          this.stats.dropped++;
        }
        const backoff = Math.min(MAX_BACKOFF_MILLIS, this.retryBaseMillis * 2 ** (item.attempts - 1));
        const delay = outcome.retryAfterMillis !== undefined ? outcome.retryAfterMillis
          : backoff / 2 + Math.random() * (backoff / 2);
        this.retryTimer = setTimeout(() => this.busy(() => {
          this.retryTimer = null;
          this.pump();
        }), delay);
        this.retryTimer.unref();
        return;
      }
    } else {
      this.stats.rejected++;
      this.warnOnce(`status:${status}`, `the receiver refused a period with HTTP ${status}; such periods are dropped`);
    }
    this.pump();
  }

  warnOnce(key, message) {
    if (this.warned.has(key)) return;
    this.warned.add(key);
    process.emitWarning(`spanprof exporter (${this.name}): ${message}`, { code: 'SPANPROF_EXPORTER' });
  }
}

module.exports = { Delivery };
