// One run: the report as the operator saw it (each text in the log's own
// style), its tests with durations and measurements, and its raw map.
import { getJson } from './api.js';
import { el, localTime, section, table, verdictBadge } from './format.js';
import { nodeMap } from './node_map.js';

function report(segments) {
  const log = el('div', { className: 'report' });
  for (const s of segments) {
    const span = el('span', {}, s.text.replace(/\r\n/g, '\n'));
    span.style.color = s.colour;
    if (s.bold) span.style.fontWeight = 'bold';
    if (s.italic) span.style.fontStyle = 'italic';
    if (s.underline) span.style.textDecoration = 'underline';
    span.style.fontSize = s.points + 'pt';
    log.append(span);
  }
  return log;
}

function measurement(m) {
  const bounds = m.low !== null || m.high !== null ? ` [${m.low ?? ''}..${m.high ?? ''}]` : '';
  return `${m.name} = ${m.value}${m.unit ? ' ' + m.unit : ''}${bounds}`;
}

export async function render(view, id) {
  const data = await getJson('/api/run', { id });
  const r = data.run;
  view.replaceChildren(
    section('Run ' + r.short_id,
      table(['Started', 'Finished', 'Station', 'Board', 'Bridge serial', 'Verdict', 'Software'],
        [[localTime(r.started_at), localTime(r.finished_at), r.station,
          r.label ? el('a', { href: '#board/' + encodeURIComponent(r.label) }, r.label) : '',
          r.bridge_serial, verdictBadge(r.verdict), data.software_version]])),
    section('Report', el('p', { className: 'note' }, 'Times in the report: ' + data.report_zone), report(data.report)),
    section('Tests', table(['Test', 'Outcome', 'Code', 'Duration (ms)', 'Measurements', 'Advice'],
      data.tests.map((t) => [t.number, t.outcome, t.result_code, t.duration_ms.toFixed(1),
        el('ul', {}, t.measurements.map((m) => el('li', {}, measurement(m)))),
        el('ul', {}, t.advice.map((a) => el('li', {}, a)))]))),
    section('Raw map', data.raw_map ? nodeMap(data.raw_map, (v) => 'raw ' + v) : el('p', {}, 'This run kept no raw map.')));
}
