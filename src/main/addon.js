(function () {
  if (window.__pintrelWin) return;
  window.__pintrelWin = 1;
})();
