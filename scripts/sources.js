'use strict';
// Lists the add-on's C++ sources for binding.gyp, so a new file under
// src/native_ext is built without editing the build description.
// Files ending in _win.cc are Windows-only and are added by binding.gyp.
const fs = require('fs');
const path = require('path');

function walk(dir, out) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) walk(full, out);
    else if (entry.name.endsWith('.cc')) out.push(full);
  }
  return out;
}

// Paths relative to the package's root, which is where gyp runs this.
function list(windows = false) {
  const root = path.join(__dirname, '..');
  return walk(path.join(root, 'src', 'native_ext'), [])
    .filter((f) => f.endsWith('_win.cc') === windows)
    .map((f) => path.relative(root, f).split(path.sep).join('/'))
    .sort();
}

module.exports = { list };

if (require.main === module) console.log(list(process.argv[2] === 'win').join('\n'));
