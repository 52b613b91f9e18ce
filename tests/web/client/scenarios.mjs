// WebSocket scenarios against a running corvane web server:
//   node scenarios.mjs <scenario> <ws://127.0.0.1:port/ws>
// Prints "ok" and exits 0 when the scenario holds; otherwise prints what
// went wrong and exits 1. Every wait is bounded.
import { existsSync, writeFileSync } from 'node:fs';
import WebSocket from 'ws';

const [scenario, url] = process.argv.slice(2);
const LIMIT_MS = 15000;

function fail(why) {
  console.log(`FAIL ${scenario}: ${why}`);
  process.exit(1);
}

// A socket whose messages are read in order with next(pred).
function open(extraHeaders = {}) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, { headers: extraHeaders });
    const queue = [];
    const waiters = [];
    ws.on('message', (data) => {
      const msg = JSON.parse(data.toString());
      const w = waiters.shift();
      if (w) w(msg);
      else queue.push(msg);
    });
    ws.on('error', reject);
    ws.on('open', () => {
      ws.next = () =>
        new Promise((res, rej) => {
          if (queue.length) return res(queue.shift());
          const timer = setTimeout(() => rej(new Error('no message in time')), LIMIT_MS);
          waiters.push((m) => {
            clearTimeout(timer);
            res(m);
          });
        });
      // The next message of a type matching `pred`, skipping others.
      ws.until = async (pred) => {
        for (;;) {
          const m = await ws.next();
          if (pred(m)) return m;
        }
      };
      ws.sendJson = (m) => ws.send(JSON.stringify(m));
      resolve(ws);
    });
  });
}

const isState = (m) => m.type === 'state';
const rows = (m) => m.state.chat.messages;
const hasAgentReply = (m) => isState(m) && !m.state.is_running && rows(m).some((r) => r.role === 'agent');

async function attachReplies(ws, attach) {
  ws.sendJson({ type: 'attach', ...attach });
  const attached = await ws.next();
  if (attached.type !== 'attached') fail(`first reply ${JSON.stringify(attached)}`);
  const ready = await ws.next();
  if (ready.type !== 'ready' || ready.v !== 1) fail(`second reply ${JSON.stringify(ready)}`);
  const models = await ws.next();
  if (models.type !== 'models_available' || !Array.isArray(models.models) || models.models.length === 0) {
    fail(`third reply ${JSON.stringify(models)}`);
  }
  return attached.convo;
}

async function chat(ws, text) {
  ws.sendJson({ type: 'send_message', text });
  return ws.until(hasAgentReply);
}

// The last state once none has come for a while: rows that end a turn
// (its duration) come just after the reply.
async function settle(ws, last) {
  for (;;) {
    const next = await Promise.race([ws.next(), new Promise((r) => setTimeout(() => r(null), 500))]);
    if (next === null) return last;
    if (isState(next)) last = next;
  }
}

const scenarios = {
  // attached, ready v1, models_available, then a whole state; a message
  // gets the scripted reply in a state.
  async attach() {
    const ws = await open();
    await attachReplies(ws, {});
    const first = await ws.until(isState);
    if ('messages_from' in first) fail('a first state without since must be whole');
    const done = await chat(ws, 'hello');
    const agent = rows(done).filter((r) => r.role === 'agent');
    if (!agent.some((r) => r.content.includes('scripted reply'))) fail(`reply rows ${JSON.stringify(agent)}`);
    ws.close();
  },
  // A second socket with a cursor gets only the rows after it.
  async since() {
    const a = await open();
    const convo = await attachReplies(a, {});
    const done = await settle(a, await chat(a, 'hello'));
    const held = rows(done);
    const last = held[held.length - 1];
    a.close();
    const b = await open();
    await attachReplies(b, { convo, since: { n: held.length, timestamp: last.timestamp, epoch: done.state.history_epoch } });
    const first = await b.until(isState);
    if (first.messages_from !== held.length) fail(`messages_from ${first.messages_from}, want ${held.length}`);
    if (rows(first).length !== 0) fail(`rows after the cursor: ${JSON.stringify(rows(first))}`);
    const next = await chat(b, 'again');
    if (next.messages_from !== held.length) fail('the anchor should hold');
    if (rows(next)[0].content !== 'again') fail(`first new row ${JSON.stringify(rows(next)[0])}`);
    b.close();
  },
  // Prints the agent's reply rows as the socket got them (image links
  // rewritten), one per line, before the closing "ok".
  async reply() {
    const ws = await open();
    await attachReplies(ws, {});
    const done = await settle(ws, await chat(ws, 'show me'));
    for (const r of rows(done).filter((r) => r.role === 'agent')) console.log(r.content);
    ws.close();
  },
  // Two sockets on one conversation both follow it.
  async two() {
    const a = await open();
    const convo = await attachReplies(a, {});
    const b = await open();
    const same = await attachReplies(b, { convo });
    if (same !== convo) fail(`second socket got ${same}, want ${convo}`);
    await a.until(isState);
    await b.until(isState);
    await chat(a, 'hello');
    await b.until(hasAgentReply);
    a.close();
    b.close();
  },
  // A socket that stops reading never holds up another on the session.
  async slow() {
    const stuck = await open();
    const convo = await attachReplies(stuck, {});
    stuck._socket.pause();  // its receive buffer fills, the server's sends stall
    const live = await open();
    await attachReplies(live, { convo });
    for (let i = 0; i < 3; i++) await chat(live, `message ${i}`);
    live.close();
    stuck.terminate();
  },
  // A conversation live in one session is not loaded into another: the
  // second session says so and keeps its own rows.
  async load_live() {
    const a = await open();
    const convo = await attachReplies(a, {});
    await settle(a, await chat(a, 'hello'));
    const b = await open();
    const other = await attachReplies(b, {});
    if (other === convo) fail('a new session joined the first one');
    await b.until(isState);
    b.sendJson({ type: 'send_message', text: `/load ${convo}` });
    const refused = await b.until(
      (m) => isState(m) && rows(m).some((r) => r.content.includes('live in another session')),
    );
    if (rows(refused).some((r) => r.content === 'hello')) fail('the first session\'s rows reached the second');
    a.close();
    b.close();
  },
  // A turn "A1" on a new conversation, whose id then goes to the file
  // CONVO_MARK; a turn "A2" once the file GO_MARK exists.
  async two_turns() {
    const ws = await open();
    const convo = await attachReplies(ws, {});
    await settle(ws, await chat(ws, 'A1'));
    writeFileSync(process.env.CONVO_MARK, convo);
    const until = Date.now() + 3 * LIMIT_MS;
    while (!existsSync(process.env.GO_MARK)) {
      if (Date.now() > until) fail('never told to go on');
      await new Promise((r) => setTimeout(r, 50));
    }
    await settle(ws, await chat(ws, 'A2'));
    ws.close();
  },
  // A text whose last fragment is empty while the one before it ends
  // inside a character is not UTF-8: the server ends the connection.
  async bad_text() {
    const ws = await open();
    await attachReplies(ws, {});
    const closed = new Promise((resolve) => ws.on('close', () => resolve(true)));
    ws.send(Buffer.from([0x7b, 0x22, 0xf4, 0x84]), { binary: false, fin: false });
    ws.send(Buffer.alloc(0), { binary: false, fin: true });
    const timeout = new Promise((resolve) => setTimeout(() => resolve(false), LIMIT_MS));
    if (!(await Promise.race([closed, timeout]))) fail('the socket stayed open');
  },
  // Attaches to the conversation CONVO and prints what the first reply is:
  // its type, or "error: " and its text.
  async attach_to() {
    const ws = await open();
    ws.sendJson({ type: 'attach', convo: process.env.CONVO });
    const first = await ws.next();
    console.log(first.type === 'error' ? `error: ${first.message}` : first.type);
    ws.close();
  },
  // Starts a turn, then stays attached until the server goes away.
  async turn() {
    const ws = await open();
    await attachReplies(ws, {});
    ws.sendJson({ type: 'send_message', text: 'run it' });
    await new Promise((resolve) => ws.on('close', resolve));
  },
  // Attached until the server goes away.
  async hold() {
    const ws = await open();
    await attachReplies(ws, {});
    // Tells the test that the socket is attached (a file, so that the
    // printed result stays "ok").
    if (process.env.ATTACHED_MARK) writeFileSync(process.env.ATTACHED_MARK, '');
    await new Promise((resolve) => ws.on('close', resolve));
  },
  // Load for the benchmark: 10 sockets, 5 turns each, at the same time.
  async load() {
    await Promise.all(
      Array.from({ length: 10 }, async (_, i) => {
        const ws = await open();
        await attachReplies(ws, {});
        for (let t = 0; t < 5; t++) await chat(ws, `socket ${i} turn ${t}`);
        ws.close();
      }),
    );
  },
};

const run = scenarios[scenario];
if (!run) fail('unknown scenario');
const timer = setTimeout(() => fail('scenario ran over'), 4 * LIMIT_MS);
run()
  .then(() => {
    clearTimeout(timer);
    console.log('ok');
    process.exit(0);
  })
  .catch((e) => fail(e.stack || String(e)));
