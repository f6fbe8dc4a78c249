// A node map on a canvas: one cell per node, rows the X lines (Rx) and
// columns the Y lines (Tx) as the station draws them, each in the colour the
// server gave it (the station's scales), a legend under it, and the node
// under the pointer said beside it.
import { el } from './format.js';

const LARGEST_CELL = 26;

// map: { rows, cols, values[], colours[], legend[{value or text, colour}] };
// describe(value) says a node's figure in words; pick(tx, rx), when given,
// is called with the node clicked.
export function nodeMap(map, describe = (v) => String(v), pick = null) {
  const canvas = el('canvas', { className: 'node-map', role: 'img', 'aria-label': 'node map' });
  const readout = el('div', { className: 'map-readout' }, 'Point at a node');
  const legend = el('div', { className: 'map-legend' },
    map.legend.map((stop) => el('span', { className: 'legend-stop' },
      el('span', { className: 'swatch', 'data-colour': stop.colour }),
      stop.text !== undefined ? stop.text : describe(stop.value))));
  for (const swatch of legend.querySelectorAll('.swatch')) {
    swatch.style.background = swatch.dataset.colour;
  }
  const box = el('div', { className: 'map-box' }, legend, readout, canvas);

  let cell = 0;
  function draw() {
    const width = Math.max(200, box.clientWidth || 800);
    // The whole map in view: within the box's width and most of the window's height.
    const height = Math.max(200, window.innerHeight * 0.7);
    cell = Math.max(6, Math.min(LARGEST_CELL, Math.floor(width / map.cols), Math.floor(height / map.rows)));
    const scale = window.devicePixelRatio || 1;
    canvas.width = map.cols * cell * scale;
    canvas.height = map.rows * cell * scale;
    canvas.style.width = map.cols * cell + 'px';
    canvas.style.height = map.rows * cell + 'px';
    const g = canvas.getContext('2d');
    g.scale(scale, scale);
    for (let row = 0; row < map.rows; row++) {
      for (let col = 0; col < map.cols; col++) {
        g.fillStyle = map.colours[row * map.cols + col];
        g.fillRect(col * cell, row * cell, cell - 1, cell - 1);
      }
    }
  }
  function nodeAt(event) {
    const rect = canvas.getBoundingClientRect();
    const col = Math.floor((event.clientX - rect.left) / cell);
    const row = Math.floor((event.clientY - rect.top) / cell);
    return col < 0 || row < 0 || col >= map.cols || row >= map.rows ? null : { col, row };
  }
  canvas.addEventListener('mousemove', (event) => {
    const node = nodeAt(event);
    if (node) readout.textContent = `Tx=${node.col}, Rx=${node.row}: ${describe(map.values[node.row * map.cols + node.col])}`;
  });
  if (pick) {
    canvas.classList.add('pickable');
    canvas.addEventListener('click', (event) => {
      const node = nodeAt(event);
      if (node) pick(node.col, node.row);
    });
  }
  requestAnimationFrame(draw);
  new ResizeObserver(() => draw()).observe(box);
  return box;
}
