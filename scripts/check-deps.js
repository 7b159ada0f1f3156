'use strict';
// Stops the build early, with one line naming what to install, when a
// header the add-on compiles against is missing.
const fs = require('fs');
const path = require('path');

const includeDirs = ['/usr/include', '/usr/local/include', '/opt/homebrew/include']
  .concat((process.env.CPATH || '').split(path.delimiter).filter(Boolean));

if (process.platform !== 'win32' &&
    !includeDirs.some((dir) => fs.existsSync(path.join(dir, 'xxhash.h')))) {
  console.error('spanprof: xxhash.h not found; install the xxHash headers ' +
    '(Debian/Ubuntu: apt-get install libxxhash-dev)');
  process.exit(1);
}
