// Writes the page-load benchmark's application into a folder: an index.html, one stylesheet, 12
// images and 400 ES modules in a two-level import tree (main.js imports 19 branches, each branch
// imports 20 leaves). The same seed gives the same bytes, so every run serves the same application.
// Every module counts itself in globalThis.evaluatedModules; main.js, evaluated last, stamps
// globalThis.modulesDone with the page's clock.
//
//   node make_app.mjs FOLDER
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync, crc32 } from 'node:zlib';

const folder = process.argv[2];
const branches = 19, leaves = 20, images = 12;

let seed = 0x2545f491;
const random = () => {  // xorshift32: the same sequence on every run
  seed ^= seed << 13; seed >>>= 0;
  seed ^= seed >>> 17;
  seed ^= seed << 5; seed >>>= 0;
  return seed / 0x100000000;
};
const between = (low, high) => low + Math.floor(random() * (high - low + 1));
const word = () => Array.from({ length: between(3, 10) }, () =>
  String.fromCharCode(97 + between(0, 25))).join('');

// A module body of about `bytes` bytes of plain functions, as an application's own code reads.
const code = (name, bytes) => {
  let text = '';
  for (let i = 0; text.length < bytes; ++i) {
    const a = word(), b = word();
    text += `function ${name}_${a}${i}(${b}, options = {}) {\n` +
      `  const ${a} = [${Array.from({ length: between(2, 8) }, () => between(0, 999)).join(', ')}];\n` +
      `  return ${a}.map((value) => value * ${between(1, 9)} + (${b} | 0)).filter(Boolean).length +` +
      ` (options.${word()} ? ${between(1, 99)} : 0); // ${word()} ${word()} ${word()}\n}\n`;
  }
  return text;
};

const png = (width, height) => {  // RGB noise, stored as zlib's fastest level would
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type), data]);
    const length = Buffer.alloc(4), check = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    check.writeUInt32BE(crc32(body) >>> 0);
    return Buffer.concat([length, body, check]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width * 3; ++x) rows[y * (width * 3 + 1) + 1 + x] = between(0, 255);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows, { level: 1 })), chunk('IEND', Buffer.alloc(0))]);
};

mkdirSync(join(folder, 'app'), { recursive: true });
mkdirSync(join(folder, 'images'), { recursive: true });
const count = 'globalThis.evaluatedModules = (globalThis.evaluatedModules || 0) + 1;\n';
const mainImports = [];
for (let b = 0; b < branches; ++b) {
  const dir = `branch${b}`;
  mkdirSync(join(folder, 'app', dir), { recursive: true });
  const imports = [];
  for (let l = 0; l < leaves; ++l) {
    writeFileSync(join(folder, 'app', dir, `leaf${l}.js`),
      `${count}${code(`leaf${b}_${l}`, between(600, 6000))}export const weight = ${between(1, 99)};\n`);
    imports.push(`import { weight as w${l} } from './leaf${l}.js';`);
  }
  writeFileSync(join(folder, 'app', dir, 'index.js'),
    `${imports.join('\n')}\n${count}${code(`branch${b}`, between(1000, 4000))}` +
    `export const weight = ${Array.from({ length: leaves }, (_, l) => `w${l}`).join(' + ')};\n`);
  mainImports.push(`import { weight as b${b} } from './${dir}/index.js';`);
}
writeFileSync(join(folder, 'app', 'main.js'),
  `${mainImports.join('\n')}\n${count}${code('main', 3000)}` +
  `globalThis.applicationWeight = ${Array.from({ length: branches }, (_, b) => `b${b}`).join(' + ')};\n` +
  'globalThis.modulesDone = performance.now();\n');

let css = '';
while (css.length < 24000)
  css += `.${word()}-${word()} { margin: ${between(0, 20)}px; color: #${between(0, 0xffffff).toString(16).padStart(6, '0')}; }\n`;
writeFileSync(join(folder, 'style.css'), css);

const tags = [];
for (let i = 0; i < images; ++i) {
  const side = between(24, 180);  // from about 2 KiB to about 100 KiB of noise
  writeFileSync(join(folder, 'images', `picture${i}.png`), png(side, side));
  tags.push(`<img src="images/picture${i}.png" width="${side}" height="${side}" alt="">`);
}
writeFileSync(join(folder, 'index.html'), `<!doctype html>
<html><head><meta charset="utf-8"><title>Page load</title>
<link rel="icon" href="data:,">
<link rel="stylesheet" href="style.css">
<script type="module" src="app/main.js"></script>
</head><body>
<h1>Page load</h1>
${tags.join('\n')}
</body></html>
`);
