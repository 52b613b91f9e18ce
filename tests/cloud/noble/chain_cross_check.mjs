// A three-device trust chain built here from the published primitives
// (noble's ML-DSA, ML-KEM, X25519, SHA-3 and HKDF) and our byte formats,
// then read by ours (CLOUD_PROTOCOL_TOOL): it must accept it as built, with
// the same hashes, devices and six-word check; and a tampered copy of each
// kind must be refused with the rule it breaks.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { ml_dsa65 } from "@noble/post-quantum/ml-dsa.js";
import { ml_kem768 } from "@noble/post-quantum/ml-kem.js";
import { sha3_256 } from "@noble/hashes/sha3.js";
import { hkdf } from "@noble/hashes/hkdf.js";
import { x25519 } from "@noble/curves/ed25519.js";
import { wordlist } from "@scure/bip39/wordlists/english.js";

const tool = process.env.CLOUD_PROTOCOL_TOOL;
assert.ok(tool, "CLOUD_PROTOCOL_TOOL is not set");

const text = (s) => new TextEncoder().encode(s);
const hex = (b) => Buffer.from(b).toString("hex");
const cat = (...parts) => new Uint8Array(Buffer.concat(parts.map((p) => Buffer.from(p))));
const u32 = (n) => {
  const b = Buffer.alloc(4);
  b.writeUInt32BE(n);
  return b;
};
const u64 = (n) => {
  const b = Buffer.alloc(8);
  b.writeBigUInt64BE(BigInt(n));
  return b;
};
const str = (b) => cat(u32(b.length), b);
const tag = (label) => str(text(label));
const h = (label, data) => sha3_256(cat(tag(label), data));

// The labels, spelled out again so that a change on either side shows.
const IDENTITY = text("corvane-cloud-identity-1");
const KEYGEN = text("corvane-cloud-keygen-1");
const ENTRY_HASH = "cv1-chain-entry";
const ENTRY_SIGN = "cv1-chain-sign";
const CHECK_CODE = "cv1-code";

function device(seedByte, name) {
  const seed = new Uint8Array(64).fill(seedByte);
  const derive = (info, n) => hkdf(sha3_256, seed, KEYGEN, text(info), n);
  const sig = ml_dsa65.keygen(derive("ml-dsa-65", 32));
  const x = derive("x25519", 32);
  x[0] &= 248;
  x[31] &= 127;
  x[31] |= 64;
  const kem = ml_kem768.keygen(derive("ml-kem-768", 64));
  const kemPublic = cat(kem.publicKey, x25519.getPublicKey(x));
  const ikm = cat(text("ml-dsa-65"), text("x25519-ml-kem-768"), sig.publicKey, kemPublic);
  const card = cat([1], str(text("ml-dsa-65")), str(sig.publicKey), str(text("x25519-ml-kem-768")), str(kemPublic),
    str(text(name)), [1]);
  return { secret: sig.secretKey, card, id: hkdf(sha3_256, ikm, IDENTITY, IDENTITY, 32) };
}

function entry(seq, prev, kind, payload, signer) {
  const tbs = cat([1], u64(seq), prev, [kind], payload, signer.id);
  const sig = ml_dsa65.sign(cat(tag(ENTRY_SIGN), tbs), signer.secret);
  return cat(tbs, str(sig));
}

function run(entries, sasCard) {
  const request = { entries: entries.map(hex) };
  if (sasCard) request.sas_card = hex(sasCard);
  const out = spawnSync(tool, [], { input: JSON.stringify(request), timeout: 60000 });
  assert.equal(out.status, 0, String(out.stderr));
  return JSON.parse(String(out.stdout));
}

const a = device(1, "a");
const b = device(2, "b");
const c = device(3, "c");
const genesis = entry(0, new Uint8Array(32), 0, str(a.card), a);
const h0 = h(ENTRY_HASH, genesis);
const approveB = entry(1, h0, 1, str(b.card), a);
const h1 = h(ENTRY_HASH, approveB);
const approveC = entry(2, h1, 1, str(c.card), b);
const h2 = h(ENTRY_HASH, approveC);
const revokeA = entry(3, h2, 2, a.id, c);
const h3 = h(ENTRY_HASH, revokeA);
assert.equal(revokeA.length, 3419);
assert.equal(genesis.length, 3391 + a.card.length);

const sorted = (ids) => ids.map(hex).sort();
const got = run([genesis, approveB, approveC, revokeA], c.card);
assert.deepEqual(got, {
  head_seq: 3,
  head_hash: hex(h3),
  genesis: hex(h0),
  active: sorted([b.id, c.id]),
  revoked: [hex(a.id)],
  sas: (() => {
    const d = h(CHECK_CODE, cat(str(c.card), u64(3), h3));
    let bits = 0n;
    for (const byte of d.subarray(0, 9)) bits = (bits << 8n) | BigInt(byte);
    bits >>= 6n; // the first 66 bits
    return [5, 4, 3, 2, 1, 0].map((i) => wordlist[Number((bits >> BigInt(11 * i)) & 2047n)]);
  })(),
});

// Tampered chains, each refused with the rule it breaks.
const flip = (bytes, at) => {
  const copy = new Uint8Array(bytes);
  copy[at] ^= 1;
  return copy;
};
const cases = [
  ["a gap", [genesis, approveC], "sequence gap"],
  ["another previous hash", [genesis, entry(1, h2, 1, str(b.card), a)], "bad prev hash"],
  ["a signer not yet approved", [genesis, entry(1, h0, 1, str(c.card), b)], "signer not active"],
  ["an altered signature", [genesis, flip(approveB, approveB.length - 5)], "bad signature"],
  ["a device approved twice", [genesis, approveB, entry(2, h1, 1, str(b.card), a)], "re-add of known device"],
  ["revoking a stranger", [genesis, entry(1, h0, 2, c.id, a)], "bad revoke"],
  ["revoking the last device", [genesis, entry(1, h0, 2, a.id, a)], "last device"],
  ["a genesis signed by another", [entry(0, new Uint8Array(32), 0, str(a.card), b)], "bad genesis"],
];
for (const [what, entries, error] of cases) assert.deepEqual(run(entries), { error }, what);
console.log(`chain: a ${got.head_seq + 1}-entry chain agrees, ${cases.length} tampered chains refused`);
