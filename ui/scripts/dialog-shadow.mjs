// Draws the dialog's shadow as two small images (src/assets/dialog-shadow-dark.png and -light.png), which the
// dialog lays around itself as a border image: the shadow a box-shadow of 0 18px 50px would cast, made once
// here rather than blurred again by the web view whenever anything in the dialog is drawn, as it is at every
// key typed into one of its fields. Run it after changing the shadow: node scripts/dialog-shadow.mjs
import { writeFileSync } from 'node:fs';
import { deflateSync, crc32 } from 'node:zlib';

// A CSS blur of 50px is a Gaussian of half that deviation; the shadow fades out within three deviations.
const SIGMA = 25;
const EXTENT = 3 * SIGMA;
const MIDDLE = 2;
const SIZE = 2 * EXTENT + MIDDLE;

// The normal distribution's cumulative function (Abramowitz and Stegun 7.1.26, within 1.5e-7).
function phi(x) {
  const z = Math.abs(x) / Math.SQRT2;
  const t = 1 / (1 + 0.3275911 * z);
  const erf = 1 - ((((1.061405429 * t - 1.453152027) * t + 1.421413741) * t - 0.284496736) * t + 0.254829592) * t * Math.exp(-z * z);
  return x >= 0 ? (1 + erf) / 2 : (1 - erf) / 2;
}

// How much of the shadow reaches pixel `i` along one side: the casting edge lies `EXTENT` pixels in.
function along(i) {
  if (i < EXTENT) return phi((i + 0.5 - EXTENT) / SIGMA);
  if (i >= EXTENT + MIDDLE) return phi((EXTENT + MIDDLE - i - 0.5) / SIGMA);
  return 1;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, tail]);
}

function png([r, g, b], alpha) {
  const rows = Buffer.alloc(SIZE * (1 + 4 * SIZE));
  for (let y = 0; y < SIZE; y++) {
    const row = y * (1 + 4 * SIZE);
    for (let x = 0; x < SIZE; x++) {
      const at = row + 1 + 4 * x;
      rows[at] = r;
      rows[at + 1] = g;
      rows[at + 2] = b;
      rows[at + 3] = Math.round(255 * alpha * along(x) * along(y));
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(SIZE, 0);
  header.writeUInt32BE(SIZE, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return Buffer.concat([signature, chunk('IHDR', header), chunk('IDAT', deflateSync(rows, { level: 9 })), chunk('IEND', Buffer.alloc(0))]);
}

const assets = new URL('../src/assets/', import.meta.url);
// The colours of the themes' --shadow.
writeFileSync(new URL('dialog-shadow-dark.png', assets), png([0, 0, 0], 0.45));
writeFileSync(new URL('dialog-shadow-light.png', assets), png([40, 30, 80], 0.14));
