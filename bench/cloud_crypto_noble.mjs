// The noble side of the cloud crypto benchmark: reads one operation name
// per line ("keygen", "encaps", "decaps", "sha3_1mib", "dsa65_keygen",
// "dsa65_sign", "dsa65_verify" and the same for dsa87), runs it once on
// fixed inputs and answers with the nanoseconds it took. The argument is
// the node_modules folder that holds the pinned noble packages.
import readline from "node:readline";
import { pathToFileURL } from "node:url";
import path from "node:path";

const modules = process.argv[2];
const load = (file) => import(pathToFileURL(path.join(modules, file)).href);
const { ml_kem768 } = await load("@noble/post-quantum/ml-kem.js");
const { sha3_256 } = await load("@noble/hashes/sha3.js");
const { ml_dsa65, ml_dsa87 } = await load("@noble/post-quantum/ml-dsa.js");

const seed = new Uint8Array(64).map((_, i) => i * 7 + 1);
const msg = new Uint8Array(32).map((_, i) => i * 3 + 2);
const keys = ml_kem768.keygen(seed);
const enc = ml_kem768.encapsulate(keys.publicKey, msg);
const mib = new Uint8Array(1 << 20).map((_, i) => i & 0xff);
// ML-DSA as the C++ side does it: a key from a fixed seed, signing through
// 256 messages with fixed randomness, verifying the first message's
// signature.
const bytes32 = (mul, add) => new Uint8Array(32).map((_, i) => i * mul + add);
const dsaMessage = (i) => {
  const m = bytes32(3, 2);
  m[0] = i % 256;
  return m;
};
const dsaOps = (dsa) => {
  const k = dsa.keygen(bytes32(7, 1));
  const rnd = bytes32(5, 9);
  const sig = dsa.sign(dsaMessage(0), k.secretKey, { extraEntropy: rnd });
  let i = 0;
  return {
    keygen: () => dsa.keygen(bytes32(7, 1)),
    sign: () => dsa.sign(dsaMessage(i++), k.secretKey, { extraEntropy: rnd }),
    verify: () => dsa.verify(sig, dsaMessage(0), k.publicKey),
  };
};
const dsa65 = dsaOps(ml_dsa65), dsa87 = dsaOps(ml_dsa87);
const ops = {
  dsa65_keygen: dsa65.keygen,
  dsa65_sign: dsa65.sign,
  dsa65_verify: dsa65.verify,
  dsa87_keygen: dsa87.keygen,
  dsa87_sign: dsa87.sign,
  dsa87_verify: dsa87.verify,
  keygen: () => ml_kem768.keygen(seed),
  encaps: () => ml_kem768.encapsulate(keys.publicKey, msg),
  decaps: () => ml_kem768.decapsulate(enc.cipherText, keys.secretKey),
  sha3_1mib: () => sha3_256(mib),
};

for await (const line of readline.createInterface({ input: process.stdin })) {
  const op = ops[line.trim()];
  if (!op) {
    process.stdout.write("error\n");
    continue;
  }
  const start = process.hrtime.bigint();
  op();
  process.stdout.write(`${process.hrtime.bigint() - start}\n`);
}
