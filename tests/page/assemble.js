// Assembles the launcher's page the way the window does: index.html with every {{CSS}}, {{EMBLEM_LG}},
// {{WORDMARK}} and {{JS}} replaced, in that order, each step working on what the step before left.
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..');
const WEB = path.join(ROOT, 'src', 'app', 'web');
const BRAND = path.join(ROOT, 'brand');
const EMPTY_SVG = '<svg xmlns="http://www.w3.org/2000/svg"/>';

function dataUri(file, mime = 'image/png') {
  try {
    return `data:${mime};base64,${fs.readFileSync(file).toString('base64')}`;
  } catch {
    return `data:image/svg+xml;base64,${Buffer.from(EMPTY_SVG).toString('base64')}`;
  }
}

// split/join replaces every occurrence and, unlike String.replace, gives "$" no meaning.
const replaceAll = (text, placeholder, value) => text.split(placeholder).join(value);

function assemble({ web = WEB, brand = BRAND } = {}) {
  let html = fs.readFileSync(path.join(web, 'index.html'), 'utf8');
  html = replaceAll(html, '{{CSS}}', fs.readFileSync(path.join(web, 'app.css'), 'utf8'));
  html = replaceAll(html, '{{EMBLEM_LG}}', dataUri(path.join(brand, 'ui', 'emblem-ui.png')));
  html = replaceAll(html, '{{WORDMARK}}', dataUri(path.join(brand, 'ui', 'wordmark-ui.png')));
  html = replaceAll(html, '{{JS}}', fs.readFileSync(path.join(web, 'app.js'), 'utf8'));
  return html;
}

module.exports = { assemble, ROOT };

if (require.main === module) process.stdout.write(assemble());
