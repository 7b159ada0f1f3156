'use strict';

const binding = require('./build/Release/spanprof.node');

module.exports = {
  metrics: binding.metrics,
  profiling: binding.profiling,
};
