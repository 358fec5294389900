// Decorations: lilac sparkles around the main buttons and the title logo's turn on hover.
// Both stay off when the system asks for reduced motion.
import { $ } from './dom.js';

const MAX_RISING = 26;
const BURST = 40;
const COLORS = ['#D4B5FE', '#B48AF7'];

const rnd = (a, b) => a + Math.random() * (b - a);
const reducedMotion = () =>
  typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;

/** A rising spark on a canvas of W × H CSS pixels. */
export function risingSpark(W, H) {
  return { x: rnd(30, W - 30), y: H - 44, vx: rnd(-0.125, 0.125), vy: rnd(-0.8, -0.25), l: 1, d: rnd(0.006, 0.016), r: rnd(0.6, 1.8) };
}

/** A burst spark thrown from the centre of a canvas of W × H CSS pixels. */
export function burstSpark(W, H) {
  const a = rnd(0, Math.PI * 2);
  const s = rnd(1.5, 5);
  return { x: W / 2, y: H / 2, vx: Math.cos(a) * s, vy: Math.sin(a) * s - 1, l: 1, d: rnd(0.018, 0.038), r: rnd(1, 2.8) };
}

/**
 * One frame's motion: moves every spark, lets the large ones fall back and removes the
 * spent ones (walking from last to first). Calls `draw(spark)` for every live spark.
 */
export function stepSparks(sparks, draw) {
  for (let i = sparks.length - 1; i >= 0; i--) {
    const p = sparks[i];
    p.x += p.vx;
    p.y += p.vy;
    if (p.r > 1.5) p.vy += 0.03;
    p.l -= p.d;
    if (p.l <= 0) sparks.splice(i, 1);
    else if (draw) draw(p);
  }
}

/** Gives a main button (the child of a `magic` wrapper) its sparkles, once. */
export function pintrelMagic(btn) {
  if (!btn || btn.dataset.magic) return;
  btn.dataset.magic = '1';
  const wrap = btn.parentElement;
  const cv = document.createElement('canvas');
  wrap.insertBefore(cv, wrap.firstChild);
  const ctx = cv.getContext('2d');
  const reduce = reducedMotion();
  const dpr = Math.min(2, globalThis.devicePixelRatio || 1);
  const sparks = [];
  let W = 0;
  let H = 0;

  // The dialog's button goes away with its dialog: its listeners go with it.
  let observer = null;
  const stop = () => {
    removeEventListener('resize', size);
    observer?.disconnect();
  };
  const size = () => {
    if (!cv.isConnected) return stop();
    W = cv.clientWidth;
    H = cv.clientHeight;
    cv.width = Math.round(W * dpr);
    cv.height = Math.round(H * dpr);
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  };
  size();
  addEventListener('resize', size);
  if (typeof ResizeObserver === 'function') {
    observer = new ResizeObserver(size);
    observer.observe(wrap);
  }

  btn.addEventListener('click', () => {
    if (reduce) return;
    for (let i = 0; i < BURST; i++) sparks.push(burstSpark(W, H));
  });
  if (reduce) return;

  const draw = (p) => {
    ctx.globalAlpha = p.l * 0.9;
    ctx.fillStyle = COLORS[Math.random() < 0.5 ? 0 : 1];
    ctx.beginPath();
    ctx.arc(p.x, p.y, p.r, 0, Math.PI * 2);
    ctx.fill();
  };
  const frame = () => {
    if (!cv.isConnected) return stop();
    ctx.clearRect(0, 0, W, H);
    ctx.shadowColor = '#B48AF7';
    ctx.shadowBlur = 6;
    if (sparks.length < MAX_RISING && Math.random() < (btn.disabled ? 0.12 : 0.3)) sparks.push(risingSpark(W, H));
    stepSparks(sparks, draw);
    ctx.globalAlpha = 1;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

// Forces a layout pass so that a newly added animation class starts from its beginning.
const reflow = (el) => void el.offsetWidth;

/** The title logo turns to its mark while the pointer rests on it, and back when it leaves. */
export function initLogoSpin() {
  const logo = $('#ovLogo');
  if (!logo || reducedMotion()) return;
  logo.addEventListener('mouseenter', () => {
    logo.classList.remove('unspin');
    logo.classList.add('spin');
  });
  logo.addEventListener('mouseleave', () => {
    if (!logo.classList.contains('spin')) return;
    logo.classList.remove('spin');
    reflow(logo);
    logo.classList.add('unspin');
  });
  logo.addEventListener(
    'touchstart',
    () => {
      logo.classList.remove('unspin', 'spin');
      reflow(logo);
      logo.classList.add('spin');
      setTimeout(() => {
        logo.classList.remove('spin');
        reflow(logo);
        logo.classList.add('unspin');
      }, 1400);
    },
    { passive: true },
  );
}
