// An Azure DevOps Server collection that kivo cannot use, connected in the real window's
// settings against a fake reached as azure.test: a server that offers Windows sign-in only, one
// older than every REST version kivo speaks, and one that sends the sign-in elsewhere. Each
// refusal is said in the form in the system's own words, and no account is stored.
// Screenshots go to KIVO_E2E_SHOTS when it is set.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { startFakeHosts } from './lib/fakehosts.mjs';
import { findFile, startApp, viewShot, waitFor } from './lib/harness.mjs';

const PAT = 'azsrvE2eRefusedToken0123456789';
const PROBE = '/tfs/defaultcollection/_apis/projects?$top=1&api-version=';

describe('an Azure DevOps Server collection kivo cannot use', { timeout: 150_000 }, () => {
  let app;
  let fakes;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const text = (css) => js(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? null`);

  before(async () => {
    fakes = await startFakeHosts({ 'azure.test': {} });
    app = await startApp({ env: fakes.env });
    await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
    await js('return window.__KIVO_INTERNALS__.emit("deep-link://new-url", ["kivo://settings"])');
    await waitFor(() => js('return !!document.querySelector("[data-settings-app]")'), { what: 'the settings app' });
    await app.driver.findElement(By.css('[data-settings-section="codeHosting"]')).click();
    await waitFor(() => js('return document.querySelector("[data-testid=settings-code-hosting]")?.textContent.includes("No code hosts connected yet.")'),
      { what: 'the empty account list' });
  });

  after(async () => {
    await app?.stop();
    await fakes?.close();
  });

  const cases = [
    ['offers Windows sign-in only', [
      { prefix: PROBE, status: 401, headers: { 'www-authenticate': 'Negotiate, NTLM' }, json: { message: 'unauthorized' } },
    ], 'This server accepts Windows sign-in only; use a personal access token'],
    ['is older than every version kivo speaks', ['7.1', '7.0', '6.0'].map((version) => (
      { path: `${PROBE}${version}`, status: 400, json: { typeKey: 'VssVersionOutOfRangeException', message: `${version} is out of range` } })),
    'Azure DevOps Server 2020 or newer is needed'],
    ['sends the sign-in elsewhere', [
      { prefix: PROBE, status: 302, headers: { location: 'https://login.azure.test/sign-in' } },
    ], 'the server redirected the sign-in'],
  ];

  for (const [what, routes, said] of cases) {
    test(`a server that ${what} is refused with "${said}"`, async () => {
      fakes.hosts['azure.test'].routes = [...routes, { prefix: '/', status: 500, json: { message: 'not asked for' } }]
        .map((r) => ({ ...r, used: 0 }));
      await app.driver.findElement(By.css('select[aria-label="Code host"] option[value="azure-server"]')).click();
      const url = await app.driver.findElement(By.css('input[aria-label="Collection URL"]'));
      // The fields are the form's own: emptied by keys, as a user empties them (clear() empties
      // the element without telling the form, which puts the last case's text back).
      await url.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
      await url.sendKeys('https://azure.test/tfs/DefaultCollection');
      const token = await app.driver.findElement(By.css('input[aria-label="Access token"]'));
      await token.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
      await token.sendKeys(PAT);
      // Every key typed has reached the form before it is sent (a loaded machine delivers them late).
      await waitFor(() => js('return [...document.querySelectorAll("input[aria-label=\'Collection URL\'], input[aria-label=\'Access token\']")].map((i) => i.value)'
        ).then((v) => v[0] === 'https://azure.test/tfs/DefaultCollection' && v[1] === PAT), { what: 'the URL and the token typed' });
      await app.driver.findElement(By.xpath('//button[normalize-space(.)="Verify and save"]')).click();
      // The token form says a refusal beside its button.
      const line = await waitFor(() => text('[data-testid=token-error]'), { what: 'the form\'s refusal', timeoutMs: 30_000 });
      assert.match(line, new RegExp(said.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')), line);
      assert.doesNotMatch(line, new RegExp(PAT), 'the token is never shown');
      assert.ok(!(await text('[data-testid=settings-code-hosting]')).includes('Connected azure.test'), 'no account listed');
      const file = findFile(app.home.dir, 'forge-accounts.json');
      if (file) assert.ok(!fs.readFileSync(file, 'utf8').includes('azure.test'), 'no account stored');
      await js('document.querySelector("[data-testid=token-error]").scrollIntoView({ block: "center" })');
      await viewShot(app, `code-hosting-azure-server-${what.split(' ')[0]}.png`);
    });
  }
});
