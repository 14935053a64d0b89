// Opening a pull request from the real window on each kind of code host: a clone of the same
// repository per host (its origin naming the host's project, its branch fix/add-login_page
// pushed), fakes for GitLab, Gitea and Bitbucket Cloud reached by their host names over TLS,
// and an agent through kivo mcp. From the project's branch card the form proposes the title,
// the commit list or the repository's template, takes the whole request by keyboard (Ctrl+Enter
// creates; Escape leaves only an untouched form; Cancel asks before typed text goes) and sends
// it the way each host asks for it (a draft titled "Draft: " on GitLab and "WIP: " on Gitea),
// then shows the branch's new pull request. A branch that has one already gets that one back;
// Bitbucket, a host without an account and a repository without a remote are told why nothing
// can be created; a lost answer and a read-only sign-in are said in words, with the form kept.
// Screenshots go to KIVO_E2E_SHOTS when it is set.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';

import { gitlabControl, gitlabHandler, mr7, defaultState as gitlabState } from '../fakes/gitlab.mjs';
import { giteaControl, giteaHandler, pr as giteaPr, defaultState as giteaState } from '../fakes/gitea.mjs';
import { bitbucketControl, bitbucketHandler, defaultState as bitbucketState } from '../fakes/bitbucket.mjs';
import { startFakeHosts } from './lib/fakehosts.mjs';
import { clickWhenReady, freshHome, gitIn, invoke, invokeOk, sleep, startApp, viewShot, waitFor } from './lib/harness.mjs';
import { pressRefresh } from './lib/pulls.mjs';
import { connectMcp } from './lib/agents.mjs';
import { makeLoginRepo } from './lib/loginRepo.mjs';

const TOKEN = 'e2e-create-token-0123456789';

describe('creating a pull request on each kind of host in the real window', { timeout: 240_000 }, () => {
  let app;
  let fakes;
  let bare;
  let client;
  const h = freshHome();
  const clones = {};
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const text = (css) => js('const e = document.querySelector(arguments[0]); return e ? e.textContent : null', css);
  const click = (css, what) => clickWhenReady(app.driver, css, what);
  // The one on screen, where several views hold the same control.
  const clickShown = async (css, what) => (await waitFor(async () => {
    for (const e of await app.driver.findElements({ css })) if (await e.isDisplayed().catch(() => false)) return e;
    return null;
  }, { what })).click();
  const shot = (name) => viewShot(app, name);
  const git = (dir, ...args) => gitIn(dir, app.home.home)(...args).trim();
  const keys = (...k) => app.driver.actions().sendKeys(...k).perform();
  const withKey = (mod, k) => app.driver.actions().keyDown(mod).sendKeys(k).keyUp(mod).perform();
  const back = () => withKey(Key.SHIFT, Key.TAB);
  // The focused element by the name a screen reader gives it: its label, else its text.
  const focused = () => js(`const e = document.activeElement;
    return e ? (e.getAttribute("aria-label") || e.labels?.[0]?.textContent || e.textContent || e.tagName).trim() : null`);

  // The clone for one host: the branch is on the host already (its upstream is there), and
  // origin names the host's project.
  const run = async (action, args) => {
    const r = await client.callTool({ name: 'kivo_run', arguments: { action, args } });
    const said = r.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');
    return { ok: !r.isError, text: said, value: r.isError ? null : JSON.parse(said) };
  };
  const cloneFor = (name, url) => {
    const dir = path.join(app.home.dir, name);
    git(app.home.dir, 'clone', '-q', bare, dir);
    git(dir, 'checkout', '-q', '-b', 'fix/add-login_page', '--track', 'origin/fix/add-login_page');
    git(dir, 'remote', 'set-url', 'origin', url);
    return dir;
  };
  const openProject = async (dir) => {
    await app.driver.executeAsyncScript(`const [dir, done] = arguments;
      window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, dir);
    await js('window.__KIVO_STORES__.useProjects.getState().activate(arguments[0])', dir);
    await waitFor(async () => (await js('return window.__KIVO_STORES__.useProjects.getState().activeRoot')) === dir, { what: `${dir} in front` });
  };
  // The branch card offers creation only while the branch has no pull request: the one the host
  // holds is out of its list while the card is read again, and back for the create, as one
  // opened elsewhere meanwhile.
  const openFormMeanwhile = async (dir, list, key) => {
    const kept = list[key];
    delete list[key];
    try {
      await openCardForm(dir);
    } finally {
      if (kept !== undefined) list[key] = kept;
    }
  };
  // The form from the branch card of the project side, its state read again first.
  const openCardForm = async (dir) => {
    await clickShown('[data-pulls-app] [data-strip-tab="home"]', 'the list tab');
    await clickShown('[data-pulls-mode="project"]', 'the project side');
    // Back to the list once more should a pull request's tab have come to the front meanwhile.
    if (!(await js('return !!document.querySelector("[data-project-mode]")'))) await clickShown('[data-pulls-app] [data-strip-tab="home"]', 'the list tab');
    await pressRefresh(app.driver);
    await clickShown(`[data-project-mode="${dir}"] [data-branch-card] [data-pr-new]`, '"Create pull request" of the branch card')
      .catch(async (e) => { throw new Error(`${e.message}: ${await text('[data-pulls-column]')}`); });
    await waitFor(async () => (await focused()) === 'Title', { what: 'the keyboard in the title' });
  };
  const openForm = async (dir) => {
    await openProject(dir);
    if (!(await js('return !!document.querySelector("[data-pulls-app]")')))
      await app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('r').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    await click('[data-strip-tab="home"]', 'the list tab');
    await click('[data-pulls-mode="project"]', 'the project side');
    await click(`[data-project-mode="${dir}"] [data-branch-card] [data-pr-new]`, '"Create pull request" of the branch card');
    await waitFor(async () => (await js('return document.querySelector(\'[data-create-form] input[aria-label="Title"]\')?.value')) || null,
      { what: 'the proposed title' });
  };

  before(async () => {
    if (process.env.KIVO_E2E_SHOTS) fs.mkdirSync(process.env.KIVO_E2E_SHOTS, { recursive: true });
    fakes = await startFakeHosts({
      'gitlab.test': { control: gitlabControl }, 'gitea.test': { control: giteaControl }, 'api.bitbucket.org': { control: bitbucketControl },
    });
    const { 'gitlab.test': gl, 'gitea.test': gt, 'api.bitbucket.org': bb } = fakes.hosts;
    gl.gitlab = { ...gitlabState(), token: TOKEN, mrs: {} };
    gl.handle = gitlabHandler(gl);
    gt.gitea = { ...giteaState(), token: TOKEN, prs: {} };
    gt.handle = giteaHandler(gt);
    bb.bitbucket = { ...bitbucketState(), token: TOKEN, prs: {} };
    bb.handle = bitbucketHandler(bb);
    app = await startApp({ home: h, env: fakes.env, control: { enabled: true, external: true } });
    // The repository every host serves: main, and the branch with one commit per step.
    const work = makeLoginRepo(app, ['form', 'button', 'styles']);
    // A second base that already holds the first step.
    git(work, 'branch', 'develop', 'fix/add-login_page~2');
    git(work, 'checkout', '-q', 'main');
    bare = path.join(app.home.dir, 'r.git');
    git(app.home.dir, 'clone', '-q', '--bare', work, bare);
    clones.gitlab = cloneFor('gl-app', 'https://gitlab.test/g/sub/app.git');
    clones.gitea = cloneFor('gt-app', 'https://gitea.test/o/r.git');
    clones.bitbucket = cloneFor('bb-app', 'https://bitbucket.org/team/app.git');
    await waitFor(async () => (await invoke(app.driver, 'ws_load')).value?.catalog?.order?.length > 0, { what: 'the first workspace' });
    await invokeOk(app.driver, 'pr_account_add_token', { kind: 'gitlab', host: 'gitlab.test', token: TOKEN, username: null, org: null });
    await invokeOk(app.driver, 'pr_account_add_token', { kind: 'gitea', host: 'https://gitea.test', token: TOKEN, username: null, org: null });
    await invokeOk(app.driver, 'pr_account_add_token', { kind: 'bitbucket', host: 'bitbucket.org', token: TOKEN, username: 'ann@example.com', org: null });
    // A clone whose host has no account here, and a repository without any remote.
    clones.unknown = cloneFor('elsewhere', 'https://code.example/o/r.git');
    clones.lonely = path.join(app.home.dir, 'lonely');
    fs.mkdirSync(clones.lonely);
    git(clones.lonely, 'init', '-q', '-b', 'main');
    git(clones.lonely, 'checkout', '-q', '-b', 'topic');
    client = await connectMcp(path.join(h.headlessHome, 'control'), 'e2e-pulls-create');
  });

  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
    await fakes?.close();
  });

  // One row per host that creates: the template it reads, how its labels are chosen, the
  // create request it is sent and how a draft shows in it.
  const hosts = [
    {
      name: 'gitlab', host: 'gitlab.test', project: 'g/sub/app', template: '.gitlab/merge_request_templates/Default.md',
      create: { method: 'POST', path: '/api/v4/projects/g%2Fsub%2Fapp/merge_requests' },
      answer: { iid: 12, web_url: 'https://gitlab.test/g/sub/app/-/merge_requests/12' },
      // The new merge request as the host shows it afterwards, for the labels' check.
      made: (fake) => { fake.gitlab.mrs['g/sub/app!12'] = { ...mr7(), sourceBranch: 'fix/add-login_page', labels: [] }; },
      labels: { typed: 'bug, ui' },
      sent: (b) => ({ source_branch: b.source_branch, target_branch: b.target_branch, title: b.title, description: b.description, remove_source_branch: b.remove_source_branch }),
      want: (title, body) => ({ source_branch: 'fix/add-login_page', target_branch: 'main', title: `Draft: ${title}`, description: body, remove_source_branch: true }),
      labelsWrite: (j) => j.find((r) => r.method === 'PUT' && r.path === '/api/v4/projects/g%2Fsub%2Fapp/merge_requests/12'),
      labelsSent: { labels: 'bug,ui' },
    },
    {
      name: 'gitea', host: 'gitea.test', project: 'o/r', template: '.gitea/pull_request_template.md',
      create: { method: 'POST', path: '/api/v1/repos/o/r/pulls' },
      answer: { number: 12, html_url: 'https://gitea.test/o/r/pulls/12' },
      made: (fake) => { fake.gitea.prs['o/r#12'] = giteaPr({ headRef: 'fix/add-login_page', labels: [{ name: 'ui', color: '00aa00' }] }); },
      labels: { ticked: 'ui' },
      sent: (b) => b,
      want: (title, body) => ({ title: `WIP: ${title}`, body, head: 'fix/add-login_page', base: 'main' }),
      labelsWrite: (j) => j.find((r) => r.method === 'PUT' && r.path === '/api/v1/repos/o/r/issues/12/labels'),
      labelsSent: { labels: [2] },
    },
  ];

  for (const row of hosts) {
    test(`${row.name}: the form takes the whole request by keyboard and opens the new pull request`, async () => {
      const fake = fakes.hosts[row.host];
      const dir = clones[row.name];
      // The repository's own template is the description's start.
      fs.mkdirSync(path.dirname(path.join(dir, row.template)), { recursive: true });
      fs.writeFileSync(path.join(dir, row.template), '## What\n\n## Why\n');
      fake.routes = [
        { ...row.create, status: 201, json: row.answer },
        { method: 'GET', path: '/api/v1/repos/o/r/labels?limit=100', status: 200,
          json: [{ id: 1, name: 'bug', color: 'ee0701', description: 'Something is wrong' }, { id: 2, name: 'ui', color: '00aa00', description: '' }] },
        { method: 'GET', path: '/api/v1/repos/o/r/milestones?state=open&limit=100', status: 200, json: [] },
        { method: 'PUT', path: '/api/v1/repos/o/r/issues/12/labels', status: 200, json: [{ id: 2, name: 'ui', color: '00aa00' }] },
      ];
      await openForm(dir);
      const form = await text('[data-create-form]');
      // The base list is the remote's branches but the head, the default one chosen.
      assert.match(form, new RegExp(`^New pull requestfix/add-login_page → developmain · ${row.project}Title`));
      assert.equal(await js('return document.querySelector(\'[data-create-form] select[aria-label="Base branch"]\').value'), 'main');
      assert.match(form, new RegExp(`Descriptionfrom ${row.template.replace(/\./g, '\\.')}`));
      assert.equal(await js('return document.querySelector(\'[data-create-form] textarea[aria-label="Description"]\').value'), '## What\n\n## Why\n');
      assert.match(form, /3 commitsCancelCreate pull request$/);
      // The keyboard starts in the title, which holds the branch's name as a sentence.
      await waitFor(async () => (await focused()) === 'Title', { what: 'the keyboard in the title' });
      assert.equal(await js('return document.activeElement.value'), 'Add login page');
      // Escape with nothing typed would close the form; once text is typed it stays.
      await keys(' now');
      await keys(Key.ESCAPE);
      assert.equal(await js('return document.querySelector(\'[data-create-form] input[aria-label="Title"]\')?.value'), 'Add login page now',
        'Escape keeps typed text');
      assert.equal(await js('return !!document.querySelector("[data-create-form]")'), true, 'the form stays');
      // The keyboard went to the panel around the app with that Escape; back into the title.
      await click('[data-create-form] input[aria-label="Title"]', 'the title');
      await keys(Key.END, Key.TAB);
      assert.equal(await focused(), 'Write');
      await keys(Key.TAB, Key.TAB);
      assert.equal(await focused(), 'Description');
      await keys(Key.DOWN, Key.DOWN, Key.DOWN, Key.END, 'A form [link](https://example.test/a) and a button.', Key.ENTER);
      const typedBody = await js('return document.querySelector(\'[data-create-form] textarea[aria-label="Description"]\').value');
      assert.equal(typedBody, '## What\n\n## Why\nA form [link](https://example.test/a) and a button.\n');
      // The preview shows the Markdown as the host will; the link opens outside.
      await back();
      assert.equal(await focused(), 'Preview');
      await keys(Key.ENTER);
      await waitFor(() => js('return document.querySelector("[data-create-preview] a[data-external=\\"1\\"]")?.textContent ?? null'), { what: 'the preview\'s link' });
      assert.match(await text('[data-create-preview]'), /What.*Why.*A form link and a button\./s);
      await shot(`pulls-create-${row.name}-preview.png`);
      await back();
      await keys(Key.ENTER);
      await waitFor(() => js('return !!document.querySelector(\'[data-create-form] textarea[aria-label="Description"]\')'), { what: 'the description back' });
      await keys(Key.TAB, Key.TAB);
      assert.equal(await focused(), 'Description');
      await keys(Key.TAB);
      if (row.labels.typed) {
        assert.equal(await focused(), 'Labels');
        await keys(row.labels.typed, Key.TAB);
      } else {
        await waitFor(() => js('return !!document.querySelector("[data-create-labels] [data-label-option]")'), { what: 'the repository\'s labels' });
        // The keyboard steps from the labels' filter through the repository's labels: "ui" is ticked.
        const seen = [await focused()];
        for (let i = 0; i < 2; i++) { await keys(Key.TAB); seen.push(await focused()); }
        assert.deepEqual(seen, ['Filter labels', 'bugSomething is wrong', row.labels.ticked]);
        await keys(Key.SPACE, Key.TAB);
      }
      assert.equal(await focused(), 'Draft');
      await keys(Key.SPACE);
      await keys(Key.TAB);
      assert.equal(await focused(), 'Cancel');
      await keys(Key.TAB);
      assert.equal(await focused(), 'Create pull request');
      await shot(`pulls-create-${row.name}.png`);
      row.made(fake);
      fake.journal = [];
      // Ctrl+Enter creates from wherever the keyboard is in the form.
      await back();
      await back();
      await withKey(Key.CONTROL, Key.ENTER);
      const newKey = `${row.host}/${row.project}#12`;
      await waitFor(() => js('return !!document.querySelector(arguments[0])', `[data-pr-tab="${newKey}"]`), { what: 'the new pull request\'s tab' });
      const post = fake.journal.find((r) => r.method === row.create.method && r.path === row.create.path);
      assert.deepEqual(row.sent(JSON.parse(post.body)), row.want('Add login page now', typedBody));
      assert.equal(fake.journal.filter((r) => r.method === row.create.method && r.path === row.create.path).length, 1, 'one create');
      const put = await waitFor(() => row.labelsWrite(fake.journal), { what: 'the labels set' });
      assert.deepEqual(JSON.parse(put.body), row.labelsSent);
      await waitFor(() => js('return [...document.querySelectorAll("[data-toast]")].some((t) => t.textContent.includes("Pull request created"))'),
        { what: 'the "Pull request created" notice' });
      assert.equal(await js('return [...document.querySelectorAll("[data-toast]")].map((t) => t.textContent).find((t) => t.includes("not set")) ?? null'), null);
    });
  }

  test('a branch that has a pull request already: the create the host refuses opens that one', async () => {
    const fake = fakes.hosts['gitlab.test'];
    fake.routes = [{ method: 'POST', path: '/api/v4/projects/g%2Fsub%2Fapp/merge_requests', status: 409,
      json: { message: ['Another open merge request already exists for this source branch: !12'] } }];
    await openProject(clones.gitlab);
    await click('[data-strip-tab="home"]', 'the list tab');
    await click('[data-pulls-mode="project"]', 'the project side');
    // The branch card shows the branch's merge request and no creation.
    await waitFor(() => js('return !!document.querySelector(arguments[0])', `[data-project-mode="${clones.gitlab}"] [data-branch-pr="gitlab.test/g/sub/app#12"]`),
      { what: 'the branch card\'s merge request' }).catch(async (e) => {
      throw new Error(`${e.message}: ${await text('[data-pulls-column]')} ${JSON.stringify(fake.journal.map((r) => r.method + ' ' + r.path))}`);
    });
    assert.equal(await js('return !!document.querySelector(arguments[0])', `[data-project-mode="${clones.gitlab}"] [data-branch-card] [data-pr-new]`), false);
    // The repository's list below it counts the new one too.
    await waitFor(() => js('return !!document.querySelector(arguments[0])', '[data-pulls-list="gitlab.test/g/sub/app"] [data-pr-row="gitlab.test/g/sub/app#12"]'),
      { what: 'the new merge request in the repository\'s list' }).catch(async (e) => {
      throw new Error(`${e.message}: ${await text('[data-pulls-list="gitlab.test/g/sub/app"]')}`);
    });
    // The inbox side offers no creation either.
    await click('[data-pulls-mode="inbox"]', 'the review inbox');
    assert.equal(await js('return !!document.querySelector("[data-pr-new]")'), false);
    // A form opened while the branch had none meets the merge request opened meanwhile: the host
    // answers the create with its conflict, and the one open merge request of the branch is what it means.
    await openFormMeanwhile(clones.gitlab, fake.gitlab.mrs, 'g/sub/app!12');
    // What is typed stays while another pull request's tab is in front.
    await keys(Key.END, ' again');
    await click('[data-pr-tab="gitea.test/o/r#12"]', 'the tab of the Gitea pull request');
    await waitFor(() => js('return !!document.querySelector("[data-pr-detail]")'), { what: 'its detail' });
    await click('[data-strip-tab="home"]', 'the list tab');
    assert.equal(await waitFor(() => js('return document.querySelector(\'[data-create-form] input[aria-label="Title"]\')?.value ?? null'), { what: 'the form again' }),
      'Add login page again');
    await click('[data-create-form] input[aria-label="Title"]', 'the title');
    await withKey(Key.CONTROL, Key.ENTER);
    await waitFor(() => js('return [...document.querySelectorAll("[data-toast]")].some((t) => t.textContent.includes("The pull request was already there"))'),
      { what: 'the notice that it was there' });
    await waitFor(() => js('return document.querySelector("[data-pr-tab][aria-selected=true]")?.dataset.prTab ?? null'), { what: 'the tab in front' })
      .then((front) => assert.equal(front, 'gitlab.test/g/sub/app#12'));
    const ask = await run('pulls.create', { project: clones.gitlab, base: 'main', title: 'Add login page' });
    assert.equal(ask.ok, true, ask.text);
    assert.deepEqual(ask.value, { key: 'gitlab.test/g/sub/app#12', url: 'https://gitlab.example/g/sub/app/-/merge_requests/12', warnings: [], recovered: true });
  });

  test('Bitbucket cannot be created here: no side of the app offers the form, the agent hears why, and nothing is sent', async () => {
    const fake = fakes.hosts['api.bitbucket.org'];
    fake.journal = [];
    const refusal = 'Creating pull requests here is available for GitHub, GitLab and Gitea; use the web page for this host';
    fs.mkdirSync(path.join(clones.bitbucket, '.github'), { recursive: true });
    fs.writeFileSync(path.join(clones.bitbucket, '.github/pull_request_template.md'), '\n\n  \n');
    await openProject(clones.bitbucket);
    await click('[data-strip-tab="home"]', 'the list tab');
    await click('[data-pulls-mode="project"]', 'the project side');
    const card = await waitFor(() => text(`[data-project-mode="${clones.bitbucket}"] [data-branch-card]`), { what: 'the branch card' });
    assert.match(card, /No pull request from this branch yet\.$/);
    assert.equal(await js('return !!document.querySelector(arguments[0])', `[data-project-mode="${clones.bitbucket}"] [data-branch-card] [data-pr-new]`), false);
    // Nor does the inbox side: the agent hears the reason, and nothing reaches the host.
    await click('[data-pulls-mode="inbox"]', 'the review inbox');
    assert.equal(await js('return !!document.querySelector("[data-pr-new]")'), false);
    await shot('pulls-create-bitbucket.png');
    const info = await run('pulls.createInfo', { project: clones.bitbucket });
    assert.equal(info.value.problem, refusal);
    assert.equal(info.value.templatePath, '.github/pull_request_template.md');
    const made = await run('pulls.create', { project: clones.bitbucket, base: 'main', title: 'Add login page' });
    assert.deepEqual([made.ok, made.text], [false, `Error (failed): bad:${refusal}`]);
    assert.deepEqual(fake.journal.filter((r) => r.method !== 'GET').map((r) => `${r.method} ${r.path}`), []);
  });

  test('without an account for the host, or without a remote, nothing offers to create and the agent hears why', async () => {
    const why = 'No remote links to a connected code-hosting account';
    for (const dir of [clones.unknown, clones.lonely]) {
      await openProject(dir);
      await click('[data-strip-tab="home"]', 'the list tab');
      await click('[data-pulls-mode="project"]', 'the project side');
      await waitFor(() => js('return !!document.querySelector(arguments[0])', `[data-project-mode="${dir}"] [data-project-diagnostics]`), { what: `the diagnostics of ${dir}` });
      assert.equal(await js('return !!document.querySelector("[data-pr-new]")'), false, dir);
      await click('[data-pulls-mode="inbox"]', 'the review inbox');
      assert.equal(await js('return !!document.querySelector("[data-pr-new]")'), false, dir);
      const info = await run('pulls.createInfo', { project: dir });
      assert.deepEqual([info.value.problem, info.value.baseLink], [why, null], dir);
      const made = await run('pulls.create', { project: dir, base: 'main', title: 'Add login page' });
      assert.deepEqual([made.ok, made.text], [false, `Error (failed): bad:${why}`], dir);
    }
    await shot('pulls-create-no-account.png');
  });

  test('an agent\'s create the back end refuses gets its own words, and nothing reaches the host', async () => {
    const fake = fakes.hosts['gitlab.test'];
    fake.journal = [];
    const create = (extra) => run('pulls.create', { project: clones.gitlab, base: 'main', title: 'Add login page', ...extra });
    for (const [extra, said] of [
      [{ title: 'x'.repeat(257) }, 'bad:The title must be one line of 1–256 characters'],
      [{ title: 'Add\nlogin page' }, 'bad:The title must be one line of 1–256 characters'],
      [{ body: 'x'.repeat(65_537) }, 'bad:The description is too long'],
      [{ reviewers: Array.from({ length: 31 }, (_, i) => `u${i}`) }, 'bad:invalid reviewer'],
      [{ reviewers: ['-x'] }, 'bad:invalid reviewer'],
      [{ labels: Array.from({ length: 51 }, (_, i) => `l${i}`) }, 'bad:invalid label'],
      [{ labels: ['bell\u0007'] }, 'bad:invalid label'],
      [{ labels: ['  '] }, 'bad:invalid label'],
      [{ base: 'dev' }, 'bad:unknown base branch dev'],
      // The head branch is never offered as a base of its own repository.
      [{ base: 'fix/add-login_page' }, 'bad:unknown base branch fix/add-login_page'],
    ]) {
      const r = await create(extra);
      assert.deepEqual([r.ok, r.text], [false, `Error (failed): ${said}`], JSON.stringify(extra).slice(0, 80));
    }
    // The window's own commands read their arguments as the back end reads them.
    const root = clones.gitlab;
    for (const [name, args, error] of [
      ['pr_create', { root, repo: '', req: { base: 'main' } }, 'invalid args `req` for command `pr_create`: missing field `title`'],
      ['pr_create', { root, repo: '', req: { base: 'main', title: 'T', draft: null } }, 'invalid args `req` for command `pr_create`: invalid type: null, expected a boolean'],
      ['pr_create', { root, repo: '', req: 5 }, 'invalid args `req` for command `pr_create`: invalid type: integer `5`, expected struct CreateReq'],
      ['pr_create', { root, repo: '' }, 'invalid args `req` for command `pr_create`: command pr_create missing required key req'],
      ['pr_create', { root: '/not/open', repo: '', req: { base: 'main', title: 'T' } }, 'bad:project not open: /not/open'],
      ['pr_create_info', { root: '/not/open', repo: '' }, 'bad:project not open: /not/open'],
    ]) assert.deepEqual(await invoke(app.driver, name, args), { ok: false, error }, `${name} ${JSON.stringify(args)}`);
    // A base given as null is a base not given.
    const given = await invokeOk(app.driver, 'pr_create_info', { root, repo: '', base: null });
    assert.deepEqual(given, await invokeOk(app.driver, 'pr_create_info', { root, repo: '' }));
    assert.deepEqual(fake.journal.filter((r) => r.method !== 'GET').map((r) => `${r.method} ${r.path}`), []);
  });

  test('a create whose answer is lost, with no pull request of the user to find, says so and keeps the form', async () => {
    const fake = fakes.hosts['gitea.test'];
    const unknown = 'Network: The code host did not answer. Check the repository before trying again.';
    fs.mkdirSync(path.join(clones.gitea, '.github'), { recursive: true });
    fs.writeFileSync(path.join(clones.gitea, '.github/pull_request_template.md'), '\n\n  \n');
    // The branch card offers creation for a branch without a pull request: the same commits,
    // pushed under a name of their own.
    git(clones.gitea, 'switch', '-q', '-c', 'topic/add-login_page');
    git(clones.gitea, 'update-ref', 'refs/remotes/origin/topic/add-login_page', 'HEAD');
    git(clones.gitea, 'branch', '-q', '--set-upstream-to', 'origin/topic/add-login_page');
    await openProject(clones.gitea);
    await openCardForm(clones.gitea);
    // The repository's template holds blank lines only: the description is the commit list,
    // and no template is named for it.
    assert.equal(await js('return document.querySelector(\'[data-create-form] textarea[aria-label="Description"]\').value'),
      '- Add the form\n- Add the button\n- Add the styles');
    assert.doesNotMatch(await text('[data-create-form]'), /from \.github/);
    assert.equal((await run('pulls.createInfo', { project: clones.gitea })).value.templatePath, '.github/pull_request_template.md');
    // Another base, chosen by keyboard, is read again: develop holds the first step already.
    await back();
    assert.equal(await focused(), 'Base branch');
    await keys('d');
    await waitFor(async () => /2 commits/.test(await text('[data-create-form]')), { what: 'the commits on top of develop' });
    assert.equal(await js('return document.querySelector(\'[data-create-form] select[aria-label="Base branch"]\').value'), 'develop');
    // A letter after a pause starts a new search of the list, as a person's next look does.
    await sleep(1500);
    await keys('m');
    await waitFor(async () => /3 commits/.test(await text('[data-create-form]')), { what: 'the commits on top of main' });
    await click('[data-create-form] input[aria-label="Title"]', 'the title');
    // The host holds no open pull request of the user from this branch: none is taken for this one.
    for (const route of [{ fault: 'drop' }, { status: 201, json: { html_url: 'https://gitea.test/o/r/pulls/13' } }]) {
      fake.routes = [{ method: 'POST', path: '/api/v1/repos/o/r/pulls', times: 1, used: 0, ...route }];
      fake.journal = [];
      await withKey(Key.CONTROL, Key.ENTER);
      const said = await waitFor(() => js('return [...document.querySelectorAll("[data-create-form] [role=alert]")].map((e) => e.textContent).find((t) => t.startsWith("Network")) ?? null'),
        { what: 'the unknown outcome' }).catch(async (e) => {
        throw new Error(`${e.message}: ${await text('[data-pulls-app]')} ${JSON.stringify(fake.journal.map((r) => r.method + ' ' + r.path))}`);
      });
      assert.equal(said, unknown, JSON.stringify(route));
      assert.equal(fake.journal.filter((r) => r.method === 'POST').length, 1, 'sent once');
      assert.ok(fake.journal.some((r) => r.method === 'GET' && r.path.startsWith('/api/v1/repos/o/r/pulls?state=open')), 'looked for it');
      assert.equal(await js('return document.querySelector(\'[data-create-form] input[aria-label="Title"]\').value'), 'Add login page');
      assert.equal(await js('return document.querySelector("[data-create-run]").disabled'), false, 'it may be tried again');
    }
    await shot('pulls-create-unknown.png');
    await js('[...document.querySelectorAll("[data-create-form] button")].find((b) => b.textContent === "Cancel").click()');
    await waitFor(async () => !(await js('return !!document.querySelector("[data-create-form]")')), { what: 'the untouched form closed' });
    // Cancel asks before typed text goes: "Keep editing" keeps it, "Discard" closes the form.
    await openCardForm(clones.gitea);
    const answer = async (label) => {
      await click('[data-create-form] textarea[aria-label="Description"]', 'the description');
      await keys(Key.END, ' More.');
      await js('[...document.querySelectorAll("[data-create-form] button")].find((b) => b.textContent === "Cancel").click()');
      const asked = await waitFor(() => js('return document.querySelector("[role=dialog], [role=alertdialog]")?.textContent ?? null'), { what: 'the question' });
      assert.match(asked, /^Discard your changes to the title and description\?/);
      await shot(`pulls-create-cancel-${label === 'Discard' ? 'discard' : 'keep'}.png`);
      await js(`[...document.querySelectorAll("[role=dialog] button, [role=alertdialog] button")].find((b) => b.textContent === arguments[0]).click()`, label);
      await waitFor(() => js('return !document.querySelector("[role=dialog], [role=alertdialog]")'), { what: 'the question answered' });
    };
    await answer('Keep editing');
    assert.match(await js('return document.querySelector(\'[data-create-form] textarea[aria-label="Description"]\').value'), / More\.$/);
    await answer('Discard');
    await waitFor(async () => !(await js('return !!document.querySelector("[data-create-form]")')), { what: 'the form discarded' });
    // Escape leaves an untouched form.
    await openCardForm(clones.gitea);
    await click('[data-create-form] input[aria-label="Title"]', 'the title');
    await keys(Key.ESCAPE);
    await waitFor(async () => !(await js('return !!document.querySelector("[data-create-form]")')), { what: 'the form closed by Escape' });
    fs.rmSync(path.join(clones.gitea, '.github'), { recursive: true });
    git(clones.gitea, 'switch', '-q', 'fix/add-login_page');
  });

  // Last: the GitLab sign-in becomes read-only for what follows.
  test('a read-only sign-in is refused before anything is sent, in words the person can act on', async () => {
    const fake = fakes.hosts['gitlab.test'];
    fake.gitlab.scopes = ['read_api'];
    const account = (await invokeOk(app.driver, 'pr_accounts_list')).find((a) => a.host === 'gitlab.test');
    await invokeOk(app.driver, 'pr_account_check', { accountId: account.id });
    assert.equal((await invokeOk(app.driver, 'pr_accounts_list')).find((a) => a.id === account.id).readOnly, true);
    fake.journal = [];
    await openProject(clones.gitlab);
    await openFormMeanwhile(clones.gitlab, fake.gitlab.mrs, 'g/sub/app!12');
    await withKey(Key.CONTROL, Key.ENTER);
    const said = await waitFor(() => js('return [...document.querySelectorAll("[data-create-form] [role=alert]")].map((e) => e.textContent).find((t) => t.startsWith("Missing")) ?? null'),
      { what: 'the refusal' });
    assert.equal(said, 'Missing permission: this sign-in is read-only; reconnect with write access');
    const made = await run('pulls.create', { project: clones.gitlab, base: 'main', title: 'Add login page' });
    assert.deepEqual([made.ok, made.text], [false, 'Error (failed): scope:this sign-in is read-only; reconnect with write access']);
    assert.deepEqual(fake.journal.filter((r) => r.method !== 'GET').map((r) => `${r.method} ${r.path}`), []);
    await shot('pulls-create-read-only.png');
  });
});
