// The scripted fake: no host API of its own, only the routes a test gives it.
import { runAsChild } from './kit.mjs';

await runAsChild({});
