const b = require(process.argv[2]);
const { AsyncLocalStorage, createHook } = require('async_hooks');
const als = new AsyncLocalStorage();
const probe = {};
console.log('store probe', als.run(probe, () => b.frames.currentStore(als) === probe));
console.log('follow', b.frames.follow(als));
// async_hooks still fire with our promise hook installed?
let befores = 0;
const h = createHook({ before() { befores++; } }).enable();
(async () => {
  await null; await null;
  h.disable();
  console.log('async_hooks befores after SetPromiseHook:', befores);
  console.log('store across await', await als.run(probe, async () => { await null; return b.frames.currentStore(als) === probe; }));
  b.frames.unfollow();
})();
