'use strict';
// Lists which folders of src/native_ext include which, and fails when two
// folders include each other, directly or through others.
//
// A folder's glue (files named *_binding.*, and module.cc) is counted apart
// from its core: the glue reads the thread's state, which holds every
// wing's core, so glue may include state/ while state/ includes the cores.
//
//   node scripts/check-includes.js          checks, printing any cycle
//   node scripts/check-includes.js --list   prints the folder graph too
const fs = require('fs');
const path = require('path');

const ROOT = path.join(__dirname, '..', 'src', 'native_ext');
const INCLUDE = /^\s*#\s*include\s+"native_ext\/([^"]+)"/gm;

function walk(dir, out) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) walk(full, out);
    else if (/\.(h|cc)$/.test(entry.name)) out.push(path.relative(ROOT, full).split(path.sep).join('/'));
  }
  return out;
}

function nodeOf(file) {
  const folder = path.posix.dirname(file);
  const base = path.posix.basename(file);
  const glue = /_binding\.(h|cc)$/.test(base) || file === 'module.cc';
  return (folder === '.' ? '(root)' : folder) + (glue ? ' (glue)' : '');
}

// Folder graph: node -> Map(node -> [file -> included file, ...]).
function folderGraph(files) {
  const graph = new Map();
  for (const file of files) {
    const from = nodeOf(file);
    if (!graph.has(from)) graph.set(from, new Map());
    const text = fs.readFileSync(path.join(ROOT, file), 'utf8');
    for (const m of text.matchAll(INCLUDE)) {
      const to = nodeOf(m[1]);
      if (to === from) continue;
      const edges = graph.get(from);
      if (!edges.has(to)) edges.set(to, []);
      edges.get(to).push(`${file} -> ${m[1]}`);
    }
  }
  return graph;
}

// Strongly connected components with more than one folder (Tarjan).
function cycles(graph) {
  let index = 0;
  const indexOf = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const found = [];
  function visit(v) {
    indexOf.set(v, index);
    low.set(v, index);
    index++;
    stack.push(v);
    onStack.add(v);
    for (const w of (graph.get(v) || new Map()).keys()) {
      if (!indexOf.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (onStack.has(w)) {
        low.set(v, Math.min(low.get(v), indexOf.get(w)));
      }
    }
    if (low.get(v) === indexOf.get(v)) {
      const component = [];
      let w;
      do {
        w = stack.pop();
        onStack.delete(w);
        component.push(w);
      } while (w !== v);
      if (component.length > 1) found.push(component.sort());
    }
  }
  for (const v of [...graph.keys()].sort()) if (!indexOf.has(v)) visit(v);
  return found;
}

function main() {
  const graph = folderGraph(walk(ROOT, []));
  if (process.argv.includes('--list')) {
    for (const from of [...graph.keys()].sort()) {
      const targets = [...graph.get(from).keys()].sort();
      if (targets.length > 0) console.log(`${from} -> ${targets.join(', ')}`);
    }
  }
  const found = cycles(graph);
  for (const component of found) {
    console.error(`folders that include each other: ${component.join(', ')}`);
    for (const from of component) {
      for (const [to, lines] of graph.get(from)) {
        if (component.includes(to)) for (const line of lines) console.error(`  ${line}`);
      }
    }
  }
  process.exitCode = found.length > 0 ? 1 : 0;
}

if (require.main === module) main();

module.exports = { folderGraph, cycles, nodeOf };
