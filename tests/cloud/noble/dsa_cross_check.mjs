// Device keys, signatures and sealed blobs of the cloud crypto (through the
// C++ tool in CLOUD_CRYPTO_TOOL) against the pinned noble packages, composed
// here from the published primitives as the key derivation describes it:
// for fixed seeds both sides derive the same key pairs and identities,
// with fixed randomness they make the same signatures and blobs, and each
// verifies the other's signatures and opens the other's blobs. Exits
// non-zero on any disagreement, listing each.
import { spawnSync } from "node:child_process";
import { ml_dsa65, ml_dsa87 } from "@noble/post-quantum/ml-dsa.js";
import { ml_kem768 } from "@noble/post-quantum/ml-kem.js";
import { sha3_256, shake256 } from "@noble/hashes/sha3.js";
import { hkdf } from "@noble/hashes/hkdf.js";
import { xchacha20poly1305 } from "@noble/ciphers/chacha.js";
import { x25519 } from "@noble/curves/ed25519.js";

const tool = process.env.CLOUD_CRYPTO_TOOL;
if (!tool) {
  console.error("CLOUD_CRYPTO_TOOL is not set");
  process.exit(2);
}

const text = (s) => new TextEncoder().encode(s);
const hex = (b) => Buffer.from(b).toString("hex");
const unhex = (s) => new Uint8Array(Buffer.from(s, "hex"));
const cat = (...parts) => new Uint8Array(Buffer.concat(parts.map((p) => Buffer.from(p))));
const bytes = (label, n) => shake256(text(label), { dkLen: n });

// The labels, spelled out again so that a change on either side shows.
const IDENTITY = text("corvane-cloud-identity-1");
const KEYGEN = text("corvane-cloud-keygen-1");
const SEAL = text("corvane-cloud-seal-1");
const ALGS = {
  "ml-dsa-65": { dsa: ml_dsa65, info: text("ml-dsa-65") },
  "ml-dsa-87": { dsa: ml_dsa87, info: text("ml-dsa-87") },
};

function nobleKeyPair(alg, seed) {
  const derive = (info, n) => hkdf(sha3_256, seed, KEYGEN, info, n);
  const sig = ALGS[alg].dsa.keygen(derive(ALGS[alg].info, 32));
  const x = derive(text("x25519"), 32);
  x[0] &= 248;
  x[31] &= 127;
  x[31] |= 64;
  const kem = ml_kem768.keygen(derive(text("ml-kem-768"), 64));
  const kemPublic = cat(kem.publicKey, x25519.getPublicKey(x));
  const ikm = cat(text(alg), text("x25519-ml-kem-768"), sig.publicKey, kemPublic);
  return {
    sig_public: hex(sig.publicKey),
    sig_secret: hex(sig.secretKey),
    kem_public: hex(kemPublic),
    kem_secret: hex(cat(kem.secretKey, x)),
    identity: hex(hkdf(sha3_256, ikm, IDENTITY, IDENTITY, 32)),
  };
}

// rng: the ML-KEM message, the ephemeral X25519 key, then the nonce.
function nobleSeal(keys, plaintext, ad, rng) {
  const kemPublic = unhex(keys.kem_public);
  const enc = ml_kem768.encapsulate(kemPublic.subarray(0, 1184), rng.subarray(0, 32));
  const eph = rng.subarray(32, 64);
  const shared = cat(enc.sharedSecret, x25519.getSharedSecret(eph, kemPublic.subarray(1184)));
  const key = hkdf(sha3_256, shared, IDENTITY, SEAL, 32);
  const nonce = rng.subarray(64, 88);
  const sealed = xchacha20poly1305(key, nonce, ad).encrypt(plaintext);
  return cat([1], nonce, enc.cipherText, x25519.getPublicKey(eph), sealed);
}

function nobleOpen(keys, ad, blob) {
  const secret = unhex(keys.kem_secret);
  const ml = ml_kem768.decapsulate(blob.subarray(25, 1113), secret.subarray(0, 2400));
  const shared = cat(ml, x25519.getSharedSecret(secret.subarray(2400), blob.subarray(1113, 1145)));
  const key = hkdf(sha3_256, shared, IDENTITY, SEAL, 32);
  return xchacha20poly1305(key, blob.subarray(1, 25), ad).decrypt(blob.subarray(1145));
}

// One run of the tool over a list of requests; its replies in order.
function ask(requests) {
  const run = spawnSync(tool, [], {
    input: requests.map((r) => JSON.stringify(r)).join("\n") + "\n",
    timeout: 120000,
    maxBuffer: 256 * 1024 * 1024,
  });
  if (run.status !== 0) {
    console.error(`tool failed: status ${run.status} ${run.signal ?? ""} ${run.error ?? ""}\n${run.stderr}`);
    process.exit(1);
  }
  const replies = run.stdout.toString().split("\n").filter((l) => l.length > 0).map((l) => JSON.parse(l));
  if (replies.length !== requests.length) {
    console.error(`${requests.length} requests, ${replies.length} replies`);
    process.exit(1);
  }
  return replies;
}

const failures = [];
let checks = 0;
// Objects compare by their members, in any order.
const canonical = (v) =>
  JSON.stringify(v && typeof v === "object" ? Object.fromEntries(Object.entries(v).sort()) : v);
const same = (what, got, want) => {
  checks++;
  const g = canonical(got), w = canonical(want);
  if (g !== w) failures.push(`${what}: want ${w.slice(0, 160)} got ${g.slice(0, 160)}`);
};

// Fixed seeds for both algorithms, messages of several lengths.
const cases = [];
for (const alg of Object.keys(ALGS)) {
  for (let i = 0; i < 4; i++) {
    const seed = bytes(`seed ${alg} ${i}`, 64);
    cases.push({
      alg,
      seed,
      keys: nobleKeyPair(alg, seed),
      message: bytes(`message ${i}`, [0, 1, 100, 5000][i]),
      rnd: i === 0 ? new Uint8Array(32) : bytes(`rnd ${alg} ${i}`, 32),
      plaintext: bytes(`plaintext ${i}`, [0, 1, 64, 3000][i]),
      ad: bytes(`ad ${i}`, [0, 16, 40, 1][i]),
      sealRng: bytes(`seal rng ${alg} ${i}`, 88),
    });
  }
}
const publicOf = (c) => ({ alg: c.alg, sig_public: c.keys.sig_public, kem_public: c.keys.kem_public });

// Round one: the tool derives, signs and seals with the same inputs.
const first = ask(cases.flatMap((c) => [
  { op: "key_pair", alg: c.alg, seed: hex(c.seed) },
  { op: "sign", alg: c.alg, seed: hex(c.seed), message: hex(c.message), rng: hex(c.rnd) },
  { op: "seal", ...publicOf(c), plaintext: hex(c.plaintext), ad: hex(c.ad), rng: hex(c.sealRng) },
]));
const ours = cases.map((c, i) => {
  const [keys, sig, sealed] = first.slice(3 * i, 3 * i + 3);
  const what = `${c.alg} seed ${i % 4}`;
  same(`${what} key pair`, keys, c.keys);
  const dsa = ALGS[c.alg].dsa;
  const nobleSig = dsa.sign(c.message, unhex(c.keys.sig_secret), { extraEntropy: c.rnd });
  same(`${what} signature`, sig, { signature: hex(nobleSig) });
  same(`${what} sealed blob`, sealed, { blob: hex(nobleSeal(c.keys, c.plaintext, c.ad, c.sealRng)) });
  // noble checks what the tool made.
  const toolSig = unhex(sig.signature ?? "");
  same(`${what} noble verifies ours`, dsa.verify(toolSig, c.message, unhex(c.keys.sig_public)), true);
  let opened = "";
  try {
    opened = hex(nobleOpen(c.keys, c.ad, unhex(sealed.blob ?? "")));
  } catch (e) {
    opened = `threw ${e.message}`;
  }
  same(`${what} noble opens ours`, opened, hex(c.plaintext));
  return { toolSig, toolBlob: unhex(sealed.blob ?? "") };
});

// Round two: noble signs and seals with randomness of its own; the tool
// verifies and opens, and refuses each altered.
const second = [];
const wants = [];
cases.forEach((c, i) => {
  const what = `${c.alg} seed ${i % 4}`;
  const sig = ALGS[c.alg].dsa.sign(c.message, unhex(c.keys.sig_secret));
  const blob = nobleSeal(c.keys, c.plaintext, c.ad, bytes(`noble seal ${i}`, 88));
  const badSig = Uint8Array.from(sig);
  badSig[(i * 997) % badSig.length] ^= 1 << (i % 8);
  const badBlob = Uint8Array.from(blob);
  badBlob[1 + ((i * 389) % (blob.length - 1))] ^= 1 << (i % 8);
  const otherMessage = cat(c.message, [0]);
  const push = (label, request, want) => {
    second.push(request);
    wants.push({ what: `${what} ${label}`, want });
  };
  push("verifies noble's", { op: "verify", ...publicOf(c), message: hex(c.message), signature: hex(sig) },
    { ok: true });
  push("refuses noble's altered", { op: "verify", ...publicOf(c), message: hex(c.message), signature: hex(badSig) },
    { error: "invalid signature" });
  push("refuses another message", { op: "verify", ...publicOf(c), message: hex(otherMessage), signature: hex(sig) },
    { error: "invalid signature" });
  push("opens noble's", { op: "open", alg: c.alg, seed: hex(c.seed), ad: hex(c.ad), blob: hex(blob) },
    { plaintext: hex(c.plaintext) });
  push("refuses noble's altered", { op: "open", alg: c.alg, seed: hex(c.seed), ad: hex(c.ad), blob: hex(badBlob) },
    { error: "decryption error" });
  if (ours[i].toolSig.length > 0) {
    push("refuses a truncated signature",
      { op: "verify", ...publicOf(c), message: hex(c.message), signature: hex(ours[i].toolSig.subarray(1)) },
      { error: "invalid signature" });
  }
});
ask(second).forEach((got, i) => same(wants[i].what, got, wants[i].want));

for (const f of failures.slice(0, 20)) console.error(f);
if (failures.length > 0) {
  console.error(`${failures.length} of ${checks} checks failed`);
  process.exit(1);
}
console.log(`${checks} checks agree`);
