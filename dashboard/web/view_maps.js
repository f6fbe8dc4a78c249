// Node maps across the selected runs: how often each node failed, its mean
// raw value and its spread; and, of one station, each node's Cpk and how far
// it is towards a drift alarm, in the bands and legend the server gives
// (the records tool's map colours). A node of those opens its chart.
import { getJson, query } from './api.js';
import { el, section } from './format.js';
import { nodeMap } from './node_map.js';

const figure = (v) => (v === null ? 'no index' : v.toFixed(2));
const KINDS = [
  ['failures', 'Failures', (v) => `failed in ${v} runs`],
  ['raw-mean', 'Raw mean', (v) => `mean ${Math.round(v)}`],
  ['raw-spread', 'Raw spread', (v) => `spread ${v.toFixed(1)}`],
  ['cpk', 'Cpk', (v) => `Cpk ${figure(v)}`],
  ['drift', 'Drift', (v) => (v === null ? 'no baseline yet' : `${Math.round(v)}% of its alarm limit`)],
];
const BANDED = ['cpk', 'drift'];

// The stations to choose from when a map is of one station.
function stationChoice(map, kind, selection) {
  return el('p', {}, `A ${kind} map is of one station: `,
    map.stations.length ? map.stations.map((s) => el('a', { href: '#maps/' + kind + query({ ...selection, station: s }), className: 'station-choice' }, s))
      : 'no run in the selection kept a raw map.');
}

function bandedSection(map, chosen, selection) {
  if (!map.station) return section(chosen[1], stationChoice(map, chosen[0], selection));
  if (!map.rows) {
    const why = chosen[0] === 'drift' ? `${map.station} keeps no drift state yet.` : `No run of ${map.station} in the selection kept a raw map.`;
    return section(`${chosen[1]} of ${map.station}`, el('p', {}, why));
  }
  const chart = (tx, rx) => { location.hash = '#spc' + query({ ...selection, station: map.station, node: `${tx},${rx}` }); };
  return section(`${chosen[1]} of ${map.station}`, el('p', { className: 'note' }, map.caption + '; a node opens its chart'),
    nodeMap(map, chosen[2], chart));
}

export async function render(view, selection, kind = 'failures') {
  const chosen = KINDS.find((k) => k[0] === kind) || KINDS[0];
  const map = await getJson('/api/map', { ...selection, kind: chosen[0] });
  const tabs = el('div', { className: 'tabs' }, KINDS.map(([name, title]) =>
    el('a', { href: '#maps/' + name + query(selection), className: name === chosen[0] ? 'active' : '' }, title)));
  view.replaceChildren(tabs, BANDED.includes(chosen[0]) ? bandedSection(map, chosen, selection)
    : section(`${chosen[1]} over ${map.runs} runs`,
      map.runs ? nodeMap(map, chosen[2]) : el('p', {}, 'No run in the selection kept a map.')));
}
