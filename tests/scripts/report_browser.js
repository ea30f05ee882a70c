// Drives the HTML report of a batch in headless Chromium through puppeteer-core (the system
// browser, nothing downloaded) and checks what a person would see:
//   every page loads with no console error, no failed request and nothing fetched from the
//   network; every image decodes; the index totals equal the batch summary line; each eye's
//   reason cell names the first check the library's log shows failing.
// A screenshot of one photo page is written for a person to look at.
//
//   node report_browser.js <node_modules> <report dir> <summary line file> <chromium>
//        <screenshot dir> <photo folder to photograph>
'use strict';
const fs = require('fs');
const path = require('path');
const os = require('os');
const {pathToFileURL} = require('url');

const [modules, reportDir, summaryFile, chromium, shotDir, shotFolder] = process.argv.slice(2);
const puppeteer = require(path.join(modules, 'puppeteer-core'));

const failures = [];
function fail(text) {
  failures.push(text);
  console.error('FAIL: ' + text);
}

// The checker's order of the diagnosis rows, then the analyzer's colour test.
const CHECKER_ROWS = ['POSE_FACE', 'REGION_SCORES', 'CONTOUR_COORDS', 'EYEBALL_SCORES',
                      'EYE_SIZE', 'IRIS_RADIUS', 'OPEN_SIZE', 'POSE_EYEBALL'];
const COLOUR_ROW = 'COLOR_DISTRIBUTION';

// Per face, per eye: the table row of the first check the log shows failing, '' for none.
function expectedReasons(logText) {
  const faces = [];
  let verdicts = null;
  for (const raw of logText.split('\n')) {
    const m = /^\[Ocumend\] \[\w+\] (.*)$/.exec(raw);
    if (!m) continue;
    const text = m[1];
    if (/^=+\s*$/.test(text)) {
      if (verdicts) {
        faces.push(verdicts);
        verdicts = null;
      } else {
        verdicts = {};
      }
      continue;
    }
    if (!verdicts) continue;
    const row = /^([A-Z_]+)\s.*\s(true|false) (true|false)\s*$/.exec(text);
    if (row) verdicts[row[1]] = [row[2] === 'true', row[3] === 'true'];
  }
  return faces.map((v) => {
    const firstFalse = (eye) => CHECKER_ROWS.find((r) => !v[r][eye]);
    const reasons = [0, 1].map((eye) => firstFalse(eye) || '');
    // Both eyes are treated alike when both reach the posture test.
    const reachedPosture = (eye) => ['', 'POSE_EYEBALL'].includes(reasons[eye]);
    if (reachedPosture(0) && reachedPosture(1) && (reasons[0] || reasons[1])) {
      return [reasons[0] || 'POSE_EYEBALL', reasons[1] || 'POSE_EYEBALL'];
    }
    // A lone eye goes on whatever its posture.
    for (const eye of [0, 1]) if (reasons[eye] === 'POSE_EYEBALL') reasons[eye] = '';
    // One red pupil marks both eyes of the face.
    const red = [0, 1].map((eye) => reasons[eye] === '' && v[COLOUR_ROW][eye]);
    return [0, 1].map((eye) => {
      if (reasons[eye]) return reasons[eye];
      return red[0] || red[1] ? '' : COLOUR_ROW;
    });
  });
}

async function visit(browser, file, check) {
  const page = await browser.newPage();
  const problems = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.push('console error: ' + msg.text());
  });
  page.on('pageerror', (err) => problems.push('page error: ' + err.message));
  page.on('requestfailed', (req) => problems.push('failed request: ' + req.url()));
  page.on('request', (req) => {
    if (!req.url().startsWith('file://')) problems.push('request off the file system: ' + req.url());
  });
  page.on('response', (res) => {
    if (res.status() >= 400) problems.push('HTTP ' + res.status() + ': ' + res.url());
  });
  const url = pathToFileURL(path.resolve(file)).href;
  const t0 = Date.now();
  await page.goto(url, {waitUntil: 'load'});
  const ms = Date.now() - t0;
  const broken = await page.evaluate(() =>
    Array.from(document.images)
      .filter((img) => !img.complete || img.naturalWidth === 0)
      .map((img) => img.getAttribute('src')));
  const images = await page.evaluate(() => document.images.length);
  for (const b of broken) problems.push('image does not decode: ' + b);
  for (const p of problems) fail(path.relative(reportDir, file) + ': ' + p);
  console.log(`${path.relative(reportDir, file)}: loaded in ${ms} ms, ${images} images`);
  const result = check ? await check(page) : null;
  return {page, result};
}

(async () => {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ocumend-report-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                '--user-data-dir=' + userDataDir];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({executablePath: chromium, headless: true, args,
                                          userDataDir, defaultViewport: {width: 1100, height: 900}});
  try {
    // Index: totals against the batch summary line.
    const summary = fs.readFileSync(summaryFile, 'utf8');
    const m = /files (\d+), faces (\d+), eyes treated (\d+), failures (\d+)/.exec(summary);
    if (!m) throw new Error('no batch summary line in ' + summaryFile);
    const {page: index, result: totals} = await visit(browser, path.join(reportDir, 'index.html'),
      (page) => page.evaluate(() => {
        const t = (id) => (document.getElementById(id) || {}).textContent;
        const links = Array.from(document.querySelectorAll('#photos a'))
          .map((a) => a.getAttribute('href')).filter((h) => h.endsWith('page.html'));
        const sorted = Array.from(document.querySelectorAll('#photos th a'))
          .map((a) => a.getAttribute('href'));
        const failedRows = document.querySelectorAll('#photos tr.photo-row .fail').length;
        return {photos: t('total-photos'), faces: t('total-faces'),
                treated: t('total-eyes-treated'), failures: t('total-failures'), links, failedRows,
                sorted};
      }));
    const expected = {photos: m[1], faces: m[2], treated: m[3], failures: m[4]};
    for (const k of Object.keys(expected)) {
      if (totals[k] !== expected[k]) fail(`index total ${k} is ${totals[k]}, the summary says ${expected[k]}`);
    }
    if (totals.failedRows !== Number(m[4])) {
      fail(`index shows ${totals.failedRows} failure messages for ${m[4]} failures`);
    }
    if (totals.links.length !== Number(m[1])) {
      fail(`index links ${totals.links.length} photo pages for ${m[1]} photos`);
    }
    await index.close();

    // The copies sorted by a column list the same photos.
    for (const copy of totals.sorted) {
      const {page, result: links} = await visit(browser, path.join(reportDir, copy), (p) =>
        p.evaluate(() => Array.from(document.querySelectorAll('#photos a'))
          .map((a) => a.getAttribute('href')).filter((h) => h.endsWith('page.html'))));
      if (JSON.stringify([...links].sort()) !== JSON.stringify([...totals.links].sort())) {
        fail(`${copy} lists other photos than index.html`);
      }
      await page.close();
    }
    if (totals.sorted.length < 2) fail('the index has no sorted copies');

    // Every photo page: its eyes' reasons against the log.
    let eyesChecked = 0;
    for (const link of totals.links) {
      const file = path.join(reportDir, decodeURIComponent(link));
      const folder = path.dirname(file);
      // A photo the tool could not read never reached the library: no log, no eyes.
      const logFile = path.join(folder, 'library.log');
      const reasons = fs.existsSync(logFile) ? expectedReasons(fs.readFileSync(logFile, 'utf8')) : [];
      const {page, result: shown} = await visit(browser, file, (p) => p.evaluate(() =>
        Array.from(document.querySelectorAll('div.eye')).map((e) => ({
          face: Number(e.dataset.face), eye: e.dataset.eye,
          reason: e.querySelector('.reason').dataset.row,
          highlighted: Array.from(e.querySelectorAll('tr.reason-row')).map((r) => r.dataset.row),
        }))));
      for (const s of shown) {
        const want = (reasons[s.face - 1] || [])[s.eye === 'left' ? 0 : 1];
        const where = `${path.basename(folder)} face ${s.face} ${s.eye} eye`;
        if (want === undefined) {
          fail(`${where}: the log has no diagnosis table for it`);
        } else if (s.reason !== want) {
          fail(`${where}: reason cell names '${s.reason}', the log shows '${want}' failing`);
        } else if (want && (s.highlighted.length !== 1 || s.highlighted[0] !== want)) {
          fail(`${where}: highlighted rows ${JSON.stringify(s.highlighted)}, expected ['${want}']`);
        }
        ++eyesChecked;
      }
      if (path.basename(folder) === shotFolder) {
        const out = path.join(shotDir, 'photo-page.png');
        await page.screenshot({path: out, fullPage: true});
        await page.screenshot({path: path.join(shotDir, 'photo-page-top.png')});
        console.log('screenshot: ' + out);
      }
      await page.close();
    }
    console.log(`${totals.links.length} photo pages, ${eyesChecked} eyes checked`);
    if (eyesChecked === 0) fail('no eye was checked');
  } finally {
    await browser.close();
    fs.rmSync(userDataDir, {recursive: true, force: true});
  }
  if (failures.length > 0) {
    console.error(`${failures.length} failure(s)`);
    process.exit(1);
  }
  console.log('report pages: all checks passed');
})().catch((err) => {
  console.error(err);
  process.exit(1);
});
