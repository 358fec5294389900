// The photo viewer: one photo large, with its title, author, licence and source, and
// the way to the previous and next photo.
import { openOverlay } from '../../core/overlay.js';

function webAddress(u) {
  try {
    const url = new URL(String(u));
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : '';
  } catch {
    return '';
  }
}

function button(cls, text, title) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = cls;
  b.textContent = text;
  if (title) b.title = title;
  return b;
}

/** Opens the full-window photo viewer on `list` at `index`. */
export function lightbox(list, index) {
  const n = list.length;
  if (n === 0) return;
  let i = Math.min(n - 1, Math.max(0, index | 0));
  const lb = document.createElement('div');
  lb.className = 'lb';

  const show = (k) => {
    i = ((k % n) + n) % n;
    const p = list[i];
    const close = button('x', '✕', 'Schließen');
    close.addEventListener('click', shut);
    const parts = [close];
    if (n > 1) {
      const pv = button('pv', '‹');
      const nx = button('nx', '›');
      pv.addEventListener('click', (ev) => {
        ev.stopPropagation();
        show(i - 1);
      });
      nx.addEventListener('click', (ev) => {
        ev.stopPropagation();
        show(i + 1);
      });
      parts.push(pv, nx);
    }
    const img = document.createElement('img');
    img.alt = '';
    let fellBack = false;
    img.addEventListener('error', () => {
      if (fellBack || !p.thumb) return;
      fellBack = true;
      img.src = p.thumb;
    });
    img.src = p.big || p.thumb;
    const cap = document.createElement('div');
    cap.className = 'cap';
    let text = i + 1 + ' / ' + n;
    if (p.author) text += ' · Foto: ' + p.author;
    if (p.lic) text += ' · ' + p.lic;
    const link = document.createElement('a');
    link.setAttribute('data-ext', webAddress(p.page));
    link.textContent = 'Wikimedia Commons';
    cap.append(text + ' · ', link);
    parts.push(img, cap);
    lb.replaceChildren(...parts);
  };

  const shut = openOverlay(lb, {
    backdrop: true,
    onKey: (ev) => {
      if (n > 1 && ev.key === 'ArrowRight') show(i + 1);
      else if (n > 1 && ev.key === 'ArrowLeft') show(i - 1);
    },
  });
  show(i);
}
