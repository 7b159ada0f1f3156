'use strict';
// A misspelt option is otherwise taken as absent, and its default applies
// without a word: each function that takes an options object names the keys
// it knows, and a key outside them is reported.

// The own enumerable keys of `options` that `known` does not hold. Options
// that cannot be listed (a revoked Proxy) report none: the function reads
// them as it always does.
function unknownKeys(options, known) {
  let keys;
  try {
    keys = Object.keys(options);
  } catch {
    return [];
  }
  return keys.filter((key) => !known.includes(key));
}

/** Throws a TypeError naming the first key of `options` outside `known`. */
function checkKeys(options, known, what) {
  const [key] = unknownKeys(options, known);
  if (key !== undefined) {
    throw new TypeError(`${what}: unknown option ${JSON.stringify(key)} (it takes ${known.join(', ')})`);
  }
}

module.exports = { unknownKeys, checkKeys };
