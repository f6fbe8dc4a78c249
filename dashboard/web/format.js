// Small helpers for building the page. Every text from the records goes in
// through textContent, never as markup.

// An element with attributes and children (strings become text nodes).
export function el(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (name === 'className') node.className = value;
    else if (name.startsWith('on')) node.addEventListener(name.slice(2), value);
    else node.setAttribute(name, value);
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

export function percent(ratio) {
  return (ratio * 100).toFixed(1) + '%';
}

// A stored UTC time ("2024-05-01T08:30:00.123456Z") as the viewer's local time.
export function localTime(stored) {
  if (!stored) return '';
  const at = new Date(stored.endsWith('Z') ? stored : stored + 'Z');
  if (Number.isNaN(at.getTime())) return stored;
  return at.toLocaleString(undefined, { dateStyle: 'short', timeStyle: 'medium' });
}

export function verdictBadge(verdict) {
  return el('span', { className: 'verdict verdict-' + verdict }, verdict);
}

// A table from headings and rows of cells (strings, numbers or nodes).
export function table(headings, rows, className = '') {
  return el('table', { className },
    el('thead', {}, el('tr', {}, headings.map((h) => el('th', {}, h)))),
    el('tbody', {}, rows.map((cells) => el('tr', {}, cells.map((c) => el('td', {}, c))))));
}

export function section(title, ...content) {
  return el('section', {}, el('h2', {}, title), ...content);
}
