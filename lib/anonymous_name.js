'use strict';
// The name pprof profiles give a function the engine left unnamed: where it
// stands, "(anonymous FILE:LINE:COLUMN)" with the file's last path segment,
// so that each anonymous function is a node of its own in a profile's graph.
// The add-on's pprof writer names frames the same way.

/** Whether the engine left the function unnamed (`new Function` makes "anonymous"). */
function isAnonymousName(name) {
  return name === '' || name === 'anonymous';
}

/** "(anonymous a.js:17:5)"; the parts that are 0 are left out. */
function anonymousName(file, line, column) {
  const base = file.slice(Math.max(file.lastIndexOf('/'), file.lastIndexOf('\\')) + 1);
  if (base === '') return '(anonymous)';
  if (!(line > 0)) return `(anonymous ${base})`;
  return column > 0 ? `(anonymous ${base}:${line}:${column})` : `(anonymous ${base}:${line})`;
}

/** The anonymous names this writes, to tell them from the names of functions. */
const ANONYMOUS_NAME = /^\(anonymous( .*)?\)$/;

module.exports = { isAnonymousName, anonymousName, ANONYMOUS_NAME };
