#!/usr/bin/env node
// Writes tests/cpp/data/exp_log_vectors.bin: reference results of the
// script runtime's Math.exp and Math.log, which the hull engine's js_exp and
// js_log must reproduce bit for bit.
//
// Usage: node tools/make-exp-log-vectors.js [output file]
//
// The inputs are not stored. Each case class names a seed and the ranges of
// the sign, exponent and mantissa fields; the test regenerates the inputs
// with the same splitmix64 stream. Only the hand-picked specials are stored
// as bit patterns.
//
// The results are stored as residuals against a crude predictor (a short
// Taylor series, pure double arithmetic in a fixed order, written identically
// in the test), so a typical result costs one byte instead of eight. The
// predictor only compresses: a residual can hold any difference, and a
// predictor that disagreed between the two sides could only make the test
// fail, never pass.
//
// File layout, little-endian:
//   "TWEXPLOG" then u32 version (1) and u32 number of classes; per class:
//   u8 function (0 exp, 1 log), u8 name length, name bytes,
//   u8 kind (0 generated, 1 listed), u32 count,
//   generated: u64 seed, u8 sign mode (0 plus, 1 minus, 2 random),
//              u32 lowest and highest exponent field, u64 lowest and highest
//              mantissa field;
//   listed:    count u64 input patterns;
//   then u32 byte length and the residuals as zigzag LEB128 varints of
//   (expected bits - predicted bits) mod 2^64. NaN results are stored as
//   0x7FF8000000000000: the test compares them only as NaN.
'use strict';

const fs = require('fs');
const path = require('path');

const MASK64 = (1n << 64n) - 1n;
const QUIET_NAN = 0x7FF8000000000000n;

const scratch = new DataView(new ArrayBuffer(8));
function bitsOf(x) {
  scratch.setFloat64(0, x, true);
  return scratch.getBigUint64(0, true);
}
function doubleOf(b) {
  scratch.setBigUint64(0, BigInt.asUintN(64, b), true);
  return scratch.getFloat64(0, true);
}

function splitmix64(seed) {
  let state = BigInt.asUintN(64, seed);
  return function next() {
    state = (state + 0x9E3779B97F4A7C15n) & MASK64;
    let z = state;
    z = ((z ^ (z >> 30n)) * 0xBF58476D1CE4E5B9n) & MASK64;
    z = ((z ^ (z >> 27n)) * 0x94D049BB133111EBn) & MASK64;
    return z ^ (z >> 31n);
  };
}

// Three draws per input, in this order: exponent, mantissa, sign.
function generateInputs(c) {
  const next = splitmix64(c.seed);
  const eSpan = BigInt(c.eHigh - c.eLow + 1);
  const mSpan = c.mHigh - c.mLow + 1n;
  const out = new Array(c.count);
  for (let i = 0; i < c.count; i++) {
    const e = BigInt(c.eLow) + next() % eSpan;
    const m = c.mLow + next() % mSpan;
    const r = next();
    const sign = c.sign === 0 ? 0n : c.sign === 1 ? 1n : r >> 63n;
    out[i] = (sign << 63n) | (e << 52n) | m;
  }
  return out;
}

function powerOfTwo(j) {  // 2^j for -1022 <= j <= 1023
  return doubleOf(BigInt(j + 1023) << 52n);
}

// Predictors: any rough approximation would do, as long as the test computes
// the same bits. Keep each step a single double operation.
const INV_LN2 = 1.4426950408889634;
const LN2_HI = 0.693145751953125;          // 22713 / 32768, exact
const LN2_LO = 1.4286068203094172321e-06;  // ln 2 - LN2_HI

function predictExp(x) {
  if (x !== x) return QUIET_NAN;
  if (x > 709.8) return bitsOf(Infinity);
  if (x < -745.2) return 0n;
  const k = Math.floor(x * INV_LN2 + 0.5);
  const r = (x - k * LN2_HI) - k * LN2_LO;
  let p = 1.0;
  for (let n = 14; n >= 1; n--) p = 1.0 + (r / n) * p;
  let y;
  if (k > 1023) y = (p * 2.0) * powerOfTwo(k - 1);
  else if (k < -1022) y = (p * powerOfTwo(k + 600)) * powerOfTwo(-600);
  else y = p * powerOfTwo(k);
  return bitsOf(y);
}

function predictLog(x) {
  if (x !== x || x < 0) return QUIET_NAN;
  if (x === 0) return bitsOf(-Infinity);
  if (x === Infinity) return bitsOf(Infinity);
  let e = 0;
  if (x < 2.2250738585072014e-308) {
    x = x * 18014398509481984.0;  // 2^54
    e = -54;
  }
  const b = bitsOf(x);
  e = e + Number(b >> 52n) - 1023;
  let m = doubleOf((b & 0xFFFFFFFFFFFFFn) | (1023n << 52n));
  if (m > 1.4142135623730951) {
    m = m * 0.5;
    e = e + 1;
  }
  const f = m - 1.0;
  const s = f / (2.0 + f);
  const z = s * s;
  let t = 1.0 / 21.0;
  for (let n = 19; n >= 1; n -= 2) t = 1.0 / n + z * t;
  const logm = (s + s) * t;
  return bitsOf(e * LN2_HI + (e * LN2_LO + logm));
}

function expected(fn, x) {
  const y = fn === 0 ? Math.exp(x) : Math.log(x);
  return y !== y ? QUIET_NAN : bitsOf(y);
}

function pushVarint(bytes, v) {
  while (v >= 0x80n) {
    bytes.push(Number(v & 0x7Fn) | 0x80);
    v >>= 7n;
  }
  bytes.push(Number(v));
}

function residuals(fn, inputs) {
  const bytes = [];
  for (const b of inputs) {
    const x = doubleOf(b);
    const p = fn === 0 ? predictExp(x) : predictLog(x);
    const d = BigInt.asIntN(64, expected(fn, x) - p);
    pushVarint(bytes, BigInt.asUintN(64, (d << 1n) ^ (d >> 63n)));
  }
  return bytes;
}

// Mantissa field of a double with exponent field 0x408 (512 <= |x| < 1024).
function mantissa408(v) {
  const b = bitsOf(v);
  if ((b >> 52n) !== 0x408n) throw new Error('not in [512, 1024): ' + v);
  return b & 0xFFFFFFFFFFFFFn;
}

const FULL = 0xFFFFFFFFFFFFFn;
const EXP = 0;
const LOG = 1;
const PLUS = 0, MINUS = 1, EITHER = 2;
const N = 65536;
const OVER = 0x62E42FEFA39EFn;   // mantissa of the overflow threshold
const UNDER = 0x74910D52D3051n;  // mantissa of minus the underflow threshold
const NEAR = 1n << 24n;

function gen(fn, name, seed, count, sign, eLow, eHigh, mLow, mHigh) {
  return {fn, name, kind: 0, seed: BigInt(seed), count, sign, eLow, eHigh,
          mLow, mHigh};
}

const classes = [
  gen(EXP, 'below 2^-28', 1, N, EITHER, 0, 0x3E2, 0n, FULL),
  gen(EXP, 'k = 0', 2, N, EITHER, 0x3E3, 0x3FD, 0n, FULL),
  gen(EXP, '0.25 to 2', 3, N, EITHER, 0x3FD, 0x3FF, 0n, FULL),
  gen(EXP, '1 to 1024', 4, 2 * N, EITHER, 0x3FF, 0x408, 0n, FULL),
  gen(EXP, 'near overflow threshold', 5, N, PLUS, 0x408, 0x408,
      OVER - NEAR, OVER + NEAR),
  gen(EXP, 'near 0x40862E42 high word', 6, N / 2, EITHER, 0x408, 0x408,
      0x62E4200000000n - NEAR, 0x62E4200000000n + NEAR),
  gen(EXP, 'near underflow threshold', 7, N, MINUS, 0x408, 0x408,
      UNDER - NEAR, UNDER + NEAR),
  gen(EXP, 'k below -1021', 8, N, MINUS, 0x408, 0x408,
      mantissa408(707.5), mantissa408(745.2)),
  gen(EXP, 'k = 1024', 9, N, PLUS, 0x408, 0x408,
      mantissa408(709.4), OVER + NEAR),
  gen(EXP, 'any pattern', 10, N, EITHER, 0, 0x7FF, 0n, FULL),
  gen(LOG, 'subnormal', 11, N, PLUS, 0, 0, 1n, FULL),
  gen(LOG, 'negative', 12, N / 2, MINUS, 0, 0x7FF, 0n, FULL),
  gen(LOG, 'positive normal', 13, 2 * N, PLUS, 1, 0x7FE, 0n, FULL),
  gen(LOG, 'just below a power of two', 14, N, PLUS, 1, 0x7FE,
      0xFFFFEn << 32n, FULL),
  gen(LOG, 'just above a power of two', 15, N, PLUS, 1, 0x7FE, 0n,
      (1n << 32n) - 1n),
  gen(LOG, 'mantissa near the i > 0 window', 16, N, PLUS, 1, 0x7FE,
      0x61000n << 32n, 0x6C000n << 32n),
  gen(LOG, '0.5 to 2', 17, N, PLUS, 0x3FE, 0x3FF, 0n, FULL),
  gen(LOG, 'any pattern', 18, N, EITHER, 0, 0x7FF, 0n, FULL),
];

const around = (b) => [b - 1n, b, b + 1n];
const expSpecials = [
  0n, 1n << 63n,                                        // +0, -0
  0x7FF0000000000000n, 0xFFF0000000000000n,             // +inf, -inf
  0x7FF8000000000000n, 0xFFF8000000000000n,             // quiet NaNs
  0x7FF0000000000001n, 0x7FF4000000000000n, 0xFFF0000000000001n,
  0x7FF00000FFFFFFFFn, 0x7FFFFFFFFFFFFFFFn,             // more NaNs
  ...around(bitsOf(1.0)), ...around(bitsOf(-1.0)),
  ...around(0x40862E42FEFA39EFn),                       // overflow threshold
  ...around(0xC0874910D52D3051n),                       // underflow threshold
  0x40862E4200000000n, 0x40862E41FFFFFFFFn,             // high word boundary
  0xC0862E4200000000n, 0xC0862E41FFFFFFFFn,
  0x3E30000000000000n, 0x3E2FFFFFFFFFFFFFn,             // 2^-28
  0xBE30000000000000n, 0xBE2FFFFFFFFFFFFFn,
  0x3FD62E42FFFFFFFFn, 0x3FD62E4300000000n,             // 0.5 ln 2
  0xBFD62E42FFFFFFFFn, 0xBFD62E4300000000n,
  0x3FF0A2B1FFFFFFFFn, 0x3FF0A2B200000000n,             // 1.5 ln 2
  0xBFF0A2B1FFFFFFFFn, 0xBFF0A2B200000000n,
  1n, 0x8000000000000001n, 0x000FFFFFFFFFFFFFn,         // subnormals
  0x7FEFFFFFFFFFFFFFn, 0xFFEFFFFFFFFFFFFFn,             // +-max
  bitsOf(709.0), bitsOf(-708.0), bitsOf(-708.4), bitsOf(-744.0),
  bitsOf(-745.0), bitsOf(0.5), bitsOf(-0.5), bitsOf(2.0), bitsOf(10.0),
];
const logSpecials = [
  0n, 1n << 63n,
  0x7FF0000000000000n, 0xFFF0000000000000n,
  0x7FF8000000000000n, 0xFFF8000000000000n, 0x7FF0000000000001n,
  0x7FFFFFFFFFFFFFFFn,
  ...around(bitsOf(1.0)), bitsOf(-1.0), bitsOf(-0.5), bitsOf(-1e300),
  1n, 2n, 0x000FFFFFFFFFFFFFn, 0x0010000000000000n, 0x8000000000000001n,
  0x7FEFFFFFFFFFFFFFn, bitsOf(2.0), bitsOf(0.5), bitsOf(Math.E),
  bitsOf(10.0), bitsOf(Math.SQRT2), bitsOf(Math.SQRT1_2),
  0x3FF6A09E00000000n, 0x3FF6A09FFFFFFFFFn,             // hi word 0x3FF6A09x
  0x3FF6147A00000000n, 0x3FF6147B00000000n,             // i > 0 window edges
  0x3FF6B85100000000n, 0x3FF6B85000000000n,
];
classes.push({fn: EXP, name: 'exp specials', kind: 1,
              count: expSpecials.length, inputs: expSpecials});
classes.push({fn: LOG, name: 'log specials', kind: 1,
              count: logSpecials.length, inputs: logSpecials});

function main() {
  const outFile = process.argv[2] ||
      path.join(__dirname, '..', 'tests', 'cpp', 'data', 'exp_log_vectors.bin');
  const parts = [];
  const u8 = (v) => parts.push(Buffer.from([v]));
  const u32 = (v) => { const b = Buffer.alloc(4); b.writeUInt32LE(v); parts.push(b); };
  const u64 = (v) => { const b = Buffer.alloc(8); b.writeBigUInt64LE(v); parts.push(b); };
  parts.push(Buffer.from('TWEXPLOG', 'ascii'));
  u32(1);
  u32(classes.length);
  let total = 0;
  for (const c of classes) {
    u8(c.fn);
    u8(Buffer.byteLength(c.name));
    parts.push(Buffer.from(c.name, 'ascii'));
    u8(c.kind);
    u32(c.count);
    let inputs;
    if (c.kind === 0) {
      u64(c.seed);
      u8(c.sign);
      u32(c.eLow);
      u32(c.eHigh);
      u64(c.mLow);
      u64(c.mHigh);
      inputs = generateInputs(c);
    } else {
      inputs = c.inputs;
      for (const b of inputs) u64(b);
    }
    const bytes = residuals(c.fn, inputs);
    u32(bytes.length);
    parts.push(Buffer.from(bytes));
    total += c.count;
  }
  const data = Buffer.concat(parts);
  fs.writeFileSync(outFile, data);
  process.stdout.write(`${total} inputs, ${data.length} bytes -> ${outFile}\n`);
}

main();
