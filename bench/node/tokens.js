// The reference package's own encoder on the same text and rounds as vl_tokens_bench.
const fs = require('fs');
const { get_encoding } = require('tiktoken');
const text = fs.readFileSync(process.argv[2], 'utf8');
const bytes = Buffer.byteLength(text, 'utf8');
const rounds = Number(process.argv[3] || 10);
const enc = get_encoding('cl100k_base');
let tokens = enc.encode_ordinary(text).length;
const t0 = process.hrtime.bigint();
for (let i = 0; i < rounds; i++) tokens = enc.encode_ordinary(text).length;
const secs = Number(process.hrtime.bigint() - t0) / 1e9;
console.log(`${(bytes * rounds / secs / 1e6).toFixed(3)} MB/s (${tokens} tokens per round)`);
enc.free();
