// A node's individuals chart (uPlot), drawn as the records tool draws it:
// its raw values run by run, the centre, the control limits, the raw-data
// range where it is within the server's scale, the point at which each
// run-rule violation signalled marked in red; the violations listed with
// their runs and times.
import { el, localTime, table } from './format.js';

const HEIGHT = 320;
// Steps of the run axis: whole runs.
const WHOLE_STEPS = [1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000];

// The points at which a violation signalled, marked: the value there, null elsewhere.
function marked(values, violations) {
  const flagged = new Set(violations.map((v) => v.signalled));
  return values.map((v, i) => (flagged.has(i + 1) ? v : null));
}

function plot(chart) {
  const box = el('div', { className: 'chart spc-chart' });
  if (!window.uPlot || chart.values.length < 2) return box;
  const runs = chart.values.map((_, i) => i + 1);
  const level = (v) => runs.map(() => v);
  const line = (label, stroke, dash) => ({ label, stroke, width: 1.5, dash, points: { show: false } });
  const series = [{ label: 'run' },
    { label: 'raw value', stroke: '#2a7ab0', width: 1, points: { show: true, size: 4 } },
    { label: 'run-rule violation', stroke: '#c0392b', paths: () => null,
      points: { show: true, size: 10, fill: '#c0392b', stroke: '#c0392b' } },
    line('centre', '#2e8540'), line('upper control limit', '#c0392b', [6, 4]),
    line('lower control limit', '#c0392b', [6, 4])];
  const data = [runs, chart.values, marked(chart.values, chart.violations), level(chart.centre),
    level(chart.upper), level(chart.lower)];
  const scale = chart.scale;
  if (scale.spec_upper_shown) { series.push(line('range high', '#d88b00')); data.push(level(chart.spec_upper)); }
  if (scale.spec_lower_shown) { series.push(line('range low', '#d88b00')); data.push(level(chart.spec_lower)); }
  const pad = (scale.high - scale.low) * 0.06 + 0.5;
  // Drawn once the box is on the page and has its width, redrawn as it changes.
  let drawn = null;
  new ResizeObserver(() => {
    const width = Math.max(300, box.clientWidth);
    if (!box.clientWidth) return;
    if (drawn) {
      drawn.setSize({ width, height: HEIGHT });
      return;
    }
    drawn = new window.uPlot({
      width, height: HEIGHT,
      scales: { x: { time: false }, y: { range: [scale.low - pad, scale.high + pad] } },
      series,
      legend: { live: false },
      axes: [{ label: 'run, in time order', incrs: WHOLE_STEPS }, { size: 60 }],
    }, data, box);
  }).observe(box);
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

// "raw-data range 14000..18000 (lower off scale)".
function rangeText(chart) {
  const { spec_lower_shown: lower, spec_upper_shown: upper } = chart.scale;
  const off = !lower && !upper ? 'both' : !lower ? 'lower' : !upper ? 'upper' : '';
  return `raw-data range ${chart.spec_lower}..${chart.spec_upper}` + (off ? ` (${off} off scale)` : '');
}

export function individualsChart(chart) {
  const figures = chart.values.length < 2
    ? el('p', {}, `${chart.values.length} raw values of this node on ${chart.station} in the selection; a chart needs 2 or more.`)
    : el('p', { className: 'figures', id: 'chart-figures' },
      `${chart.runs} runs, centre ${chart.centre.toFixed(1)}, control limits ${chart.lower.toFixed(1)}..${chart.upper.toFixed(1)}, ` +
      `${rangeText(chart)}; ${chart.violations.length} run-rule violations (${chart.rules} rules)`);
  return el('div', {}, figures, plot(chart),
    chart.violations.length
      ? table(['Rule', 'Looks for', 'Runs', 'Times', 'Signalled at'], violationRows(chart), 'violations')
      : el('p', { className: 'note' }, 'No run rule is violated.'));
}
