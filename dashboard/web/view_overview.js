// The line today per station, and the period's yield per day and station.
// Follows new runs: the server sends an event when the store changes.
import { getJson } from './api.js';
import { el, localTime, percent, section, table, verdictBadge } from './format.js';

// What a station is doing, as it last reported: testing which test, idle,
// or silent when it has not called in for longer than the server's limit.
function stationState(state, now, silentAfterMs) {
  if (!state) return el('span', { className: 'state' }, 'not reported');
  const seen = Date.parse(state.seen_at);
  const ago = Math.max(0, Math.round((now - seen) / 1000));
  if (now - seen > silentAfterMs) {
    return el('span', { className: 'state silent' }, `silent, last seen ${localTime(state.seen_at)}`);
  }
  const doing = state.state === 'testing' ? `testing test ${state.test}` : 'idle';
  return el('span', { className: 'state ' + state.state }, `${doing} (seen ${ago} s ago)`);
}

function stationRows(stations, now, silentAfterMs) {
  return stations.map((s) => {
    const t = s.today;
    const last = s.last_run;
    return [
      el('a', { href: '#runs?station=' + encodeURIComponent(t.key) }, t.key),
      t.runs, t.passes, t.failures, t.errors, percent(t.first_pass_yield), percent(t.yield),
      last ? el('a', { href: '#run/' + encodeURIComponent(last.id) }, localTime(last.started_at), ' ', verdictBadge(last.verdict)) : '—',
      stationState(s.state, now, silentAfterMs),
      s.state && s.state.backlog !== null ? s.state.backlog : '—',
    ];
  });
}

// The period's days from its first to its last (or today), as uPlot's seconds.
function periodRange(selection, now) {
  const start = Date.parse(selection.since.slice(0, 10) + 'T00:00:00Z') / 1000;
  const end = selection.until ? Date.parse(selection.until.slice(0, 10) + 'T00:00:00Z') / 1000 - 86400 : now / 1000;
  return [start, Math.max(start + 86400, end)];
}

function yieldChart(byDay, range) {
  const box = el('div', { className: 'chart' });
  if (!byDay.length || !window.uPlot) return box;
  const days = byDay.map((d) => Date.parse(d.key + 'T00:00:00Z') / 1000);
  const data = [days, byDay.map((d) => d.yield * 100), byDay.map((d) => d.first_pass_yield * 100)];
  requestAnimationFrame(() => {
    const width = Math.max(300, box.clientWidth || 800);
    // eslint-disable-next-line no-new
    new window.uPlot({
      width, height: 240,
      scales: { x: { time: true, range: () => range }, y: { range: [0, 100] } },
      series: [{}, { label: 'yield %', stroke: '#2a7ab0', width: 2, points: { size: 7 } },
        { label: 'first-pass yield %', stroke: '#c07020', width: 2, points: { size: 7 } }],
      axes: [{}, { values: (u, ticks) => ticks.map((t) => t + '%') }],
    }, data, box);
  });
  return box;
}

export async function render(view, selection) {
  const data = await getJson('/api/overview', selection);
  const now = Date.parse(data.now);
  const stations = document.getElementById('stations');
  stations.replaceChildren(...data.by_station.map((s) => el('option', { value: s.key })));
  const line = data.line_today;
  view.replaceChildren(
    section('Today (' + data.today + ', UTC)',
      el('p', { className: 'figures' },
        el('span', { id: 'today-runs' }, line.runs), ' runs, ',
        el('span', { id: 'today-passes' }, line.passes), ' passed, ',
        el('span', { id: 'today-failures' }, line.failures), ' failed, ',
        el('span', { id: 'today-errors' }, line.errors), ' access errors; first-pass yield ',
        el('span', { id: 'today-fpy' }, percent(line.first_pass_yield)),
        data.upload_backlog === null ? '' : `; ${data.upload_backlog} runs waiting for upload`),
      table(['Station', 'Runs', 'Passed', 'Failed', 'Errors', 'First-pass yield', 'Yield', 'Last run', 'State', 'Upload backlog'],
        stationRows(data.stations, now, data.silent_after_s * 1000), 'stations')),
    section(`Yield per day (${data.selection.since} to ${data.selection.until || 'now'})`,
      yieldChart(data.by_day, periodRange(data.selection, now)),
      el('p', { className: 'figures' },
        el('span', { id: 'period-runs' }, data.period.runs), ' runs, yield ',
        el('span', { id: 'period-yield' }, percent(data.period.yield)), ', first-pass yield ',
        el('span', { id: 'period-fpy' }, percent(data.period.first_pass_yield)))),
    section('Per station over the period',
      table(['Station', 'Runs', 'Passed', 'Failed', 'Errors', 'Stopped', 'Incomplete', 'Yield', 'First-pass yield'],
        data.by_station.map((s) => [s.key, s.runs, s.passes, s.failures, s.errors, s.stopped, s.incomplete,
          percent(s.yield), percent(s.first_pass_yield)]))));
}

// Re-renders on each change of the store until stop() is called.
export function follow(onChange) {
  const live = document.getElementById('live');
  const events = new EventSource('/api/events');
  events.addEventListener('open', () => { live.textContent = '● live'; live.className = 'live on'; });
  events.addEventListener('error', () => { live.textContent = '○ reconnecting'; live.className = 'live'; });
  events.addEventListener('runs', () => onChange());
  return () => { events.close(); live.textContent = ''; };
}
