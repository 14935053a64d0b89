// The React page of the memory floor (bench/run --only floor): React 19 draws the welcome
// screen's markup, taken from the real window and written out as the element calls JSX compiles
// to (the module the runner generates, bench/lib/runner.mjs), and nothing else runs. What this
// page costs over the same markup with no script is what React itself takes to draw that
// screen, before any interface code.
import { createRoot } from 'react-dom/client';
import elements from 'floor-snapshot';

createRoot(document.getElementById('floor')).render(elements);
