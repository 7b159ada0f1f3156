'use strict';

const path = require('path');

// The add-on compiled in build/ (a development tree, or an install that had
// to compile) comes first; without one, or when it was made for another
// Node.js, the prebuilt binary of this Node.js's ABI from prebuilds/.
function loadBinding() {
  try {
    return require('./build/Release/spanprof.node');
  } catch (err) {
    if (err.code !== 'MODULE_NOT_FOUND' && err.code !== 'ERR_DLOPEN_FAILED') throw err;
    const prebuild = path.join(__dirname, 'prebuilds', `${process.platform}-${process.arch}`,
      `node.abi${process.versions.modules}.node`);
    try {
      return require(prebuild);
    } catch (prebuildErr) {
      if (prebuildErr.code !== 'MODULE_NOT_FOUND') throw prebuildErr;
    }
    // Any other prebuild that fits (node-gyp-build's naming rules), else its
    // error naming this platform, architecture and ABI.
    try {
      return require('node-gyp-build')(__dirname);
    } catch (searchErr) {
      if (err.code === 'ERR_DLOPEN_FAILED') throw err;
      throw searchErr;
    }
  }
}

const binding = loadBinding();

module.exports = {
  metrics: binding.metrics,
  profiling: binding.profiling,
  pprof: require('./pprof-collect')(binding.pprof),
};
