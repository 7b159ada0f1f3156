'use strict';
// The load of one server, as a process of its own: CONNECTIONS keep-alive
// connections to 127.0.0.1, each sending its next request as soon as the
// last one is answered, until the deadline or the request cap.
//
//   node load.js PORT SECONDS

const http = require('http');

const CONNECTIONS = 48;
const MAX_REQUESTS = 5e6;
const port = Number(process.argv[2]);
const deadline = Date.now() + Number(process.argv[3]) * 1000;
const agent = new http.Agent({ keepAlive: true, maxSockets: CONNECTIONS });
let sent = 0;
let errors = 0;

function one() {
  return new Promise((resolve) => {
    const req = http.get({ host: '127.0.0.1', port, path: '/', agent }, (res) => {
      res.resume();
      res.on('end', resolve);
    });
    req.on('error', () => { errors++; setTimeout(resolve, 10); });
    req.setTimeout(10000, () => req.destroy(new Error('timed out')));
  });
}

async function connection() {
  while (Date.now() < deadline && sent < MAX_REQUESTS) {
    sent++;
    await one();
  }
}

Promise.all(Array.from({ length: CONNECTIONS }, connection)).then(() => {
  agent.destroy();
  if (process.send) process.send({ cmd: 'done', sent, errors });
  process.exit(0);
});
