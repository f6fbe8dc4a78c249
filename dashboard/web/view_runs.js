// The runs, newest first, a page at a time; a board's history is the runs
// of its label; a cause's runs those its advice line failed.
import { getJson } from './api.js';
import { el, localTime, section, table, verdictBadge } from './format.js';

const PAGE_SIZE = 50;

function rows(runs) {
  return runs.map((r) => [
    el('a', { href: '#run/' + encodeURIComponent(r.id) }, r.short_id),
    localTime(r.started_at), r.station,
    r.label ? el('a', { href: '#board/' + encodeURIComponent(r.label) }, r.label) : '',
    verdictBadge(r.verdict), r.end_test || '']);
}

// cause: only the runs a finding ended whose advice gave that line.
export async function render(view, selection, title = 'Runs', cause = '') {
  const body = el('div');
  const more = el('button', { type: 'button' }, 'More');
  let before = '';
  async function page() {
    const data = await getJson('/api/runs', { ...selection, cause, page_size: PAGE_SIZE, before });
    body.append(table(['Run', 'Started', 'Station', 'Board', 'Verdict', 'Last test'], rows(data.runs), 'runs'));
    before = data.next_before || '';
    more.hidden = !data.next_before;
  }
  more.addEventListener('click', page);
  await page();
  const search = el('form', { className: 'search' },
    el('label', {}, 'Board label ', el('input', { type: 'search', name: 'label', size: 24 })),
    el('button', { type: 'submit' }, 'History'));
  search.addEventListener('submit', (event) => {
    event.preventDefault();
    const label = search.elements.label.value.trim();
    if (label) location.hash = '#board/' + encodeURIComponent(label);
  });
  view.replaceChildren(search, section(title, body, more));
}
