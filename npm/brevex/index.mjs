// One module for require and import, so that both share one queue of calls.
import brevex from './index.js';

export const { minify, minifyFile } = brevex;
