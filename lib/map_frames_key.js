'use strict';

// The built-in source-map mapper (./source_mapper) maps a whole list of
// frames at once through a method under this key, which no agent's mapper
// can have; ./frame_mapping calls it where a mapper has it.
const kMapFrames = Symbol('spanprof.mapFrames');

module.exports = { kMapFrames };
