// The page bridge against Puppeteer's page.exposeFunction and bare Chromium, on the same browser
// binary and flags, in one run: start to first bound call, round trip, calls per second with 64 in
// flight, and the CPU each side spends per call. Given a second launcher (the landed one), it runs
// in the same rounds and a second table sets this launcher against it.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, writeFileSync, mkdirSync, rmSync, copyFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';
import { processTree } from './process_tree.mjs';

const [launcherBinary, browserBinary, benchDir, roundsText, landedBinary] = process.argv.slice(2);
const rounds = Number(roundsText || 3);
const ticks = 100; // clock ticks per second of /proc

const flags = [
  '--disable-background-networking', '--disable-background-timer-throttling',
  '--disable-backgrounding-occluded-windows', '--disable-breakpad',
  '--disable-client-side-phishing-detection', '--disable-default-apps', '--disable-dev-shm-usage',
  '--disable-infobars', '--disable-extensions', '--disable-features=site-per-process',
  '--disable-hang-monitor', '--disable-ipc-flooding-protection', '--disable-popup-blocking',
  '--disable-prompt-on-repost', '--disable-renderer-backgrounding', '--disable-sync',
  '--disable-translate', '--disable-windows10-custom-titlebar', '--metrics-recording-only',
  '--no-first-run', '--no-default-browser-check', '--safebrowsing-disable-auto-update',
  '--password-store=basic', '--use-mock-keychain',
  '--disable-blink-features=AutomationControlled', '--test-type',
  ...(process.getuid() === 0 ? ['--no-sandbox'] : []),
];

const cpuSeconds = (pid) => {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / ticks;
};
// The CPU seconds of a process and everything below it (the browser's zygote and renderers).
const treeCpuSeconds = (root) => {
  let total = 0;
  for (const pid of processTree(root)) {
    try { total += cpuSeconds(pid); } catch { /* gone meanwhile */ }
  }
  return total;
};
const residentKiB = (pid) =>
  Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

// The harness: serves the page for Puppeteer and bare Chromium, and takes the page's marks.
let onMark = () => {};
const work = mkdtempSync(join(tmpdir(), 'bridge-bench-'));
mkdirSync(join(work, 'webapp'));
const server = createServer((request, response) => {
  const url = new URL(request.url, 'http://x');
  if (url.pathname === '/mark') {
    Promise.resolve(onMark(url.searchParams.get('what'), url.searchParams.get('data')))
      .then(() => response.end('ok'));
    return;
  }
  const file = url.pathname.endsWith('.js') ? 'harness.js' : 'index.html';
  response.setHeader('Content-Type', file.endsWith('.js') ? 'text/javascript' : 'text/html');
  response.end(readFileSync(join(work, 'webapp', file)));
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const harness = `http://127.0.0.1:${server.address().port}`;
copyFileSync(join(benchDir, 'page.html'), join(work, 'webapp', 'index.html'));
writeFileSync(join(work, 'webapp', 'harness.js'), `const HARNESS = '${harness}';\n`);
writeFileSync(join(work, 'webapp', 'index.json'), '{"port":0}');

// Waits for the page's marks; cpu() reads the measured side's own CPU seconds, browserCpu() those
// of the browser and its helpers.
function marks(cpu, browserCpu = () => 0) {
  return new Promise((resolve, reject) => {
    const result = {};
    let cpuStart = 0, browserCpuStart = 0;
    const timer = setTimeout(() => reject(new Error('no answer in 60 s')), 60000);
    onMark = (what, data) => {
      const now = performance.now();
      if (what === 'first' || what === 'loaded') result.first = now;
      if (what === 'throughput-start') {
        cpuStart = cpu();
        browserCpuStart = browserCpu();
      }
      if (what === 'loaded') { clearTimeout(timer); resolve(result); }
      if (what === 'done') {
        result.cpuPerCall = (cpu() - cpuStart) / 20000;
        result.browserCpuPerCall = (browserCpu() - browserCpuStart) / 20000;
        Object.assign(result, JSON.parse(data));
        clearTimeout(timer);
        resolve(result);
      }
    };
  });
}

// Chromium's helpers outlive its main process by a moment and still write into the profile: the
// profile is removed once the browser's whole process group has gone.
async function removeProfileOf(groupLeader, profile) {
  for (let tries = 0; tries < 200; tries++) {
    try {
      process.kill(-groupLeader, 0);
    } catch {
      break;
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}

async function runLauncher(binary = launcherBinary) {
  const profiles = mkdtempSync(join(tmpdir(), 'bridge-profiles-'));
  const t0 = performance.now();
  const launcher = spawn(binary, [], {
    cwd: work, stdio: 'ignore',
    env: { ...process.env, VELMORA_BROWSER: browserBinary, TMPDIR: profiles },
  });
  const exited = new Promise((resolve) => launcher.on('exit', resolve));
  const own = () => cpuSeconds(launcher.pid);
  try {
    const result = await marks(own, () => treeCpuSeconds(launcher.pid) - own());
    result.first -= t0;
    result.rss = residentKiB(launcher.pid);
    return result;
  } finally {
    launcher.kill('SIGTERM');
    await exited;
    rmSync(profiles, { recursive: true, force: true, maxRetries: 100, retryDelay: 100 });
  }
}

async function runPuppeteer() {
  const profile = mkdtempSync(join(tmpdir(), 'bridge-pptr-'));
  const t0 = performance.now();
  const ownCpu = () => { const u = process.cpuUsage(); return (u.user + u.system) / 1e6; };
  let browserPid = 0;
  const measured = marks(ownCpu, () => treeCpuSeconds(browserPid));
  const browser = await puppeteer.launch({
    executablePath: browserBinary, pipe: true, ignoreDefaultArgs: true, headless: false,
    defaultViewport: null,
    args: [...flags, `--app=${harness}/index.html`, `--user-data-dir=${profile}`,
      '--window-size=800,600', '--remote-debugging-pipe'],
  });
  browserPid = browser.process().pid;
  try {
    const target = await browser.waitForTarget((t) => t.type() === 'page');
    const page = await target.page();
    await page.exposeFunction('bench_getenv', (key) => process.env[key] ?? '');
    const result = await measured;
    result.first -= t0;
    return result;
  } finally {
    await browser.close();
    await removeProfileOf(browserPid, profile);
  }
}

async function runBare() {
  const profile = mkdtempSync(join(tmpdir(), 'bridge-bare-'));
  const t0 = performance.now();
  const measured = marks(() => 0);
  const chromium = spawn(browserBinary, [...flags, `--app=${harness}/index.html?bare`,
    `--user-data-dir=${profile}`, '--window-size=800,600'], { stdio: 'ignore', detached: true });
  // Taken at once: a browser that ends by itself before it is asked to must not be waited for.
  const exited = new Promise((resolve) => chromium.on('exit', resolve));
  try {
    const result = await measured;
    result.first -= t0;
    return result;
  } finally {
    chromium.kill('SIGTERM');
    await exited;
    await removeProfileOf(chromium.pid, profile);
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const runs = { launcher: [], puppeteer: [], bare: [], landed: [] };
// One run of a side, named on standard error. A run whose page never answers (Puppeteer's
// exposeFunction now and then loses its race with the page's first script) is run again, at most
// twice, and counted.
const repeated = {};
async function run(side, round, measure) {
  for (let attempt = 1; ; attempt++) {
    console.error(`round ${round + 1}: ${side}`);
    try {
      runs[side].push(await measure());
      return;
    } catch (error) {
      if (attempt === 3) throw error;
      console.error(`round ${round + 1}: ${side}: ${error.message}; run again`);
      repeated[side] = (repeated[side] ?? 0) + 1;
    }
  }
}
for (let round = 0; round < rounds; round++) {
  await run('bare', round, runBare);
  // The two launchers take turns going first, so neither always runs on a warmer machine.
  if (landedBinary && round % 2) await run('landed', round, () => runLauncher(landedBinary));
  await run('launcher', round, () => runLauncher());
  if (landedBinary && !(round % 2)) await run('landed', round, () => runLauncher(landedBinary));
  await run('puppeteer', round, runPuppeteer);
}
server.close();
rmSync(work, { recursive: true, force: true, maxRetries: 100, retryDelay: 100 });

const m = (side, key) => median(runs[side].map((r) => r[key]));
const row = (name, launcher, peer, unit, digits = 2) =>
  console.log(`| ${name} | ${launcher.toFixed(digits)} ${unit} | ${peer.toFixed(digits)} ${unit} | ` +
    `${(launcher / peer).toFixed(2)} |`);
console.log(`\nmedians of ${rounds} rounds\n`);
console.log('| measure | launcher | peer | ratio |');
console.log('|---|---|---|---|');
row('calls/s, 64 in flight (peer: exposeFunction)', m('launcher', 'rate'), m('puppeteer', 'rate'), '', 0);
row('round trip p50 (peer: exposeFunction)', m('launcher', 'p50'), m('puppeteer', 'p50'), 'ms', 3);
row('round trip p90 (peer: exposeFunction)', m('launcher', 'p90'), m('puppeteer', 'p90'), 'ms', 3);
row('round trip p99 (peer: exposeFunction)', m('launcher', 'p99'), m('puppeteer', 'p99'), 'ms', 3);
row('own CPU per call (peer: Node process)', m('launcher', 'cpuPerCall') * 1e6,
  m('puppeteer', 'cpuPerCall') * 1e6, 'µs', 1);
row('browser CPU per call (peer: exposeFunction)', m('launcher', 'browserCpuPerCall') * 1e6,
  m('puppeteer', 'browserCpuPerCall') * 1e6, 'µs', 1);
row('start to first bound call (peer: Puppeteer)', m('launcher', 'first'), m('puppeteer', 'first'), 'ms', 0);
row('start to first bound call (peer: bare Chromium to load)', m('launcher', 'first'), m('bare', 'first'), 'ms', 0);
for (const [side, count] of Object.entries(repeated)) console.log(`\n${side}: ${count} run(s) repeated`);
console.log(`\nlauncher resident memory at the end: ${(m('launcher', 'rss') / 1024).toFixed(1)} MiB`);
if (landedBinary) {
  console.log('\n| measure | launcher | landed launcher | ratio |');
  console.log('|---|---|---|---|');
  row('calls/s, 64 in flight', m('launcher', 'rate'), m('landed', 'rate'), '', 0);
  row('round trip p50', m('launcher', 'p50'), m('landed', 'p50'), 'ms', 3);
  row('own CPU per call', m('launcher', 'cpuPerCall') * 1e6, m('landed', 'cpuPerCall') * 1e6, 'µs', 1);
  row('browser CPU per call', m('launcher', 'browserCpuPerCall') * 1e6,
    m('landed', 'browserCpuPerCall') * 1e6, 'µs', 1);
  row('start to first bound call', m('launcher', 'first'), m('landed', 'first'), 'ms', 0);
}
