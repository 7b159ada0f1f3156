'use strict';
// The OpenTelemetry packages are optional peers of spanprof: an agent that
// uses spanprof/otel brings its own copies, and gets an error naming the one
// it lacks instead of a bare resolution failure.

function requirePeer(name) {
  try {
    return require(name);
  } catch (err) {
    if (err && err.code === 'MODULE_NOT_FOUND' && String(err.message).includes(`'${name}'`)) {
      const missing = new Error(`spanprof/otel needs the package ${name}; install it next to spanprof ` +
        `(npm install ${name})`, { cause: err });
      missing.code = 'SPANPROF_MISSING_PEER';
      throw missing;
    }
    throw err;
  }
}

module.exports = {
  api: requirePeer('@opentelemetry/api'),
  asyncHooks: requirePeer('@opentelemetry/context-async-hooks'),
};
