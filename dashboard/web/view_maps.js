// Node maps across the selected runs: how often each node failed, its mean
// raw value and its spread.
import { getJson } from './api.js';
import { el, section } from './format.js';
import { nodeMap } from './node_map.js';

const KINDS = [
  ['failures', 'Failures', (v) => `failed in ${v} runs`],
  ['raw-mean', 'Raw mean', (v) => `mean ${Math.round(v)}`],
  ['raw-spread', 'Raw spread', (v) => `spread ${v.toFixed(1)}`],
];

export async function render(view, selection, kind = 'failures') {
  const chosen = KINDS.find((k) => k[0] === kind) || KINDS[0];
  const map = await getJson('/api/map', { ...selection, kind: chosen[0] });
  const tabs = el('div', { className: 'tabs' }, KINDS.map(([name, title]) =>
    el('a', { href: '#maps/' + name, className: name === chosen[0] ? 'active' : '' }, title)));
  view.replaceChildren(tabs,
    section(`${chosen[1]} over ${map.runs} runs`,
      map.runs ? nodeMap(map, chosen[2]) : el('p', {}, 'No run in the selection kept a map.')));
}
