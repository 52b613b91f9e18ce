// Memory of a web server whose clients come and go:
//   node bench/web_churn.mjs <corvane> <fake_provider> [seconds=300] [clients=50] [ttl=30]
// Starts the fake provider and `corvane` in a fresh home (idle sessions end
// after `ttl` seconds, looked for every 5), then each client in turn opens a
// socket on a new conversation, sends one message, waits for the reply,
// closes it and pauses a second, until the time is up. Every 10 s, and for
// ttl + 60 s after the clients are gone, it prints the server's resident
// memory beside its idle figure measured before the first client, with the
// live sessions and the cycles done.
import { spawn } from 'child_process';
import fs from 'fs';
import os from 'os';
import path from 'path';
import { fileURLToPath } from 'url';

const here = path.dirname(fileURLToPath(import.meta.url));
const { default: WebSocket } = await import(path.join(here, '../tests/web/client/node_modules/ws/wrapper.mjs'));

const [corvaneArg, providerArg, seconds = '300', clients = '50', ttl = '30'] = process.argv.slice(2);
if (!corvaneArg || !providerArg) {
  console.log('usage: node bench/web_churn.mjs <corvane> <fake_provider> [seconds] [clients] [ttl]');
  process.exit(2);
}
const corvane = path.resolve(corvaneArg);
const provider = path.resolve(providerArg);

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-churn-'));
const env = {
  HOME: home, XDG_CONFIG_HOME: `${home}/config`, XDG_DATA_HOME: `${home}/data`, XDG_CACHE_HOME: `${home}/cache`,
  PATH: '/usr/bin:/bin', CORVANE_NO_OPEN: '1',
};
fs.mkdirSync(`${home}/work`);
fs.mkdirSync(`${home}/config/corvane`, { recursive: true });
fs.writeFileSync(`${home}/script.json`, JSON.stringify(Array(200000).fill({ text: 'scripted reply' })));

// Starts `program` and resolves with the first match of `pattern` in the
// output `stream` ('stdout' or 'stderr').
function start(program, args, stream, pattern, cwd) {
  const child = spawn(program, args, { env, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  return new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error(`${program} did not start: ${seen}`)), 60000);
    child[stream].on('data', (d) => {
      seen += d;
      const m = pattern.exec(seen);
      if (m) {
        clearTimeout(timer);
        resolve({ child, match: m[1] });
      }
    });
    child.on('exit', (code) => reject(new Error(`${program} exited ${code}: ${seen}`)));
  });
}

const fake = await start(provider, ['--port', '0', '--script', `${home}/script.json`], 'stdout', /(http:\/\/[0-9.:]+)/);
fs.writeFileSync(`${home}/config/corvane/config.yaml`, `providers:
  - name: fake
    type: openai
    api_key: test-key
    base_url: ${fake.match}/v1
    models:
      - {name: fake-model, alias: fast}
profiles:
  work:
    agents:
      main: {model: fast}
general:
  web: {session_ttl_secs: ${Number(ttl)}, reaper_tick_secs: 5}
`);
const server = await start(corvane, ['--bind', '127.0.0.1:0'], 'stderr', /127\.0\.0\.1:(\d+)\/.*Ctrl\+C/, `${home}/work`);
server.child.stderr.resume();
const port = server.match;

const rss = () => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${server.child.pid}/status`, 'utf8'))[1]) / 1024;
async function live() {
  const list = await (await fetch(`http://127.0.0.1:${port}/api/conversations`)).json();
  return list.items.filter((c) => c.active).length;
}

let cycles = 0;
let failures = 0;
function once() {
  return new Promise((resolve) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/ws`);
    const timer = setTimeout(() => { failures++; ws.terminate(); resolve(); }, 60000);
    let sent = false;
    ws.on('open', () => ws.send(JSON.stringify({ type: 'attach' })));
    ws.on('message', (data) => {
      const m = JSON.parse(data.toString());
      if (m.type !== 'state') return;
      if (!sent) {
        sent = true;
        ws.send(JSON.stringify({ type: 'send_message', text: 'hello' }));
      } else if (!m.state.is_running && m.state.chat.messages.some((r) => r.role === 'agent')) {
        clearTimeout(timer);
        cycles++;
        ws.close();
        resolve();
      }
    });
    ws.on('error', () => { clearTimeout(timer); failures++; resolve(); });
  });
}

const t0 = Date.now();
const idle = rss();
const report = async (what) =>
  console.log(`${String(Math.round((Date.now() - t0) / 1000)).padStart(4)}s ${what.padEnd(12)} rss ${rss().toFixed(1).padStart(7)} MB ` +
              `(idle ${idle.toFixed(1)} MB)  live sessions ${String(await live()).padStart(5)}  cycles ${cycles}  failed ${failures}`);
await report('idle');
const end = Date.now() + Number(seconds) * 1000;
const tick = setInterval(() => report('clients'), 10000);
await Promise.all(Array.from({ length: Number(clients) }, async () => {
  while (Date.now() < end) {
    await once();
    await new Promise((r) => setTimeout(r, 1000));
  }
}));
clearInterval(tick);
await report('all gone');
const stop = Date.now() + (Number(ttl) + 60) * 1000;
while (Date.now() < stop) {
  await new Promise((r) => setTimeout(r, 10000));
  await report('after');
}
server.child.kill('SIGINT');
fake.child.kill('SIGINT');
await new Promise((r) => server.child.on('exit', r));
fs.rmSync(home, { recursive: true, force: true });
process.exit(0);
