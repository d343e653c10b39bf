// Loads the same application from several servers in one headless Chromium driven over DevTools:
// per round and server, a cold load (a fresh browser context: empty cache, no open connections)
// and a reload of it (every answer revalidated). Each load is timed from the navigation's start to
// its load event, or to the evaluation of the last module when that comes later; a load counts only
// when all 400 modules ran, every image decoded and, on a reload, every answer was a 304. Servers
// take turns within each round. Prints the medians and the ratios, or with DETAIL=1 each server's
// network timing of one cold load and one reload as the browser saw it.
//
//   node bench.mjs BROWSER ROUNDS NAME=PID=URL...
// (PID: the server's process, whose CPU time, its children's included, each load is charged.)
import { readFileSync, readdirSync } from 'node:fs';
import puppeteer from 'puppeteer-core';
import { processTree } from './process_tree.mjs';

const [browserBinary, roundsText, ...targets] = process.argv.slice(2);
const rounds = Number(roundsText || 5);
const servers = targets.map((t) => {
  const [name, pid, ...url] = t.split('=');
  return { name, pid: Number(pid), url: url.join('=') };
});

// The CPU milliseconds of a process and every process below it (nginx's workers), every thread of
// each, by the scheduler's own count in nanoseconds.
const cpuMs = (root) => {
  let total = 0;
  for (const pid of processTree(root)) {
    try {
      for (const task of readdirSync(`/proc/${pid}/task`))
        total += Number(readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0]) / 1e6;
    } catch { /* gone meanwhile */ }
  }
  return total;
};
const detail = process.env.DETAIL === '1';
const modules = 400, images = 12;

const browser = await puppeteer.launch({
  executablePath: browserBinary,
  headless: true,
  args: ['--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-default-apps', '--disable-extensions', '--no-first-run', '--disable-breakpad',
    '--disable-dev-shm-usage', ...(process.getuid() === 0 ? ['--no-sandbox'] : [])],
});

// The page's own account of the load just done: times in ms from the navigation's start.
const pageFigures = (page) => page.evaluate(() => {
  const navigation = performance.getEntriesByType('navigation')[0];
  const resources = performance.getEntriesByType('resource');
  return {
    load: navigation.loadEventEnd,
    modulesDone: globalThis.modulesDone,
    evaluated: globalThis.evaluatedModules,
    decoded: [...document.images].filter((image) => image.complete && image.naturalWidth > 0).length,
    answers: 1 + resources.length,
  };
});

// The browser's network events of one load, summed up: answers, connections, bytes, and where
// each request's time went (queued before it was sent, waiting for the first byte of the answer,
// reading the rest).
function networkLog(session) {
  const requests = new Map();
  session.on('Network.requestWillBeSent', (e) => requests.set(e.requestId, { sent: e.timestamp }));
  session.on('Network.responseReceived', (e) => {
    const r = requests.get(e.requestId);
    if (!r) return;
    r.status = e.response.status;
    r.connection = e.response.connectionId;
    r.timing = e.response.timing;
  });
  session.on('Network.loadingFinished', (e) => {
    const r = requests.get(e.requestId);
    if (r) { r.finished = e.timestamp; r.bytes = e.encodedDataLength; }
  });
  return () => {
    const done = [...requests.values()].filter((r) => r.timing && r.finished);
    const sum = (f) => done.reduce((total, r) => total + f(r), 0);
    const first = Math.min(...done.map((r) => r.sent)), last = Math.max(...done.map((r) => r.finished));
    const waits = done.map((r) => r.timing.receiveHeadersEnd - r.timing.sendEnd).sort((a, b) => a - b);
    return {
      statuses: done.reduce((count, r) => ({ ...count, [r.status]: (count[r.status] || 0) + 1 }), {}),
      answers: done.length,
      connections: new Set(done.map((r) => r.connection)).size,
      bytes: sum((r) => r.bytes),
      spanMs: ((last - first) * 1000).toFixed(1),
      queuedMs: (sum((r) => r.timing.sendStart) / done.length).toFixed(2),
      firstByteMs: (sum((r) => r.timing.receiveHeadersEnd - r.timing.sendEnd) / done.length).toFixed(2),
      firstByteP90Ms: waits[Math.floor(waits.length * 0.9)].toFixed(2),
      firstByteMaxMs: waits[waits.length - 1].toFixed(2),
      readMs: (sum((r) => (r.finished - r.timing.requestTime) * 1000 - r.timing.receiveHeadersEnd) / done.length).toFixed(2),
    };
  };
}

// Watched loads have the browser's network events on: every status is checked (200s, then 304s).
async function loadTwice(server, watched) {
  const context = await browser.createBrowserContext();
  try {
    const page = await context.newPage();
    await page.evaluateOnNewDocument(() => performance.setResourceTimingBufferSize(1000));
    const session = watched ? await page.createCDPSession() : null;
    if (session) await session.send('Network.enable');
    const one = async (go, reload) => {
      const summary = session ? networkLog(session) : null;
      const cpuBefore = cpuMs(server.pid);
      await go();
      await page.waitForFunction((n) => globalThis.evaluatedModules === n, { timeout: 30000 }, modules);
      const figures = await pageFigures(page);
      figures.serverCpu = cpuMs(server.pid) - cpuBefore;
      if (figures.evaluated !== modules || figures.decoded !== images)
        throw new Error(`${server.name}: ${figures.evaluated} modules ran, ${figures.decoded} images decoded`);
      if (figures.answers < modules + images + 2)
        throw new Error(`${server.name}: ${figures.answers} answers`);
      if (session) {
        session.removeAllListeners();
        const seen = summary();
        // On a reload the browser asks for the document itself again whole (a 200).
        const expected = reload ? figures.answers - 1 : figures.answers;
        if (seen.statuses[reload ? 304 : 200] !== expected || seen.answers !== figures.answers)
          throw new Error(`${server.name}: ${JSON.stringify(seen.statuses)} on a ${reload ? 'reload' : 'cold load'}`);
        if (detail) console.log(server.name, reload ? 'reload' : 'cold', JSON.stringify(seen));
      }
      return { time: Math.max(figures.load, figures.modulesDone), cpu: figures.serverCpu };
    };
    const cold = await one(() => page.goto(server.url, { waitUntil: 'load' }), false);
    const reload = await one(() => page.reload({ waitUntil: 'load' }), true);
    return { cold, reload };
  } finally {
    await context.close();
  }
}

const samples = Object.fromEntries(servers.map((s) =>
  [s.name, { cold: [], reload: [], coldCpu: [], reloadCpu: [] }]));
try {
  // A first, watched pass warms the browser and the servers and checks every answer.
  for (const s of servers) await loadTwice(s, true);
  for (let round = 1; !detail && round <= rounds; ++round) {
    for (const s of servers) {
      const { cold, reload } = await loadTwice(s, false);
      samples[s.name].cold.push(cold.time);
      samples[s.name].reload.push(reload.time);
      samples[s.name].coldCpu.push(cold.cpu);
      samples[s.name].reloadCpu.push(reload.cpu);
    }
    process.stderr.write(`round ${round} of ${rounds} done\n`);
  }
} finally {
  await browser.close();
}

if (detail) process.exit(0);
const median = (values) => { const v = [...values].sort((a, b) => a - b); return v[Math.floor((v.length - 1) / 2)]; };
const mean = (values) => values.reduce((a, b) => a + b, 0) / values.length;
console.log('\n| server | cold load (ms) | reload (ms) | server CPU per cold load (ms) | per reload (ms) |');
console.log('|---|---|---|---|---|');
for (const s of servers) {
  const f = samples[s.name];
  console.log(`| ${s.name} | ${median(f.cold).toFixed(1)} | ${median(f.reload).toFixed(1)} | ` +
    `${mean(f.coldCpu).toFixed(1)} | ${mean(f.reloadCpu).toFixed(1)} |`);
}
const m = (name, kind) => (kind.endsWith('Cpu') ? mean : median)(samples[name][kind]);
const ours = ['velmora', 'packed', 'landed'];
const peers = servers.map((s) => s.name).filter((n) => !ours.includes(n));
const kinds = ['cold', 'reload', 'coldCpu', 'reloadCpu'];
// The peer with the lowest figure, for each figure on its own.
const best = (kind) => Math.min(...peers.map((n) => m(n, kind)));
const has = (name) => name in samples;
console.log('\n| ratio | cold load | reload | server CPU, cold | server CPU, reload |\n|---|---|---|---|---|');
const row = (label, a, b) =>
  console.log(`| ${label} | ${kinds.map((k) => (a(k) / b(k)).toFixed(2)).join(' | ')} |`);
for (const name of ours.filter(has)) {
  if (peers.length) row(`${name} over the faster peer`, (k) => m(name, k), best);
  for (const p of peers) row(`${name} over ${p}`, (k) => m(name, k), (k) => m(p, k));
}
if (has('velmora')) {
  if (has('packed')) row('packed over the folder', (k) => m('packed', k), (k) => m('velmora', k));
  if (has('landed')) row('velmora over landed', (k) => m('velmora', k), (k) => m('landed', k));
}
console.log(`\n(medians of ${rounds} rounds, servers taking turns; one headless Chromium; server CPU: means, all its threads and processes)`);
