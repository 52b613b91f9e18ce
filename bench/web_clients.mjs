// WebSocket clients on one live conversation of a running corvane web
// server, for resume_bench: the server's processor time for short turns.
//   node web_clients.mjs <ws url> <conversation id> <clients> <anchored|whole> <server pid> <turns> <ws module dir>
//     <clock tick ms> [<access token>]
// Anchored clients attach with `since` once they hold the rows (one socket
// opens the conversation, takes its whole state and closes after the
// others attached, as a reconnecting page does); whole ones attach without
// it. Before each turn and after all clients saw its reply, once the
// server's user and system time has stopped growing, its threads' own
// times are read from /proc (the clock-tick figure when a thread ended).
// Prints one JSON line {"turn_cpu_ms": [...], "turn_frames": [...],
// "turn_mib": [...], "rss_mib": n}; on failure "FAIL why" and exit 1. Every
// wait is bounded.
import fs from 'node:fs';
import { createRequire } from 'node:module';

const [url, convo, clientsText, mode, pidText, turnsText, wsDir, tickText, token] = process.argv.slice(2);
const WebSocket = createRequire(`${wsDir}/`)('ws');
const clients = Number(clientsText);
const turns = Number(turnsText);
const tickMs = Number(tickText || '10');
const LIMIT_MS = 120000;
const REPLY = 'Bench reply: the short answer.';
// How much of a large frame's end is looked at: the keys after the chat
// and the newest rows.
const TAIL = 256 * 1024;

function fail(why) {
  console.log(`FAIL ${why}`);
  process.exit(1);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function cpuMs() {
  const stat = fs.readFileSync(`/proc/${pidText}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) * tickMs; // utime, stime
}

// Each live thread's own processor time in nanoseconds (schedstat), by
// thread id: finer than utime and stime, which come in clock ticks.
function threadNs() {
  const times = new Map();
  for (const tid of fs.readdirSync(`/proc/${pidText}/task`)) {
    try {
      times.set(tid, Number(fs.readFileSync(`/proc/${pidText}/task/${tid}/schedstat`, 'utf8').split(' ')[0]));
    } catch {
      // the thread ended while the folder was read
    }
  }
  return times;
}

// The processor time between two readings of threadNs in ms; none when a
// thread of the first is gone (its time went with it).
function threadMsBetween(before, after) {
  let ns = 0;
  for (const [tid, t] of after) {
    if (before.has(tid)) ns += t - before.get(tid);
    else ns += t;
  }
  for (const tid of before.keys()) if (!after.has(tid)) return null;
  return ns / 1e6;
}

function rssMib() {
  const m = /VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pidText}/status`, 'utf8'));
  return m ? Number(m[1]) / 1024 : 0;
}

// The server's processor time once it has not grown for 300 ms.
async function settledCpu() {
  const until = Date.now() + LIMIT_MS;
  let last = cpuMs();
  let since = Date.now();
  while (Date.now() < until) {
    await sleep(50);
    const now = cpuMs();
    if (now !== last) {
      last = now;
      since = Date.now();
    } else if (Date.now() - since >= 300) {
      return now;
    }
  }
  fail('the server kept working');
}

// A frame as far as it is looked at: small ones parsed, large states only
// by their ends (a whole 10 MB state is parsed once, where its rows are
// needed).
function look(data) {
  const head = data.subarray(0, 64).toString();
  if (!head.startsWith('{"type":"state"') || data.length < TAIL) {
    const msg = JSON.parse(data.toString());
    return { type: msg.type, msg, tail: msg.type === 'state' ? data.toString() : '', size: data.length, data };
  }
  return { type: 'state', tail: data.subarray(data.length - TAIL).toString(), size: data.length, data };
}

const idle = (f) =>
  f.tail.includes('"is_running":false') &&
  f.tail.includes('"command_running":false') &&
  f.tail.includes('"pending_input_count":0');

// A socket whose frames are waited for with until(pred).
function open() {
  return new Promise((resolve, reject) => {
    const headers = token ? { Cookie: `corvane_token=${token}` } : {};
    const ws = new WebSocket(url, { maxPayload: 1 << 30, headers });
    const queue = [];
    let waiter = null;
    ws.frames = 0;
    ws.bytes = 0;
    ws.on('message', (data) => {
      ws.frames += 1;
      ws.bytes += data.length;
      const f = look(data);
      if (waiter && waiter.pred(f)) {
        const w = waiter;
        waiter = null;
        clearTimeout(w.timer);
        w.resolve(f);
      } else if (!waiter) {
        queue.push(f);
      }
    });
    ws.on('error', reject);
    ws.on('open', () => {
      // The first frame (queued or to come) that satisfies pred; the ones
      // before it are dropped.
      ws.until = (pred) =>
        new Promise((res, rej) => {
          while (queue.length) {
            const f = queue.shift();
            if (pred(f)) return res(f);
          }
          const timer = setTimeout(() => rej(new Error('no such frame in time')), LIMIT_MS);
          waiter = { pred, resolve: res, timer };
        });
      // The last state once none has come for 500 ms.
      ws.settle = async (last) => {
        for (;;) {
          const next = await Promise.race([ws.until((f) => f.type === 'state'), sleep(500).then(() => null)]);
          if (next === null) {
            if (waiter) clearTimeout(waiter.timer);
            waiter = null;
            return last;
          }
          last = next;
        }
      };
      ws.sendJson = (m) => ws.send(JSON.stringify(m));
      resolve(ws);
    });
  });
}

async function attach(since) {
  const ws = await open();
  ws.sendJson(since ? { type: 'attach', convo, since } : { type: 'attach', convo });
  const attached = await ws.until((f) => f.type === 'attached' || f.type === 'error');
  if (attached.type !== 'attached' || attached.msg.convo !== convo) fail(`attach: ${JSON.stringify(attached.msg)}`);
  const first = await ws.until((f) => f.type === 'state' && idle(f));
  return { ws, first };
}

async function main() {
  const sockets = [];
  if (mode === 'anchored') {
    const opener = await attach(null);
    const whole = await opener.ws.settle(opener.first);
    const state = JSON.parse(whole.data.toString()).state;
    const rows = state.chat.messages;
    if (!rows.length) fail('the conversation has no rows');
    const since = { n: rows.length, timestamp: rows[rows.length - 1].timestamp, epoch: state.history_epoch };
    for (let i = 0; i < clients; i++) {
      const { ws, first } = await attach(since);
      if (first.msg?.messages_from !== rows.length) fail(`not anchored: messages_from ${first.msg?.messages_from}`);
      sockets.push(ws);
    }
    opener.ws.close();
  } else {
    for (let i = 0; i < clients; i++) sockets.push((await attach(null)).ws);
  }

  const out = { turn_cpu_ms: [], turn_frames: [], turn_mib: [], rss_mib: 0 };
  for (let t = 0; t < turns; t++) {
    const text = `short turn ${t} ${Date.now()}`;
    const before = await settledCpu();
    const threadsBefore = threadNs();
    const frames = sockets.reduce((n, ws) => n + ws.frames, 0);
    const bytes = sockets.reduce((n, ws) => n + ws.bytes, 0);
    // The reply row after this turn's message, idle.
    const done = (f) => {
      if (f.type !== 'state' || !idle(f)) return false;
      const asked = f.tail.lastIndexOf(text);
      return asked >= 0 && f.tail.indexOf(REPLY, asked) > asked;
    };
    const seen = sockets.map((ws) => ws.until(done));
    sockets[0].sendJson({ type: 'send_message', text });
    await Promise.all(seen);
    const after = await settledCpu();
    out.turn_cpu_ms.push(threadMsBetween(threadsBefore, threadNs()) ?? after - before);
    out.turn_frames.push(sockets.reduce((n, ws) => n + ws.frames, 0) - frames);
    out.turn_mib.push((sockets.reduce((n, ws) => n + ws.bytes, 0) - bytes) / (1024 * 1024));
  }
  out.rss_mib = rssMib();
  for (const ws of sockets) ws.close();
  console.log(JSON.stringify(out));
  process.exit(0);
}

const timer = setTimeout(() => fail('ran over'), 10 * LIMIT_MS);
main()
  .then(() => clearTimeout(timer))
  .catch((e) => fail(e.stack || String(e)));
