// Interactions with the console UI in headless Chromium through
// playwright-core: row clicks, the Theme button, the Audit filters and pager,
// type chips, fast navigation and the error texts.
//   node console_ui_interactions.mjs <console url> <playwright-core folder> <chromium>
// Prints "all interactions passed" and exits 0, or names the first failure
// and exits 1.
import { createRequire } from 'node:module';
import assert from 'node:assert/strict';

const [base, playwrightDir, executablePath] = process.argv.slice(2);
const require = createRequire(import.meta.url);
const { chromium } = require(playwrightDir);

const browser = await chromium.launch({
  executablePath,
  headless: true,
  chromiumSandbox: false,
  args: ['--no-sandbox', '--disable-background-networking', '--disable-component-update', '--no-first-run'],
});

const problems = [];

async function newPage(options = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, ...options });
  const page = await context.newPage();
  page.on('console', (message) => {
    if (/Content Security Policy/.test(message.text())) problems.push('CSP: ' + message.text());
  });
  page.on('pageerror', (error) => problems.push('page error: ' + error.message));
  return page;
}

// Goes to a fragment and waits until the render for it has drawn.
async function open(page, fragment, title) {
  if (page.url().startsWith(base)) {
    await page.evaluate((f) => {
      location.hash = f;
    }, fragment);
  } else {
    await page.goto(base + '/' + fragment);
  }
  if (title) await page.waitForFunction((t) => document.title === t, title);
}

const heading = (page) => page.locator('#main h1').first().textContent();

async function check(name, body) {
  try {
    await body();
    console.log('ok   ' + name);
  } catch (error) {
    problems.push(name + ': ' + (error && error.stack ? error.stack : error));
    console.log('FAIL ' + name);
  }
}

await check('a click on a table row outside its links goes to the row', async () => {
  const page = await newPage();
  await open(page, '#/projects', 'Projects - Vorn Console');
  // The status cell of the third project (checkout, id 3).
  await page.locator('#main tr.link').nth(2).locator('td').nth(4).click();
  await page.waitForFunction(() => document.title === 'Projects - Vorn Console' && location.hash === '#/projects/3');
  await page.waitForFunction(() => document.querySelector('#main h1')?.textContent === 'checkout');
  assert.equal(await page.locator('#nav a[aria-current="page"]').textContent(), 'Projects6');
  await page.context().close();
});

await check('a click on a link inside a row follows the link', async () => {
  const page = await newPage();
  await open(page, '#/capabilities/skill/code-review', 'Capabilities - Vorn Console');
  await page.waitForSelector('#main a[href="#/projects/4"]');
  await page.locator('#main a[href="#/projects/4"]').first().click();
  await page.waitForFunction(() => document.querySelector('#main h1')?.textContent === 'admin');
  await page.context().close();
});

await check('Theme follows the system, stores the opposite and keeps it on reload', async () => {
  const page = await newPage({ colorScheme: 'light' });
  await open(page, '#/', 'Dashboard - Vorn Console');
  const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme ?? null), null);
  assert.equal(await background(), 'rgb(251, 250, 247)');
  await page.click('#theme-btn');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
  assert.equal(await page.evaluate(() => localStorage.getItem('vorn-console-theme')), 'dark');
  assert.equal(await background(), 'rgb(17, 19, 21)');
  await page.reload();
  await page.waitForFunction(() => document.title === 'Dashboard - Vorn Console');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
  assert.equal(await background(), 'rgb(17, 19, 21)');
  await page.click('#theme-btn');
  assert.equal(await page.evaluate(() => localStorage.getItem('vorn-console-theme')), 'light');
  await page.context().close();

  const dark = await newPage({ colorScheme: 'dark' });
  await open(dark, '#/', 'Dashboard - Vorn Console');
  assert.equal(await dark.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(17, 19, 21)');
  await dark.click('#theme-btn');
  assert.equal(await dark.evaluate(() => localStorage.getItem('vorn-console-theme')), 'light');
  assert.equal(await dark.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(251, 250, 247)');
  await dark.context().close();
});

await check('Audit filters rebuild the fragment and drop before', async () => {
  const page = await newPage();
  await open(page, '#/audit?before=30', 'Audit - Vorn Console');
  await page.waitForSelector('#main a.btn:text("Newest events")');
  assert.equal(await page.locator('#main a.btn:text("Newest events")').getAttribute('href'), '#/audit');
  assert.equal(await page.locator('#main a.btn:text("Older events")').count(), 0);
  assert.equal(await page.locator('#main ol.events li').count(), 29);

  await page.selectOption('select[data-filter="kind"]', 'drift_detected');
  await page.waitForFunction(() => location.hash === '#/audit?kind=drift_detected');
  // The list is redrawn with that kind only, and without the pager.
  await page.waitForFunction(() => {
    const kinds = [...document.querySelectorAll('#main ol.events .ev-meta > code:first-of-type')];
    return kinds.length > 0 && kinds.every((k) => k.textContent === 'drift_detected');
  });
  assert.equal(await page.locator('#main a.btn:text("Newest events")').count(), 0);

  await page.fill('input[data-filter="capability"]', 'code-review');
  assert.equal(await page.evaluate(() => location.hash), '#/audit?kind=drift_detected', 'no change per keystroke');
  await page.press('input[data-filter="capability"]', 'Enter');
  await page.waitForFunction(() => location.hash === '#/audit?kind=drift_detected&capability=code-review');

  await page.selectOption('select[data-filter="project"]', '3');
  await page.waitForFunction(
    () => location.hash === '#/audit?kind=drift_detected&capability=code-review&project=3',
  );
  await page.selectOption('select[data-filter="kind"]', '');
  await page.waitForFunction(() => location.hash === '#/audit?capability=code-review&project=3');
  await page.waitForFunction(() => document.querySelector('select[data-filter="project"]')?.value === '3');
  assert.equal(await page.inputValue('input[data-filter="capability"]'), 'code-review');
  await page.context().close();
});

await check('Older events follows nextBefore and keeps the filters', async () => {
  const page = await newPage();
  // A page of the demo's 43 events is 50: make the answer full.
  await page.route('**/api/v1/events?*', async (route) => {
    const url = new URL(route.request().url());
    const response = await route.fetch();
    const body = await response.json();
    if (url.searchParams.get('limit') === '50' && !url.searchParams.get('before')) body.nextBefore = 12;
    await route.fulfill({ response, json: body });
  });
  await open(page, '#/audit?project=1', 'Audit - Vorn Console');
  await page.waitForSelector('#main a.btn:text("Older events")');
  assert.equal(await page.locator('#main a.btn:text("Older events")').getAttribute('href'), '#/audit?project=1&before=12');
  await page.click('#main a.btn:text("Older events")');
  await page.waitForSelector('#main a.btn:text("Newest events")');
  assert.equal(await page.locator('#main a.btn:text("Newest events")').getAttribute('href'), '#/audit?project=1');
  await page.context().close();
});

await check('type chips filter by query and keep every type listed', async () => {
  const page = await newPage();
  await open(page, '#/capabilities', 'Capabilities - Vorn Console');
  await page.click('#main .chips a:text-is("policy")');
  await page.waitForFunction(() => location.hash === '#/capabilities?type=policy');
  await page.waitForSelector('#main .chips a[aria-current="true"]:text-is("policy")');
  assert.equal(await page.locator('#main .chips a').count(), 6);
  assert.deepEqual(await page.locator('#main tbody .badge').allTextContents(), ['policy']);
  await page.context().close();
});

await check('a new path scrolls to the top', async () => {
  const page = await newPage({ viewport: { width: 1280, height: 400 } });
  await open(page, '#/audit', 'Audit - Vorn Console');
  await page.evaluate(() => window.scrollTo(0, 600));
  assert.ok((await page.evaluate(() => window.scrollY)) > 0);
  await page.locator('#main ol.events a[href="#/projects/1"]').last().click();
  await page.waitForFunction(() => document.querySelector('#main h1')?.textContent === 'payments-api');
  assert.equal(await page.evaluate(() => window.scrollY), 0);
  await page.context().close();
});

await check('an older, slower render never draws over a newer one', async () => {
  const page = await newPage();
  await page.route('**/api/v1/projects/1', async (route) => {
    await new Promise((resolve) => setTimeout(resolve, 1500));
    await route.continue();
  });
  await open(page, '#/harnesses', 'Harnesses - Vorn Console');
  await page.evaluate(() => {
    location.hash = '#/projects/1';
    setTimeout(() => {
      location.hash = '#/settings';
    }, 50);
  });
  await page.waitForFunction(() => document.title === 'Settings - Vorn Console');
  await page.waitForTimeout(2500);
  assert.equal(await heading(page), 'Settings');
  assert.equal(await page.title(), 'Settings - Vorn Console');
  await page.context().close();
});

await check('errors read "message (hint)" from the envelope, else "HTTP n"', async () => {
  const page = await newPage();
  await page.route('**/api/v1/harnesses', (route) =>
    route.fulfill({ status: 502, contentType: 'text/plain', body: 'bad gateway' }),
  );
  await page.route('**/api/v1/policies', (route) =>
    route.fulfill({ status: 503, json: { error: { kind: 'source_failed', message: 'store is away' } } }),
  );
  await open(page, '#/harnesses');
  await page.waitForSelector('#main [role="alert"]');
  assert.equal(await heading(page), 'Something went wrong');
  assert.equal(await page.locator('#main [role="alert"]').textContent(), 'HTTP 502');
  await open(page, '#/policies');
  await page.waitForFunction(() => document.querySelector('#main [role="alert"]')?.textContent === 'store is away');
  await open(page, '#/capabilities/skill/nothing');
  await page.waitForFunction(() =>
    /^no project uses skill 'nothing' \(.+\)$/.test(document.querySelector('#main [role="alert"]')?.textContent ?? ''),
  );
  await page.context().close();
});

await check('a capability id is decoded from the fragment and sent encoded', async () => {
  const page = await newPage();
  const asked = [];
  page.on('request', (request) => asked.push(new URL(request.url()).pathname + new URL(request.url()).search));
  await open(page, '#/capabilities/skill/a%2Fb');
  await page.waitForSelector('#main [role="alert"]');
  assert.ok(asked.includes('/api/v1/capabilities/skill/a%2Fb'), asked.join('\n'));
  assert.ok(asked.includes('/api/v1/events?capability=a%2Fb&limit=30'), asked.join('\n'));
  await open(page, '#/capabilities/skill', 'Capabilities - Vorn Console');
  assert.equal(await page.locator('#main .chips a[aria-current="true"]').textContent(), 'All types');
  await page.context().close();
});

await check("a capability's history keeps only events of its type", async () => {
  const page = await newPage();
  await page.route('**/api/v1/events?capability=code-review*', (route) =>
    route.fulfill({
      json: {
        events: [
          { id: 2, kind: 'capability_added', capabilityId: 'code-review', capabilityType: 'tool', target: 'claude',
            occurredAt: '2026-01-02T00:00:00Z', projectId: 1, projectName: 'payments-api', commit: null, detail: null },
          { id: 1, kind: 'capability_added', capabilityId: 'code-review', capabilityType: 'skill', target: 'codex',
            occurredAt: '2026-01-01T00:00:00Z', projectId: 1, projectName: 'payments-api', commit: null, detail: '2.3.0' },
        ],
        kinds: [],
        nextBefore: null,
      },
    }),
  );
  await open(page, '#/capabilities/skill/code-review', 'Capabilities - Vorn Console');
  const items = await page.locator('#main ol.events .ev-text').allTextContents();
  assert.deepEqual(items, ['code-review added (skill 2.3.0) on Codex']);
  await page.context().close();
});

// Closing waits for Chromium to exit, which a loaded machine can stall; the
// verdict does not depend on it, so the wait is bounded and the exit below
// kills whatever is left of the browser.
const closed = await Promise.race([
  browser.close().then(() => true),
  new Promise((resolve) => setTimeout(() => resolve(false), 15000).unref()),
]);
if (!closed) console.log('note: Chromium did not close within 15 s');

if (problems.length) {
  console.log(problems.join('\n'));
  process.exit(1);
}
console.log('all interactions passed');
process.exit(0);
