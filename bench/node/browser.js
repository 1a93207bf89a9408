// The work of vl_browser_bench done by playwright-core on the same Chromium, headed, with the same
// page options (1440×900, ko-KR, Asia/Seoul) and a persistent profile made by an untimed launch:
// launch to first page ready (DOMContentLoaded of a small local page), and a round trip of a small
// function with a JSON argument and a by-value result, 100 calls a round; and a 4 MiB photo
// (work/photo.bin) read, Base64-encoded whole and passed as one argument, decoded to a File in
// the page the same way ours decodes each piece, whose size comes back. Same output lines.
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
const median = (v) => (v.length ? [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)] : 0);

async function firstPageReady() {
  const t0 = now();
  const context = await chromium.launchPersistentContext(profile, options);
  const page = await context.newPage();
  await page.goto(url, { waitUntil: 'domcontentloaded' });
  return { context, page, ms: elapsedMs(t0) };
}

// The page decodes as ours does: Uint8Array.fromBase64 where the browser has it, else atob.
async function photo(page, file) {
  const base64 = fs.readFileSync(file).toString('base64');
  return page.evaluate((text) => {
    let bytes;
    if (typeof Uint8Array.fromBase64 === 'function') {
      bytes = Uint8Array.fromBase64(text);
    } else {
      const bin = atob(text);
      bytes = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    }
    return new File([bytes], 'photo.jpg', { type: 'image/jpeg' }).size;
  }, base64);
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

  const photoFile = path.join(work, 'photo.bin');
  let photoBytes = 0;
  for (let i = 0; i < 2; i++) photoBytes = await photo(r.page, photoFile);  // warm-up
  const photoMs = [];
  for (let round = 0; round < rounds; round++) {
    const t0 = now();
    photoBytes = await photo(r.page, photoFile);
    photoMs.push(elapsedMs(t0));
  }
  await r.context.close();

  console.log(`launch: ${median(launchMs).toFixed(1)} ms per launch to DOMContentLoaded ` +
    `(median of ${launches})`);
  console.log(`call: ${median(callUs).toFixed(1)} us per callFunctionOn round trip ` +
    `(median of ${rounds} rounds of ${callsPerRound}; sum ${checksum})`);
  console.log(`photo: ${median(photoMs).toFixed(1)} ms per ${photoBytes}-byte photo into the ` +
    `page and out as a File (median of ${rounds}; one Base64 argument)`);
})().catch((e) => {
  console.error(`browser bench failed: ${e.message}`);
  process.exit(1);
});
