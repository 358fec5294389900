// The photo gallery of the location card: up to four free photos of the spot, each
// opening the photo viewer.
import { S } from '../../core/state.js';
import { $ } from '../../core/dom.js';
import { photosFor } from '../../services/photos.js';
import { lightbox } from './photoviewer.js';

const NO_PHOTOS =
  'Für diesen Ort gibt es noch keine freien Fotos. Schau mit <b>Street View</b> oder im <b>Satellit</b> nach.';

function photoTile(list, i) {
  const p = list[i];
  const tile = document.createElement('div');
  tile.className = 'ph';
  tile.dataset.i = String(i);
  const img = document.createElement('img');
  img.loading = 'lazy';
  img.alt = '';
  const done = () => img.classList.add('ok');
  img.addEventListener('load', done);
  img.addEventListener('error', () => tile.remove());
  img.src = p.thumb;
  if (img.complete && img.naturalWidth > 0) done();
  tile.append(img);
  if (i === 3 && list.length > 4) {
    const more = document.createElement('span');
    more.className = 'more';
    more.textContent = '+' + (list.length - 4);
    tile.append(more);
  }
  tile.addEventListener('click', () => lightbox(list, i));
  return tile;
}

/** Fills `#gal` with the photos of spot `s` once they are known (placeholder until then). */
export async function renderGallery(s) {
  const box = $('#gal');
  if (!box) return;
  box.innerHTML = '<div class="gal-load"><i></i><i></i><i></i><i></i></div>';
  let list;
  try {
    list = await photosFor(s);
  } catch {
    list = [];
  }
  if (!Array.isArray(list)) list = [];
  if (!S.sel || S.sel.id !== s.id) return;
  const gal = $('#gal');
  if (!gal) return;
  if (list.length === 0) {
    gal.innerHTML = `<div class="gal-empty">${NO_PHOTOS}</div>`;
    return;
  }
  const grid = document.createElement('div');
  grid.className = 'gal';
  for (let i = 0; i < Math.min(4, list.length); i++) grid.append(photoTile(list, i));
  gal.replaceChildren(grid);
}
