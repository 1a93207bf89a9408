// The work of vl_browser_bench done by playwright-core on the same Chromium, headed, with the same
// page options (1440×900, ko-KR, Asia/Seoul) and a persistent profile made by an untimed launch:
// launch to first page ready (DOMContentLoaded of a small local page), and a round trip of a small
// function with a JSON argument and a by-value result, 100 calls a round. Same output lines.
const path = require('path');
const fs = require('fs');
const { chromium } = require('playwright-core');

const [exe, url, work] = process.argv.slice(2);
const launches = Number(process.argv[5] || 10);
const rounds = Number(process.argv[6] || 10);
const callsPerRound = 100;
const profile = path.join(work, 'pw-profile');
const options = {
  executablePath: exe,
  headless: false,
  viewport: { width: 1440, height: 900 },
  locale: 'ko-KR',
  timezoneId: 'Asia/Seoul',
};

const now = () => process.hrtime.bigint();
const elapsedMs = (t0) => Number(now() - t0) / 1e6;
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

async function firstPageReady() {
  const t0 = now();
  const context = await chromium.launchPersistentContext(profile, options);
  const page = await context.newPage();
  await page.goto(url, { waitUntil: 'domcontentloaded' });
  return { context, page, ms: elapsedMs(t0) };
}

async function call(page, i) {
  const r = await page.evaluate((a) => ({ sum: a.x + a.y, label: a.label, n: a.list.length }),
    { x: i, y: 2, label: '값', list: [1, 2, 3] });
  return r.sum;
}

(async () => {
  fs.rmSync(profile, { recursive: true, force: true });
  await (await firstPageReady()).context.close();  // makes the profile; not timed
  const launchMs = [];
  for (let i = 0; i < launches; i++) {
    const r = await firstPageReady();
    launchMs.push(r.ms);
    await r.context.close();
  }

  const r = await firstPageReady();
  let checksum = 0;
  for (let i = 0; i < 20; i++) checksum += await call(r.page, i);  // warm-up
  const callUs = [];
  for (let round = 0; round < rounds; round++) {
    const t0 = now();
    for (let i = 0; i < callsPerRound; i++) checksum += await call(r.page, i);
    callUs.push(elapsedMs(t0) * 1000 / callsPerRound);
  }
  await r.context.close();

  console.log(`launch: ${median(launchMs).toFixed(1)} ms per launch to DOMContentLoaded ` +
    `(median of ${launches})`);
  console.log(`call: ${median(callUs).toFixed(1)} us per callFunctionOn round trip ` +
    `(median of ${rounds} rounds of ${callsPerRound}; sum ${checksum})`);
})().catch((e) => {
  console.error(`browser bench failed: ${e.message}`);
  process.exit(1);
});
