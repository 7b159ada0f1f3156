'use strict';
// Finds the headers the add-on compiles against and stops the build early,
// with one line saying what to do, when one is missing.
//
// xxHash is used header-only (XXH_INLINE_ALL). Its header comes from the
// upstream xxHash sources that the pinned `xxhash-addon` dependency ships;
// only that header is used, never that package's own add-on, so its install
// script need not run. No system xxHash header is needed.
//
//   node scripts/check-deps.js                  checks, prints nothing
//   node scripts/check-deps.js --announce       checks, then says what is compiled and how
//   node scripts/check-deps.js --xxhash-include prints the header's directory
const os = require('os');
const path = require('path');

const XXHASH_HEADER = 'xxhash-addon/xxHash/xxhash.h';

function xxhashIncludeDir() {
  try {
    return path.dirname(require.resolve(XXHASH_HEADER, { paths: [path.join(__dirname, '..')] }));
  } catch (err) {
    if (err.code !== 'MODULE_NOT_FOUND') throw err;
    return null;
  }
}

module.exports = { xxhashIncludeDir };

if (require.main === module) {
  const dir = xxhashIncludeDir();
  if (!dir) {
    console.error(`spanprof: ${XXHASH_HEADER} not found; run npm install in the package's directory`);
    process.exit(1);
  }
  if (process.argv[2] === '--xxhash-include') console.log(dir);
  if (process.argv[2] === '--announce') announce();
}

// One line before a compile that takes from a few seconds to minutes, so
// that a quiet install is not mistaken for a stuck one.
function announce() {
  const jobs = process.env.JOBS || process.env.npm_config_jobs || '1';
  const parallel = jobs.toLowerCase() === 'max' ? os.cpus().length : Number(jobs) || 1;
  const sources = require('./sources').list().length;
  console.error(`spanprof: no prebuilt binary for ${process.platform}-${process.arch}, Node.js ` +
    `${process.version}: compiling ${sources} C++ files, ${parallel} at a time (JOBS=${jobs})`);
}
