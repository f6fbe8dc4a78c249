// A node's individuals chart (uPlot): its raw values run by run, the centre,
// the control limits, the raw-data range, and the points of each run-rule
// violation marked in red and listed with their runs and times.
import { el, localTime, table } from './format.js';

// The points in violations, marked: the value there, null elsewhere.
function marked(values, violations) {
  const flagged = new Set(violations.flatMap((v) => v.points));
  return values.map((v, i) => (flagged.has(i + 1) ? v : null));
}

function plot(chart) {
  const box = el('div', { className: 'chart spc-chart' });
  if (!window.uPlot || chart.values.length < 2) return box;
  const runs = chart.values.map((_, i) => i + 1);
  const level = (v) => runs.map(() => v);
  const data = [runs, chart.values, level(chart.centre), level(chart.upper), level(chart.lower),
    level(chart.spec_upper), level(chart.spec_lower), marked(chart.values, chart.violations)];
  const line = (label, stroke, dash) => ({ label, stroke, width: 1.5, dash, points: { show: false } });
  requestAnimationFrame(() => {
    const width = Math.max(300, box.clientWidth || 800);
    // eslint-disable-next-line no-new
    new window.uPlot({
      width, height: 320,
      scales: { x: { time: false } },
      series: [{ label: 'run' },
        { label: 'raw value', stroke: '#2a7ab0', width: 1, points: { show: true, size: 4 } },
        line('centre', '#2e8540'), line('upper control limit', '#c0392b', [6, 4]),
        line('lower control limit', '#c0392b', [6, 4]), line('range high', '#777', [2, 3]),
        line('range low', '#777', [2, 3]),
        { label: 'run-rule violation', stroke: '#c0392b', paths: () => null,
          points: { show: true, size: 9, fill: '#c0392b', stroke: '#c0392b' } }],
      axes: [{ label: 'run' }, { size: 60 }],
    }, data, box);
  });
  return box;
}

function violationRows(chart) {
  const at = (point) => localTime(chart.started_at[point - 1]);
  return chart.violations.map((v) => {
    const first = v.points[0];
    const last = v.points[v.points.length - 1];
    return [v.rule, v.text, first === last ? String(first) : `${first}..${last}`,
      first === last ? at(first) : `${at(first)} to ${at(last)}`,
      el('a', { href: '#run/' + encodeURIComponent(chart.run_ids[v.signalled - 1]) }, 'run ' + v.signalled)];
  });
}

export function individualsChart(chart) {
  const figures = chart.values.length < 2
    ? el('p', {}, `${chart.values.length} raw values of this node on ${chart.station} in the selection; a chart needs 2 or more.`)
    : el('p', { className: 'figures', id: 'chart-figures' },
      `${chart.runs} runs, centre ${chart.centre.toFixed(1)}, control limits ${chart.lower.toFixed(1)}..${chart.upper.toFixed(1)}, ` +
      `${chart.violations.length} run-rule violations (${chart.rules} rules)`);
  return el('div', {}, figures, plot(chart),
    chart.violations.length
      ? table(['Rule', 'Looks for', 'Runs', 'Times', 'Signalled at'], violationRows(chart), 'violations')
      : el('p', { className: 'note' }, 'No run rule is violated.'));
}
