// The noble side of the cloud crypto benchmark: reads one operation name
// per line ("keygen", "encaps", "decaps", "sha3_1mib"), runs it once on
// fixed inputs and answers with the nanoseconds it took. The argument is
// the node_modules folder that holds the pinned noble packages.
import readline from "node:readline";
import { pathToFileURL } from "node:url";
import path from "node:path";

const modules = process.argv[2];
const load = (file) => import(pathToFileURL(path.join(modules, file)).href);
const { ml_kem768 } = await load("@noble/post-quantum/ml-kem.js");
const { sha3_256 } = await load("@noble/hashes/sha3.js");

const seed = new Uint8Array(64).map((_, i) => i * 7 + 1);
const msg = new Uint8Array(32).map((_, i) => i * 3 + 2);
const keys = ml_kem768.keygen(seed);
const enc = ml_kem768.encapsulate(keys.publicKey, msg);
const mib = new Uint8Array(1 << 20).map((_, i) => i & 0xff);
const ops = {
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
