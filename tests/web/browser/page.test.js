// The served page in Debian's chromium, as a user meets it: a folder of samples opened, cells
// edited, pasted, undone, saved, checked and imported, by mouse and by keyboard.
// Run by ctest (REELMARK_BINARY, REELMARK_TEST_DATA and REELMARK_SCREENSHOTS set by CMake).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, copyFileSync, readFileSync, writeFileSync, rmSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const binary = process.env.REELMARK_BINARY;
const data = process.env.REELMARK_TEST_DATA;
const screenshots = process.env.REELMARK_SCREENSHOTS; // a directory, when they are to be made
const samples = ['ffmpeg_mpeg4_pcm.avi', 'ffmpeg_sine_pcm_s16le.avi', 'gst_gray_u8.avi'];
const hostile = '<img src=x onerror="window.hacked=1"><b>bold</b>';

let context;
let profile;
const running = new Set(); // servers to end whatever a test did

before(async () => {
  assert.ok(binary && data, 'REELMARK_BINARY and REELMARK_TEST_DATA must be set');
  profile = mkdtempSync(join(tmpdir(), 'reelmark-chromium-'));
  // Debian's chromium, with a fresh profile; nothing is downloaded.
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: { width: 1400, height: 800 },
    acceptDownloads: true,
  });
});

after(async () => {
  for (const child of running) child.kill('SIGKILL');
  if (context) await context.close();
  rmSync(profile, { recursive: true, force: true });
});

// A folder with the samples (the third with a value made of markup), served by the tool.
async function serve() {
  const dir = mkdtempSync(join(tmpdir(), 'reelmark-page-'));
  for (const name of samples) copyFileSync(join(data, name), join(dir, name));
  execFileSync(binary, [`--INAM=${hostile}`, join(dir, samples[2])]);
  const child = spawn(binary, ['--serve', dir], { stdio: ['ignore', 'pipe', 'pipe'] });
  running.add(child);
  const url = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = /reelmark: open (\S+)\n/.exec(out);
      if (match) resolve(match[1]);
    });
    child.on('exit', (code) => reject(new Error(`the server ended (${code})`)));
  });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  page.on('console', (message) => { if (message.type() === 'error') problems.push(message.text()); });
  await page.goto(url);
  await page.waitForSelector('#grid-space .row');
  return {
    dir, page, problems,
    async stop() {
      await page.close();
      const ended = new Promise((resolve) => child.on('exit', resolve));
      child.kill('SIGTERM');
      assert.equal(await ended, 0);
      running.delete(child);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The cell of a file (by its place in the view) and a column (by its header).
async function cell(page, row, column) {
  const col = await page.evaluate((label) => [...document.querySelectorAll('#grid-head .cell')]
    .findIndex((c) => c.textContent === label), column);
  assert.ok(col >= 0, `no column ${column}`);
  return page.locator(`#cell-${row}-${col}`);
}

async function edit(page, row, column, text) {
  await (await cell(page, row, column)).click();
  await page.keyboard.press('F2');
  await page.keyboard.press('Control+A');
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
}

// Waits until the function, run in the page, gives a true value. Playwright's own
// waitForFunction evaluates a string, which the page's content policy rightly forbids.
async function until(page, predicate, timeout = 30000) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await page.evaluate(predicate)) return;
    if (Date.now() > end) assert.fail(`not reached in ${timeout} ms: ${predicate}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function shot(page, name) {
  if (screenshots) await page.screenshot({ path: join(screenshots, `${name}.png`) });
}

test('opens a folder: one row per file, grid roles', async () => {
  const s = await serve();
  const rows = await s.page.locator('#grid-space .row').count();
  assert.equal(rows, 3);
  assert.equal(await s.page.getAttribute('#grid', 'role'), 'grid');
  assert.equal(await s.page.getAttribute('#grid', 'aria-rowcount'), '4');
  assert.equal(await (await cell(s.page, 0, 'File')).textContent(), join(s.dir, samples[0]));
  assert.equal(await (await cell(s.page, 0, 'INAM')).textContent(), 'Reelmark sample');
  // The token left the address bar: it is not in the history or a screenshot.
  assert.ok(!s.page.url().includes('token'));
  await shot(s.page, 'table');
  assert.deepEqual(s.problems, []);
  await s.stop();
});

test('a valid edit is marked modified, an invalid time code shows the rules message, undo', async () => {
  const s = await serve();
  await edit(s.page, 0, 'INAM', 'Reel 12');
  const inam = await cell(s.page, 0, 'INAM');
  await until(s.page, () => document.querySelector('.cell.modified'));
  assert.equal(await inam.textContent(), 'Reel 12');
  assert.match(await inam.getAttribute('class'), /modified/);

  await edit(s.page, 1, 'tc_A', '12');
  const tc = await cell(s.page, 1, 'tc_A');
  await until(s.page, () => document.querySelector('.cell.invalid'));
  const message = 'malformed input, tc_a format must be HH:MM:SS:FF of HH:MM:SS;FF';
  assert.match(await tc.getAttribute('class'), /invalid/);
  assert.equal(await tc.getAttribute('aria-invalid'), 'true');
  assert.ok((await tc.getAttribute('title')).includes(message));
  assert.ok((await s.page.locator('#messages').textContent()).includes(message));
  await shot(s.page, 'invalid');

  // Undo on the first file: its own value again, no longer modified.
  await inam.click();
  await s.page.keyboard.press('Control+Z');
  await until(s.page, () => !document.querySelector('.cell.modified'));
  assert.equal(await (await cell(s.page, 0, 'INAM')).textContent(), 'Reelmark sample');
  await s.stop();
});

test('a tab-separated block pastes into the cells from the active one', async () => {
  const s = await serve();
  await (await cell(s.page, 0, 'IART')).click();
  await s.page.evaluate(() => {
    const data = new DataTransfer();
    data.setData('text/plain', 'Ann\tSound\r\nBen\tPicture\r\n');
    document.getElementById('grid').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true }));
  });
  await until(s.page, () => document.querySelectorAll('.cell.modified').length === 4);
  assert.equal(await (await cell(s.page, 0, 'IART')).textContent(), 'Ann');
  assert.equal(await (await cell(s.page, 0, 'ICMS')).textContent(), 'Sound');
  assert.equal(await (await cell(s.page, 1, 'IART')).textContent(), 'Ben');
  assert.equal(await (await cell(s.page, 1, 'ICMS')).textContent(), 'Picture');
  await s.stop();
});

test('a save from the page gives the bytes of the command line', async () => {
  const s = await serve();
  await edit(s.page, 0, 'INAM', 'Reel 12');
  await edit(s.page, 0, 'IARL', 'US, Oldhaven');
  await until(s.page, () => document.querySelectorAll('.cell.modified').length === 2);
  await s.page.click('#save-all');
  await until(s.page, () => /Save: 3 file\(s\) done, 0 failed/.test(document.getElementById('status').textContent));
  assert.equal(await s.page.locator('.cell.modified').count(), 0);
  assert.equal(await (await cell(s.page, 0, 'Last result')).textContent(), 'Is modified');
  const reference = join(s.dir, 'reference.avi.ref');
  copyFileSync(join(data, samples[0]), reference);
  execFileSync(binary, ['--INAM=Reel 12', '--IARL=US, Oldhaven', reference]);
  assert.ok(readFileSync(join(s.dir, samples[0])).equals(readFileSync(reference)));
  await s.stop();
});

test('MD5 verify on a selection of files', async () => {
  const s = await serve();
  await s.page.check('#show-technical');
  await (await cell(s.page, 0, 'File')).click();
  await (await cell(s.page, 2, 'File')).click({ modifiers: ['Control'] });
  assert.equal(await s.page.locator('.row[aria-selected="true"]').count(), 2);
  await s.page.click('#md5-verify');
  await until(s.page, () => /MD5 verify: 2 file\(s\) done, 0 failed/.test(document.getElementById('status').textContent));
  for (const [row, expected] of [[0, true], [1, false], [2, true]])
    assert.equal(/^[0-9a-f]{32}/.test(await (await cell(s.page, row, 'MD5Generated')).textContent()), expected);
  await shot(s.page, 'md5');
  await s.stop();
});

test('a CSV document imports into the shown files', async () => {
  const s = await serve();
  const csv = `FileName,INAM,ICRD\n${join(s.dir, samples[1])},Imported,2024-05-01\n/etc/passwd,stolen,\n`;
  await s.page.setInputFiles('#import', { name: 'core.csv', mimeType: 'text/csv', buffer: Buffer.from(csv) });
  await until(s.page, () => document.querySelectorAll('.cell.modified').length === 2);
  assert.equal(await (await cell(s.page, 1, 'INAM')).textContent(), 'Imported');
  assert.equal(await (await cell(s.page, 1, 'ICRD')).textContent(), '2024-05-01');
  assert.ok((await s.page.locator('#messages').textContent()).includes('/etc/passwd: not one of the files of this session'));
  await s.stop();
});

test('keyboard only: move, edit, cancel, commit with Tab', async () => {
  const s = await serve();
  await s.page.focus('#grid');
  // The active cell starts on the first field of the first file.
  const active = () => s.page.evaluate(() => document.getElementById('grid').getAttribute('aria-activedescendant'));
  assert.equal(await active(), 'cell-0-1');
  await s.page.keyboard.press('ArrowDown');
  await s.page.keyboard.press('ArrowRight');
  assert.equal(await active(), 'cell-1-2');
  // Typing starts an edit; Escape gives it up.
  await s.page.keyboard.type('0');
  await s.page.keyboard.press('Escape');
  assert.equal(await s.page.locator('input.editor').count(), 0);
  assert.equal(await s.page.locator('.cell.modified').count(), 0);
  // To INAM with the keyboard, then an edit committed by Tab, which moves right.
  const col = await s.page.evaluate(() => [...document.querySelectorAll('#grid-head .cell')].findIndex((c) => c.textContent === 'INAM'));
  for (let i = 2; i < col; i++) await s.page.keyboard.press('ArrowRight');
  await s.page.keyboard.press('Enter');
  await s.page.keyboard.press('Control+A');
  await s.page.keyboard.type('By keys');
  await s.page.keyboard.press('Tab');
  await until(s.page, () => document.querySelector('.cell.modified'));
  assert.equal(await (await cell(s.page, 1, 'INAM')).textContent(), 'By keys');
  assert.equal(await active(), `cell-1-${col + 1}`);
  // Focus is visible where it is.
  const outline = await s.page.evaluate(() => getComputedStyle(document.querySelector('.cell.active')).outlineStyle);
  assert.notEqual(outline, 'none');
  await s.stop();
});

test('the detail panel tells, field by field, whether the next edit goes in place', async () => {
  const s = await serve();
  await (await cell(s.page, 0, 'INAM')).click();
  await until(s.page, () => document.querySelector('#placements-ask'));
  assert.equal(await s.page.locator('#placements li').count(), 0);
  await s.page.locator('#placements-ask').click();
  await until(s.page, () => document.querySelectorAll('#placements li').length > 0);
  const items = await s.page.locator('#placements li').allTextContents();
  // The first sample has a 1016-byte filler right after its INFO list: 64 more bytes of title fit.
  assert.ok(items.includes('INAM: in place'), items.join('\n'));
  // A digest made longer is no digest: nothing to plan.
  assert.ok(items.some((item) => /^MD5Stored: n\/a \(/.test(item)), items.join('\n'));
  assert.match(await s.page.locator('#detail').textContent(), /grew by 64 bytes/);
  // The panel is drawn again on every move: the answer stays while the file is as it was (an
  // answer arriving after such a redraw used to land in a panel no longer shown)...
  await (await cell(s.page, 0, 'IART')).click();
  await new Promise((resolve) => setTimeout(resolve, 400));
  await until(s.page, () => document.querySelectorAll('#placements li').length > 0);
  // ...and goes once a value of the file changes.
  await edit(s.page, 0, 'IART', 'Someone');
  await until(s.page, () => document.querySelector('.cell.modified'));
  await until(s.page, () => document.querySelector('#placements-ask') && !document.querySelector('#placements li'));
  assert.deepEqual(s.problems, []);
  await s.stop();
});

test('a hostile value is shown as text', async () => {
  const s = await serve();
  const inam = await cell(s.page, 2, 'INAM');
  assert.equal(await inam.textContent(), hostile);
  assert.equal(await s.page.locator('#grid img, #grid b').count(), 0);
  assert.equal(await s.page.evaluate(() => window.hacked), undefined);
  await s.stop();
});

test('a file changed on disk while shown is marked, its save refused until reloaded', async () => {
  const s = await serve();
  await edit(s.page, 0, 'INAM', 'Mine');
  await until(s.page, () => document.querySelector('.cell.modified'));
  const name = join(s.dir, samples[0]);
  // Another program writes the file (the same bytes: what counts is that it wrote).
  const bytes = readFileSync(name);
  writeFileSync(name, bytes);
  await until(s.page, () => document.querySelector('.row.changed'));
  assert.equal(await (await cell(s.page, 0, 'State')).textContent(), 'changed on disk');
  await (await cell(s.page, 0, 'INAM')).click();
  await s.page.click('#save-selected');
  await until(s.page, () => /Save: 1 file\(s\) done, 1 failed/.test(document.getElementById('status').textContent));
  assert.equal(await (await cell(s.page, 0, 'Last result')).textContent(), 'File changed since it was opened');
  assert.ok(readFileSync(name).equals(bytes));
  await shot(s.page, 'changed-on-disk');
  await s.page.click('#reload');
  await until(s.page, () => !document.querySelector('.row.changed'));
  assert.equal(await (await cell(s.page, 0, 'INAM')).textContent(), 'Reelmark sample');
  assert.deepEqual(readdirSync(s.dir).filter((f) => f.includes('.tmp')), []);
  await s.stop();
});
