// The repository o/r the GitHub fake serves over git: "main" with one commit and the branch
// fix/add-login_page with one commit per step on top, the way a colleague pushed it.
import fs from 'node:fs';
import path from 'node:path';

import { gitIn } from './harness.mjs';

/**
 * Makes the repository in the app's folder ("work"): "main" with one commit and the branch
 * fix/add-login_page with a commit per step; answers its folder, on the branch.
 */
export function makeLoginRepo(app, steps) {
  const git = (dir, ...args) => gitIn(dir, app.home.home)(...args).trim();
  const work = path.join(app.home.dir, 'work');
  fs.mkdirSync(work);
  git(work, 'init', '-q', '-b', 'main');
  git(work, 'config', 'user.name', 'Ada Tester');
  git(work, 'config', 'user.email', 'ada@example.test');
  fs.writeFileSync(path.join(work, 'login.html'), '<p>old</p>\n');
  git(work, 'add', '-A');
  git(work, 'commit', '-qm', 'First');
  git(work, 'checkout', '-qb', 'fix/add-login_page');
  for (const step of steps) {
    fs.appendFileSync(path.join(work, 'login.html'), `<p>${step}</p>\n`);
    git(work, 'commit', '-qam', `Add the ${step}`);
  }
  return work;
}

/** Builds the repository in the app's folder and serves it from `gh`; answers the branch's head. */
export function serveLoginRepo(app, gh, steps) {
  const git = (dir, ...args) => gitIn(dir, app.home.home)(...args).trim();
  const work = makeLoginRepo(app, steps);
  const head = git(work, 'rev-parse', 'HEAD');
  git(work, 'checkout', '-q', 'main');
  const served = path.join(app.home.dir, 'served');
  fs.mkdirSync(path.join(served, 'o'), { recursive: true });
  git(app.home.dir, 'clone', '-q', '--bare', work, path.join(served, 'o/r.git'));
  gh.git = { root: served, down: false };
  return { head, bare: path.join(served, 'o/r.git') };
}
