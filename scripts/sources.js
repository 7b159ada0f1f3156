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

const wantWindows = process.argv[2] === 'win';
const files = walk('src/native_ext', [])
  .filter((f) => f.endsWith('_win.cc') === wantWindows)
  .map((f) => f.split(path.sep).join('/'))
  .sort();
console.log(files.join('\n'));
