// The word list built into the program (Debian's copy, given as the first
// argument) is the one an independent implementation uses, word for word.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { wordlist } from "@scure/bip39/wordlists/english.js";

const ours = readFileSync(process.argv[2], "utf8").split("\n").filter((w) => w !== "");
assert.equal(ours.length, 2048);
assert.deepEqual(ours, wordlist);
console.log("bip39: 2048 words agree");
