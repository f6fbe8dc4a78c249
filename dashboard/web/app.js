// The page: reads the view and the selection from the address's fragment
// ("#runs?station=st-1&since=2024-05-01"), renders that view, keeps the
// download links on the same selection, and follows new runs while the
// overview is open.
import { query } from './api.js';
import { el } from './format.js';
import * as overview from './view_overview.js';
import * as failures from './view_failures.js';
import * as maps from './view_maps.js';
import * as runs from './view_runs.js';
import * as run from './view_run.js';
import * as spc from './view_spc.js';

const SELECTION_FIELDS = ['since', 'until', 'station', 'verdict', 'test'];
let stopFollowing = () => {};

function parseHash() {
  const hash = location.hash.replace(/^#/, '');
  const [route, search = ''] = hash.split('?');
  const [name, ...rest] = route.split('/');
  const params = new URLSearchParams(search);
  const selection = {};
  for (const field of SELECTION_FIELDS) {
    if (params.get(field)) selection[field] = params.get(field);
  }
  // Beside the selection: a cause whose runs are listed, a node whose chart is shown.
  const detail = { cause: params.get('cause') || '', node: params.get('node') || '' };
  return { name: name || 'overview', arg: decodeURIComponent(rest.join('/')), selection, detail };
}

function showSelection(selection) {
  const form = document.getElementById('selection');
  for (const field of SELECTION_FIELDS) form.elements[field].value = selection[field] || '';
  for (const format of ['csv', 'json', 'junit']) {
    document.getElementById('download-' + format).href = '/api/export' + query({ ...selection, format });
  }
  for (const link of document.querySelectorAll('#views a')) {
    link.href = '#' + link.dataset.view + query(selection);
  }
}

async function render() {
  stopFollowing();
  stopFollowing = () => {};
  const { name, arg, selection, detail } = parseHash();
  showSelection(selection);
  for (const link of document.querySelectorAll('#views a')) {
    link.classList.toggle('active', link.dataset.view === name ||
      (link.dataset.view === 'runs' && (name === 'run' || name === 'board')));
  }
  const view = document.getElementById('view');
  try {
    switch (name) {
      case 'failures': await failures.render(view, selection); break;
      case 'maps': await maps.render(view, selection, arg || 'failures'); break;
      case 'runs':
        await runs.render(view, selection, detail.cause ? 'Runs failed with: ' + detail.cause : 'Runs', detail.cause);
        break;
      case 'spc': await spc.render(view, selection, detail.node); break;
      case 'board': await runs.render(view, { ...selection, label: arg, since: selection.since || longAgo() }, 'Board ' + arg); break;
      case 'run': await run.render(view, arg); break;
      default: {
        await overview.render(view, selection);
        let busy = false;
        stopFollowing = overview.follow(async () => {
          if (busy) return;
          busy = true;
          try { await overview.render(view, selection); } finally { busy = false; }
        });
      }
    }
  } catch (error) {
    view.replaceChildren(el('p', { className: 'problem' }, error.message));
  }
}

// A board's history reaches back as far as one request may (400 days).
function longAgo() {
  const at = new Date(Date.now() - 399 * 86400 * 1000);
  return at.toISOString().slice(0, 10);
}

document.getElementById('selection').addEventListener('submit', (event) => {
  event.preventDefault();
  const form = event.target;
  const selection = {};
  for (const field of SELECTION_FIELDS) selection[field] = form.elements[field].value.trim();
  const { name, arg, detail } = parseHash();
  const leaving = name === 'run' || name === 'board';
  const keep = leaving ? 'runs' : name + (arg ? '/' + arg : '');
  location.hash = '#' + keep + query({ ...selection, ...(leaving ? {} : detail) });
});
window.addEventListener('hashchange', render);
render();
