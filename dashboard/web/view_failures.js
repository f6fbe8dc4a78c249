// Where the failures go: a Pareto of the tests that failed runs and of the
// causes the advice gave, each leading to the runs it counts (a test to the
// runs a finding ended there, a cause to the runs whose advice gave it).
import { getJson, query } from './api.js';
import { el, percent, section } from './format.js';

function pareto(rows, label, link) {
  const total = rows.reduce((sum, r) => sum + r.runs, 0);
  let cumulative = 0;
  const sorted = [...rows].sort((a, b) => b.runs - a.runs);
  return el('div', { className: 'pareto' }, sorted.map((r) => {
    cumulative += r.runs;
    const bar = el('span', { className: 'bar' });
    bar.style.width = (total ? (100 * r.runs) / total : 0) + '%';
    const name = link ? el('a', { href: link(r) }, label(r)) : label(r);
    return el('div', { className: 'pareto-row' },
      el('span', { className: 'pareto-label' }, name),
      el('span', { className: 'pareto-bar' }, bar),
      el('span', { className: 'pareto-count' }, r.runs),
      el('span', { className: 'pareto-cumulative' }, percent(total ? cumulative / total : 0)));
  }));
}

export async function render(view, selection) {
  const data = await getJson('/api/failures', selection);
  view.replaceChildren(
    section('Failing tests',
      el('p', { className: 'figures' }, el('span', { id: 'failed-runs' }, data.total.failures),
        ' failed runs of ', el('span', { id: 'all-runs' }, data.total.runs)),
      data.by_test.length ? pareto(data.by_test, (r) => 'test ' + r.test,
        (r) => '#runs' + query({ ...selection, verdict: 'finding', test: r.test })) : el('p', {}, 'No failures.')),
    section('Causes (the advice given)',
      data.by_cause.length ? pareto(data.by_cause, (r) => r.cause,
        (r) => '#runs' + query({ ...selection, cause: r.cause })) : el('p', {}, 'No advice given.')));
}
