'use strict';
// Instructions per span switch under valgrind's callgrind (slow but exact,
// and deterministic on a shared machine): for each variant of
// bench/switch.js, the difference between a long and a short run divided by
// the difference in switches, so start-up and warm-up cancel.
// Usage: node bench/switch-instructions.js [short long]   (default 100000 500000)
const { spawn } = require('child_process');
const path = require('path');
const { labels } = require('./switch');

const bench = path.join(__dirname, 'switch.js');
const sizes = process.argv.length > 3 ? [Number(process.argv[2]), Number(process.argv[3])] : [100000, 500000];

function count(args) {
  const argv = ['--tool=callgrind', '--callgrind-out-file=/dev/null', '--smc-check=all-non-file', process.execPath, ...args];
  return new Promise((resolve, reject) => {
    const p = spawn('valgrind', argv, { stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    p.stderr.on('data', (d) => { err += d; });
    p.on('close', () => {
      const m = /Collected : (\d+)/.exec(err);
      if (m) resolve(Number(m[1]));
      else reject(new Error(`no count in: ${err.slice(-500)}`));
    });
  });
}

async function main() {
  console.log(`node ${process.version}, instructions per switch (callgrind, ${sizes.join(' vs ')} switches)`);
  const names = labels();
  const per = await Promise.all(names.map(async (_, k) => {
    const [small, large] = await Promise.all(sizes.map((n) => count([bench, '--child', String(k), String(n)])));
    return (large - small) / (sizes[1] - sizes[0]);
  }));
  names.forEach((name, k) => console.log(`  ${name.padEnd(30)} ${per[k].toFixed(0).padStart(6)}`));
}

main().catch((e) => { console.error(e); process.exit(1); });
