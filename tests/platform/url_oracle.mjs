// Reads a JSON array of address texts from the file named first and prints, for each, what
// Node's URL makes of it (or null when it refuses it), as one JSON array.
import { readFileSync } from 'node:fs';

const inputs = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const out = inputs.map((text) => {
  try {
    const u = new URL(text);
    return {
      href: u.href, origin: u.origin, protocol: u.protocol, username: u.username, password: u.password,
      host: u.host, hostname: u.hostname, port: u.port, pathname: u.pathname, search: u.search, hash: u.hash,
    };
  } catch {
    return null;
  }
});
process.stdout.write(JSON.stringify(out));
