// Driven by bench/serve_bench.sh, which makes the files under BENCH_WORK.
import { spawn, execFileSync } from 'node:child_process';
import { readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const require = createRequire(new URL('../tests/web/browser/package.json', import.meta.url));
const { chromium } = require('playwright-core');
const binary = process.env.REELMARK_BINARY;
const work = process.env.BENCH_WORK;

function serve(dir) {
  const started = performance.now();
  const child = spawn(binary, ['--serve', dir], { stdio: ['ignore', 'pipe', 'ignore'] });
  return new Promise((resolve) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = /reelmark: open (\S+)\n/.exec(out);
      if (match) {
        const url = new URL(match[1]);
        const token = /token=(\w+)/.exec(url.hash)[1];
        resolve({ child, url: match[1], origin: url.origin, token, ready: performance.now() - started });
      }
    });
  });
}

function api(s, method, path, body) {
  return fetch(s.origin + path, {
    method,
    headers: { Authorization: `Bearer ${s.token}`, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  }).then((r) => r.json());
}

function peakKiB(pid) {
  return Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
}

function stop(s) {
  return new Promise((resolve) => { s.child.on('exit', resolve); s.child.kill('SIGTERM'); });
}

const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];

// 10,000 files: start, first rows in the browser, validation round trip, memory.
const big = await serve(join(work, 'files'));
console.log(`server ready with 10,000 files (all opened): ${(big.ready / 1000).toFixed(2)} s`);
const profile = mkdtempSync(join(tmpdir(), 'reelmark-bench-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium', headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const times = [];
const whole = [];
let rows = 0;
for (let run = 0; run < 3; run++) {
  // A new tab each time: the same address again would only move to its fragment.
  const page = await context.newPage();
  const t0 = performance.now();
  await page.goto(big.url, { waitUntil: 'commit' });
  await page.waitForSelector('#grid-space .row');
  times.push(performance.now() - t0);
  rows = await page.locator('#grid-space .row').count();
  while ((await page.getAttribute('#grid', 'aria-rowcount')) !== '10001')
    await new Promise((r) => setTimeout(r, 20));
  whole.push(performance.now() - t0);
  await page.close();
}
console.log(`first rows shown for 10,000 files (page opened to rows drawn, median of 3): ${median(times).toFixed(0)} ms`);
console.log(`whole list of 10,000 files in the table (median of 3): ${median(whole).toFixed(0)} ms`);
console.log(`rows in the document while 10,000 are listed: ${rows}`);
await context.close();
rmSync(profile, { recursive: true, force: true });

const trips = [];
for (let i = 0; i < 200; i++) {
  const t0 = performance.now();
  await api(big, 'POST', '/api/set', { edits: [{ id: i, field: i % 2 ? 'tc_A' : 'ICRD', value: i % 2 ? '00:00:01:0' + (i % 10) : '2024-05-01' }] });
  trips.push(performance.now() - t0);
}
console.log(`validation round trip of one cell (POST /api/set, median of 200): ${median(trips).toFixed(1)} ms`);
console.log(`peak RSS serving 10,000 files (after listing them and the page): ${(peakKiB(big.child.pid) / 1024).toFixed(1)} MB`);
await stop(big);

// 100 files saved: from the API, and by the command line with the same value.
const small = await serve(join(work, 'page'));
const files = await api(small, 'GET', '/api/files');
await api(small, 'POST', '/api/set', { edits: files.map((f) => ({ id: f.id, field: 'INAM', value: 'Reel 12' })) });
let t0 = performance.now();
const job = await api(small, 'POST', '/api/save', {});
for (;;) {
  const state = await api(small, 'GET', `/api/jobs/${job.job}`);
  if (state.finished) break;
  await new Promise((r) => setTimeout(r, 5));
}
const pageSave = performance.now() - t0;
await stop(small);
t0 = performance.now();
execFileSync(binary, ['--INAM=Reel 12', join(work, 'command')]);
const commandSave = performance.now() - t0;
console.log(`save of 100 files from the page (API, job to its end): ${pageSave.toFixed(0)} ms`);
console.log(`save of 100 files by the command line (whole run, opening included): ${commandSave.toFixed(0)} ms`);
