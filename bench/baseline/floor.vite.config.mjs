// Builds bench/baseline/floor-react.js, with the element module KIVO_FLOOR_SNAPSHOT, into
// KIVO_FLOOR_OUT/floor.js with the interface's own React and bundler (ui/node_modules),
// minified and kept 8-bit as the interface's scripts are.
import { fileURLToPath } from 'node:url';

const ui = fileURLToPath(new URL('../../ui/node_modules/', import.meta.url));

export default {
  logLevel: 'error',
  root: fileURLToPath(new URL('.', import.meta.url)),
  publicDir: false,
  resolve: { alias: { react: `${ui}react`, 'react-dom': `${ui}react-dom`, 'floor-snapshot': process.env.KIVO_FLOOR_SNAPSHOT } },
  build: {
    outDir: process.env.KIVO_FLOOR_OUT,
    emptyOutDir: false,
    target: 'es2022',
    modulePreload: false,
    rolldownOptions: {
      input: fileURLToPath(new URL('./floor-react.js', import.meta.url)),
      output: { format: 'es', entryFileNames: 'floor.js', charset: 'ascii' },
    },
  },
};
