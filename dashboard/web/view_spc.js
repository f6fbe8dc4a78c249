// Process control: the active drift alarms, the worst characteristics by
// Cpk over the selection (the records tool's `spc capability` rows, in its
// order and rounding), and a node's individuals chart with its run rules.
// An alarm or a node's row opens that node's chart.
import { getJson, query } from './api.js';
import { el, localTime, section, table } from './format.js';
import { individualsChart } from './spc_chart.js';

const TOP = 20;

const fixed = (v, digits) => (v === null ? '-' : v.toFixed(digits));

function chartLink(selection, station, tx, rx, text) {
  return el('a', { href: '#spc' + query({ ...selection, station, node: `${tx},${rx}` }), className: 'chart-link' }, text);
}

function alarmsSection(data, selection) {
  const rows = data.alarms.map((a) => [a.station, chartLink(selection, a.station, a.tx, a.rx, a.node), a.direction,
    el('a', { href: '#run/' + encodeURIComponent(a.began_run) }, a.began_short_id),
    localTime(a.raised_at), fixed(a.level, 0), fixed(a.to_limit, 0), a.statistic]);
  const more = data.active > data.alarms.length ? el('p', { className: 'note' }, `${data.active - data.alarms.length} more not shown`) : null;
  return section(`Active drift alarms (${data.active})`, data.alarms.length
    ? table(['Station', 'Node', 'Moves', 'Shift began at run', 'Raised', 'Level', 'To limit', 'Statistic'], rows, 'alarms')
    : el('p', { id: 'no-alarms' }, 'No active drift alarm.'), more);
}

function capabilitySection(data, selection) {
  // Without a station chosen, each row says its own.
  const several = !selection.station;
  const rows = data.rows.map((r) => {
    const name = r.x === null ? r.characteristic : chartLink(selection, r.station, r.y, r.x, r.characteristic);
    const cells = [name, r.n, fixed(r.mean, 1), fixed(r.within_sigma, 2), fixed(r.overall_sigma, 2),
      r.cpk === null ? '-' : `${fixed(r.cpk, 2)} (${fixed(r.cpk_lower_95, 2)})`, fixed(r.ppk, 2),
      r.inside_share === null ? '-' : fixed(r.inside_share * 100, 2) + '%', r.reason || ''];
    return several ? [r.station, ...cells] : cells;
  });
  const headings = ['Characteristic', 'n', 'Mean', 'Within σ', 'Overall σ', 'Cpk (95% low)', 'Ppk', 'Inside', 'Note'];
  const title = `Worst characteristics by Cpk (${Math.min(TOP, data.characteristics)} of ${data.characteristics}` +
    (several ? ')' : `, station ${selection.station})`);
  return section(title, data.rows.length
    ? table(several ? ['Station', ...headings] : headings, rows, 'capability')
    : el('p', {}, 'No run in the selection kept raw values.'));
}

function nodeForm(selection, node) {
  const form = el('form', { className: 'search' },
    el('label', {}, 'Node (Tx,Rx) ', el('input', { type: 'text', name: 'node', size: 8, value: node, placeholder: '40,3' })),
    el('button', { type: 'submit' }, 'Chart'));
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    const value = form.elements.node.value.trim();
    if (value) location.hash = '#spc' + query({ ...selection, node: value });
  });
  return form;
}

async function chartSection(selection, node) {
  if (!node) return section('Node chart', nodeForm(selection, ''), el('p', { className: 'note' }, 'An alarm or a node opens its chart.'));
  const chart = await getJson('/api/spc/chart', { ...selection, node });
  if (!chart.station) {
    return section(`Node ${chart.node}`, nodeForm(selection, node), el('p', {}, 'A chart is of one station: ',
      chart.stations.length ? chart.stations.map((s) => chartLink(selection, s, chart.tx, chart.rx, s)) : 'no run in the selection kept raw values.'));
  }
  return section(`Node ${chart.node} on ${chart.station}: individuals chart`, nodeForm(selection, node), individualsChart(chart));
}

export async function render(view, selection, node = '') {
  const [alarms, capability, chart] = await Promise.all([
    getJson('/api/spc/alarms', selection.station ? { station: selection.station } : {}),
    getJson('/api/spc/capability', { ...selection, top: TOP }),
    chartSection(selection, node)]);
  const tables = [alarmsSection(alarms, selection), capabilitySection(capability, selection)];
  // A chart asked for comes first; else the form to ask for one comes last.
  view.replaceChildren(...(node ? [chart, ...tables] : [...tables, chart]));
}
