// The cloud crypto (through the C++ tool in CLOUD_CRYPTO_TOOL) against
// the pinned noble packages and the OpenSSL command line (OPENSSL), on the
// same inputs: hashes, HMAC and HKDF over SHA3-256, ML-KEM-768, the hybrid
// KEM with X25519 and XChaCha20-Poly1305. Exits non-zero on any
// disagreement, listing each.
import { spawnSync, execFileSync } from "node:child_process";
import { ml_kem768 } from "@noble/post-quantum/ml-kem.js";
import { sha3_256, sha3_512, shake128, shake256 } from "@noble/hashes/sha3.js";
import { hmac } from "@noble/hashes/hmac.js";
import { hkdf } from "@noble/hashes/hkdf.js";
import { xchacha20poly1305 } from "@noble/ciphers/chacha.js";
import { x25519 } from "@noble/curves/ed25519.js";

const tool = process.env.CLOUD_CRYPTO_TOOL;
const openssl = process.env.OPENSSL || "openssl";
if (!tool) {
  console.error("CLOUD_CRYPTO_TOOL is not set");
  process.exit(2);
}

const hex = (b) => Buffer.from(b).toString("hex");
const unhex = (s) => new Uint8Array(Buffer.from(s, "hex"));
const cat = (...parts) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
};
// The same bytes every run, different per label.
const bytes = (label, n) => shake256(new TextEncoder().encode(label), { dkLen: n });
const clamp = (k) => {
  const c = Uint8Array.from(k);
  c[0] &= 248;
  c[31] &= 127;
  c[31] |= 64;
  return c;
};
// What noble answers, or the thrown error marked as such.
const attempt = (f) => {
  try {
    return f();
  } catch (e) {
    return { threw: String(e.message || e) };
  }
};

// Each case: a request for the tool and the reply it must give.
const cases = [];
const expect = (what, request, want) => cases.push({ what, request, want });

// Hashes across the rates (72, 136, 168) and their boundaries.
for (const len of [0, 1, 71, 72, 73, 135, 136, 137, 167, 168, 169, 1000, 5000]) {
  const input = bytes(`hash ${len}`, len);
  expect(`sha3_256 ${len}`, { op: "sha3_256", in: hex(input) }, { out: hex(sha3_256(input)) });
  expect(`sha3_512 ${len}`, { op: "sha3_512", in: hex(input) }, { out: hex(sha3_512(input)) });
  for (const out of [1, 32, 168, 500]) {
    expect(`shake128 ${len}/${out}`, { op: "shake128", in: hex(input), len: out },
      { out: hex(shake128(input, { dkLen: out })) });
    expect(`shake256 ${len}/${out}`, { op: "shake256", in: hex(input), len: out },
      { out: hex(shake256(input, { dkLen: out })) });
  }
}

// HMAC: keys below, at and above the 136-byte block.
const hmacTable = [];
for (const keyLen of [0, 1, 32, 135, 136, 137, 300]) {
  for (const msgLen of [0, 5, 136, 1000]) {
    const key = bytes(`hmac key ${keyLen}`, keyLen);
    const msg = bytes(`hmac msg ${msgLen}`, msgLen);
    hmacTable.push({ key, msg });
    expect(`hmac ${keyLen}/${msgLen}`, { op: "hmac", key: hex(key), msg: hex(msg) },
      { out: hex(hmac(sha3_256, key, msg)) });
  }
}

// HKDF up to its limit, and its two refusals.
const hkdfTable = [];
for (const [ikmLen, saltLen, infoLen, len] of [
  [64, 22, 6, 32], [64, 22, 10, 64], [64, 24, 24, 32], [64, 24, 20, 32], [1, 1, 0, 1], [32, 200, 300, 33],
  [100, 136, 1, 1000], [64, 137, 9, 8160],
]) {
  const ikm = bytes(`ikm ${ikmLen}`, ikmLen), salt = bytes(`salt ${saltLen}`, saltLen);
  const info = bytes(`info ${infoLen}`, infoLen);
  hkdfTable.push({ ikm, salt, info, len });
  expect(`hkdf ${saltLen}/${len}`, { op: "hkdf", ikm: hex(ikm), salt: hex(salt), info: hex(info), len },
    { out: hex(hkdf(sha3_256, ikm, salt, info, len)) });
}
expect("hkdf empty salt", { op: "hkdf", ikm: "00", salt: "", info: "", len: 32 }, { error: "invalid parameter" });
expect("hkdf 8161 bytes", { op: "hkdf", ikm: "00", salt: "01", info: "", len: 8161 }, { error: "invalid parameter" });
expect("hkdf 0 bytes", { op: "hkdf", ikm: "00", salt: "01", info: "", len: 0 }, { out: "" });

// ML-KEM-768 from seeds and messages: keys, ciphertexts, shared secrets,
// and the implicit rejection of an altered ciphertext.
for (let i = 0; i < 16; i++) {
  const d = bytes(`d ${i}`, 32), z = bytes(`z ${i}`, 32), m = bytes(`m ${i}`, 32);
  const keys = ml_kem768.keygen(cat(d, z));
  expect(`ml_kem keygen ${i}`, { op: "ml_kem_keygen", d: hex(d), z: hex(z) },
    { ek: hex(keys.publicKey), dk: hex(keys.secretKey) });
  const enc = ml_kem768.encapsulate(keys.publicKey, m);
  expect(`ml_kem encaps ${i}`, { op: "ml_kem_encaps", ek: hex(keys.publicKey), m: hex(m) },
    { c: hex(enc.cipherText), k: hex(enc.sharedSecret) });
  expect(`ml_kem decaps ${i}`, { op: "ml_kem_decaps", dk: hex(keys.secretKey), c: hex(enc.cipherText) },
    { k: hex(enc.sharedSecret) });
  const altered = Uint8Array.from(enc.cipherText);
  altered[(i * 67) % altered.length] ^= 1 << (i % 8);
  expect(`ml_kem rejection ${i}`, { op: "ml_kem_decaps", dk: hex(keys.secretKey), c: hex(altered) },
    { k: hex(ml_kem768.decapsulate(altered, keys.secretKey)) });
}
{
  const keys = ml_kem768.keygen(bytes("bad ek", 64));
  const bad = Uint8Array.from(keys.publicKey);
  bad[0] = 0xff;
  bad[1] |= 0x0f; // a coefficient of 4095
  const noble = attempt(() => ml_kem768.encapsulate(bad, bytes("m", 32)));
  if (!noble.threw) throw new Error("noble accepted an encapsulation key above the modulus");
  expect("ml_kem encaps key above q", { op: "ml_kem_encaps", ek: hex(bad), m: hex(bytes("m", 32)) },
    { error: "malformed key" });
}

// The hybrid KEM, its random draws scripted: generation takes d, z, then
// the X25519 key; encapsulation the ML-KEM message, then the ephemeral key.
for (let i = 0; i < 8; i++) {
  const genRng = bytes(`generate ${i}`, 96), encRng = bytes(`encapsulate ${i}`, 64);
  const ml = ml_kem768.keygen(genRng.subarray(0, 64));
  const xSecret = clamp(genRng.subarray(64, 96));
  const xPublic = x25519.getPublicKey(xSecret);
  const secret = cat(ml.secretKey, xSecret), pub = cat(ml.publicKey, xPublic);
  expect(`kem_generate ${i}`, { op: "kem_generate", rng: hex(genRng) }, { secret: hex(secret), public: hex(pub) });

  const m = encRng.subarray(0, 32), eph = clamp(encRng.subarray(32, 64));
  const enc = ml_kem768.encapsulate(ml.publicKey, m);
  const ciphertext = cat(enc.cipherText, x25519.getPublicKey(eph));
  const shared = cat(enc.sharedSecret, x25519.getSharedSecret(eph, xPublic));
  expect(`kem_encapsulate ${i}`, { op: "kem_encapsulate", public: hex(pub), rng: hex(encRng) },
    { c: hex(ciphertext), secret: hex(shared) });
  expect(`kem_decapsulate ${i}`, { op: "kem_decapsulate", private: hex(secret), c: hex(ciphertext) },
    { secret: hex(shared) });
  const altered = Uint8Array.from(ciphertext);
  altered[i * 100] ^= 0x20;
  expect(`kem_decapsulate altered ${i}`, { op: "kem_decapsulate", private: hex(secret), c: hex(altered) },
    { secret: hex(cat(ml_kem768.decapsulate(altered.subarray(0, 1088), ml.secretKey),
      x25519.getSharedSecret(xSecret, altered.subarray(1088)))) });
  if (i === 0) {
    expect("kem_encapsulate 1215 bytes", { op: "kem_encapsulate", public: hex(pub.subarray(0, 1215)), rng: hex(encRng) },
      { error: "malformed key" });
    expect("kem_decapsulate 1119 bytes",
      { op: "kem_decapsulate", private: hex(secret), c: hex(ciphertext.subarray(0, 1119)) }, { error: "malformed key" });
  }
}

// XChaCha20-Poly1305 both ways, and a refused tag.
for (const len of [0, 1, 15, 16, 17, 64, 1000]) {
  const key = bytes(`key ${len}`, 32), nonce = bytes(`nonce ${len}`, 24);
  const ad = bytes(`ad ${len}`, len % 20), plain = bytes(`plain ${len}`, len);
  const sealed = xchacha20poly1305(key, nonce, ad).encrypt(plain);
  const args = { key: hex(key), nonce: hex(nonce), ad: hex(ad) };
  expect(`aead_seal ${len}`, { op: "aead_seal", ...args, in: hex(plain) }, { out: hex(sealed) });
  expect(`aead_open ${len}`, { op: "aead_open", ...args, in: hex(sealed) }, { out: hex(plain) });
  const altered = Uint8Array.from(sealed);
  altered[len] ^= 1;
  expect(`aead_open altered ${len}`, { op: "aead_open", ...args, in: hex(altered) }, { error: "decryption error" });
}

// OpenSSL's command line for the SHA-3 digests, HMAC and HKDF: each row
// adds a case only when OpenSSL agrees with noble, so a disagreement
// between the two references is reported on its own.
const failures = [];
const opensslOut = (args, input) =>
  execFileSync(openssl, args, { input: input ?? Buffer.alloc(0), timeout: 20000 }).toString();
const digestOf = (text) => text.trim().split("= ").pop().replaceAll(":", "").toLowerCase();
for (const len of [0, 1, 135, 136, 137, 5000]) {
  const input = bytes(`openssl ${len}`, len);
  for (const [alg, f] of [["sha3-256", sha3_256], ["sha3-512", sha3_512]]) {
    const theirs = digestOf(opensslOut(["dgst", `-${alg}`], input));
    if (theirs !== hex(f(input))) failures.push(`openssl ${alg} ${len} disagrees with noble`);
    expect(`openssl ${alg} ${len}`, { op: alg.replace("-", "_"), in: hex(input) }, { out: theirs });
  }
}
for (const { key, msg } of hmacTable.filter((r) => r.key.length > 0)) {
  const theirs = digestOf(opensslOut(["dgst", "-sha3-256", "-mac", "HMAC", "-macopt", `hexkey:${hex(key)}`], msg));
  expect(`openssl hmac ${key.length}/${msg.length}`, { op: "hmac", key: hex(key), msg: hex(msg) }, { out: theirs });
}
for (const { ikm, salt, info, len } of hkdfTable) {
  const theirs = digestOf(opensslOut(["kdf", "-keylen", String(len), "-kdfopt", "digest:SHA3-256",
    "-kdfopt", `hexkey:${hex(ikm)}`, "-kdfopt", `hexsalt:${hex(salt)}`, "-kdfopt", `hexinfo:${hex(info)}`, "HKDF"]));
  expect(`openssl hkdf ${salt.length}/${len}`, { op: "hkdf", ikm: hex(ikm), salt: hex(salt), info: hex(info), len },
    { out: theirs });
}

// One run of the tool over every request.
const run = spawnSync(tool, [], {
  input: cases.map((c) => JSON.stringify(c.request)).join("\n") + "\n",
  timeout: 120000,
  maxBuffer: 256 * 1024 * 1024,
});
if (run.status !== 0) {
  console.error(`tool failed: status ${run.status} ${run.signal ?? ""} ${run.error ?? ""}\n${run.stderr}`);
  process.exit(1);
}
const replies = run.stdout.toString().split("\n").filter((l) => l.length > 0);
if (replies.length !== cases.length) failures.push(`${cases.length} requests, ${replies.length} replies`);
cases.forEach((c, i) => {
  const got = replies[i] === undefined ? "(none)" : replies[i];
  const want = JSON.stringify(Object.fromEntries(Object.entries(c.want).sort()));
  const gotSorted = attempt(() => JSON.stringify(Object.fromEntries(Object.entries(JSON.parse(got)).sort())));
  if (gotSorted !== want) failures.push(`${c.what}: want ${want.slice(0, 200)} got ${String(got).slice(0, 200)}`);
});
for (const f of failures.slice(0, 20)) console.error(f);
if (failures.length > 0) {
  console.error(`${failures.length} of ${cases.length} checks failed`);
  process.exit(1);
}
console.log(`${cases.length} checks agree`);
