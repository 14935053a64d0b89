// The site the inspection benchmark looks at: the test site on 127.0.0.1 with a manifest of
// six icons, of which the first five are unusable (so six are fetched) and the last is a
// PNG. Prints the base address, then serves until stdin closes.
import { startSite } from '../../tests/e2e/helpers/site-server.mjs';

const site = await startSite({
  icons: ['/html.png', '/big.png', '/gone1.png', '/gone2.png', '/gone3.png', '/icon.png']
    .map((src) => ({ src, sizes: '192x192' })),
});
process.stdout.write(`${site.base}\n`);
process.stdin.on('end', () => { site.server.close(); process.exit(0); });
process.stdin.resume();
