// Desktop add-on: runs in the main frame of every document of the window, at document
// start, before the document's own scripts, right after the shell's command bridge.
//
// - Outside web addresses that a page opens or links to go to the system browser.
// - Same-origin requests under /api/ or /.netlify/ are fetched by the host from the
//   portal (command `bh_fetch`).
// - Once the document is parsed the page is restyled for the full-window frame:
//   browser-only parts hidden, mock window frames flattened, web/browser wording
//   rewritten, the title logo turned into a spinning logo that opens the maker's website,
//   and one audio or video playing at a time.
//
// The build replaces the two address placeholders below with the addresses from
// config/addresses.json (the portal root ends in "/").
(function () {
  if (window.__pintrelWin) return;
  window.__pintrelWin = 1;

  var PORTAL_ROOT = "__PORTAL_ROOT__";
  var MAKER_SITE = "__MAKER_SITE__";
  // The portal root without its final "/": followed by a path it always begins with the root.
  var BH = PORTAL_ROOT.slice(0, -1);

  function inv(cmd, args) {
    return window.__shell.invoke(cmd, args);
  }

  // The full address when `u` is an http(s) address outside the program, otherwise null.
  function ext(u) {
    var p;
    try {
      p = new URL(u, location.href);
    } catch (e) {
      return null;
    }
    if ((p.protocol === "http:" || p.protocol === "https:") && !/(^|\.)localhost$/.test(p.hostname)) {
      return p.href;
    }
    return null;
  }

  // Hands an address to the system browser. Nothing comes back to the page: a refusal of
  // the shell is swallowed here rather than left as an unhandled rejection.
  function openExt(u) {
    try {
      var p = inv("opener.open_url", { url: u });
      if (p && typeof p.then === "function") p.then(null, function () {});
    } catch (e) {
      // no bridge: nothing to do
    }
  }

  // ---- window.open ----
  var wo = window.open;
  window.open = function (u) {
    // No address (or an empty one) means a blank window, never the page's own address.
    var x = u === undefined || u === "" ? null : ext(u);
    if (x) {
      openExt(x);
      return null;
    }
    return wo.apply(window, arguments);
  };

  // ---- outside links ----
  document.addEventListener(
    "click",
    function (e) {
      var t = e.target;
      var a = t && typeof t.closest === "function" ? t.closest("a[href]") : null;
      if (!a) return;
      var x = ext(a.getAttribute("href"));
      if (x && !a.hasAttribute("download")) {
        e.preventDefault();
        openExt(x);
      }
    },
    true
  );

  // ---- request rerouting ----
  var API_PATH = /^\/(api|\.netlify)\//;

  // FetchResponse {status, headers, body (base64)} -> Response
  function toResponse(r) {
    var s = atob(r.body);
    var bytes = new Uint8Array(s.length);
    for (var i = 0; i < s.length; i++) bytes[i] = s.charCodeAt(i);
    return new Response(bytes, { status: r.status, headers: r.headers });
  }

  // The command's refusal as text (the bridge wraps the command's text in an Error).
  function refusal(e) {
    throw e instanceof Error ? e.message : e;
  }

  var of = window.fetch;
  window.fetch = function (input, init) {
    try {
      var addr = typeof input === "string" ? input : input && input.url ? String(input.url) : String(input);
      var u = new URL(addr, location.href);
      if (u.origin === location.origin && API_PATH.test(u.pathname)) {
        var o = init || {};
        var method = String(o.method || (input && input.method) || "GET").toUpperCase();
        var body = typeof o.body === "string" ? o.body : null;
        var headers = {};
        try {
          new Headers(o.headers).forEach(function (v, k) {
            headers[k] = v;
          });
        } catch (e) {
          // an invalid name or value: the request goes on without the page's headers
        }
        var call = inv("bh_fetch", { url: BH + u.pathname + u.search, method: method, body: body, headers: headers });
        // From here on the command owns the request: no fallback to the previous fetch.
        return Promise.resolve(call).then(toResponse, refusal);
      }
    } catch (e) {
      // fall through: the request goes out as the page made it
    }
    return of.apply(this, arguments);
  };

  // ---- desktop restyling ----
  var CSS =
    ".back,.ov-back,.ov-wa{display:none!important}" +
    "body{padding:0!important;background:#1C1C1E!important;background-image:none!important;display:block!important;min-height:100vh}" +
    ".win{width:100%!important;max-width:none!important;min-height:100vh;border-radius:0!important;box-shadow:none!important}" +
    ".tb .l{display:none!important}" +
    ".win{display:flex!important;flex-direction:column}" +
    ".win>.body{flex:1}" +
    ".ovl{cursor:pointer;display:inline-block;perspective:700px;line-height:0;vertical-align:middle}" +
    ".ovl .flip{display:grid;place-items:center start;transform-style:preserve-3d}" +
    ".ovl .face{grid-area:1/1;width:auto!important;max-width:none!important}" +
    ".ovl .face.mark{justify-self:center;opacity:0}" +
    ".ovl.ov-spin .flip{animation:ovspin .85s linear forwards}" +
    ".ovl.ov-spin .word{animation:ovhideA .85s linear forwards}" +
    ".ovl.ov-spin .mark{animation:ovshowA .85s linear forwards}" +
    ".ovl.ov-unspin .flip{animation:ovspinBack .85s linear forwards}" +
    ".ovl.ov-unspin .word{animation:ovshowB .85s linear forwards}" +
    ".ovl.ov-unspin .mark{animation:ovhideB .85s linear forwards}" +
    "@keyframes ovspin{from{transform:rotateY(0)}to{transform:rotateY(360deg)}}" +
    "@keyframes ovspinBack{from{transform:rotateY(360deg)}to{transform:rotateY(0)}}" +
    "@keyframes ovhideA{0%,24.9%{opacity:1}25%,100%{opacity:0}}" +
    "@keyframes ovshowA{0%,24.9%{opacity:0}25%,100%{opacity:1}}" +
    "@keyframes ovhideB{0%,74.9%{opacity:1}75%,100%{opacity:0}}" +
    "@keyframes ovshowB{0%,74.9%{opacity:0}75%,100%{opacity:1}}";

  // Text rewrites, applied one after the other to every text node. Each comes with a
  // piece of text that every match of it holds: a text without that piece is left to the
  // next rewrite at once, so that long texts (the page's scripts) are not searched
  // thirteen times over.
  var REWRITES = [
    [/Version 1\.0(\.[01])?(?![.\d])/g, "Version 1.0.0", "Version 1.0"],
    [/(Version [0-9.]+) \u00b7 (Web|Browser)\b/g, "$1 \u00b7 Windows", " \u00b7 "],
    [/Webversion[.:]\s*/g, "", "Webversion"],
    [/ Die Mac-App [^.]*\./g, "", " Die Mac-App "],
    [/in (diesem|deinem) Browser/g, "auf diesem PC", "m Browser"],
    [/ im Browser/g, " in der App", " im Browser"],
    [/ \(Internet oder Browser blockiert die Anfrage\)/g, " (bitte Internet pr\u00fcfen)", " (Internet oder Browser"],
    [/ und Chrome oder Safari nutzen/g, "", " und Chrome oder Safari"],
    [/\u00b7 Windows \u00b7 macOS/g, "\u00b7 Windows", "\u00b7 Windows \u00b7 macOS"],
    [/\u00b7 macOS \u00b7 Windows/g, "\u00b7 Windows", "\u00b7 macOS \u00b7 Windows"],
    [/^(\s*)(Web|Browser|macOS) \u00b7 (\d+\.\d+(\.\d+)?)(\s*)$/, "$1Windows \u00b7 1.0.0$5", " \u00b7 "],
    [/Browser-Version/g, "Windows-Version", "Browser-Version"],
    [/\s*[^.!?\n]*Mac-App[^.!?\n]*[.!?]/g, "", "Mac-App"],
  ];

  function fix(node) {
    var w = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
    for (var n = w.nextNode(); n; n = w.nextNode()) {
      var t = n.data;
      var v = t;
      for (var i = 0; i < REWRITES.length; i++) {
        if (v.indexOf(REWRITES[i][2]) >= 0) v = v.replace(REWRITES[i][0], REWRITES[i][1]);
      }
      if (v !== t) n.data = v;
    }
  }

  var DOT = "rgb(255, 95, 87)";

  // Hides mock window buttons and lets their frame fill the window.
  function chrome() {
    try {
      var body = document.body;
      var all = body.getElementsByTagName("*");
      var dots = [];
      for (var i = 0; i < all.length; i++) {
        if (getComputedStyle(all[i]).backgroundColor === DOT && all[i].offsetWidth <= 16) dots.push(all[i]);
      }
      for (var j = 0; j < dots.length; j++) {
        var dot = dots[j];
        var group = dot.parentElement;
        // The body itself is never a button group: hiding it would blank the page.
        if (group && group !== body && group.children.length <= 4) {
          group.style.setProperty("display", "none", "important");
        }
        for (var e = dot; e && e !== body; e = e.parentElement) {
          var cs = getComputedStyle(e);
          if ((parseFloat(cs.borderTopLeftRadius) > 0 || cs.boxShadow !== "none") && e.offsetWidth > 500) {
            e.style.setProperty("border-radius", "0", "important");
            e.style.setProperty("box-shadow", "none", "important");
            e.style.setProperty("max-width", "none", "important");
            e.style.setProperty("width", "100%", "important");
            e.style.setProperty("margin", "0", "important");
          }
        }
      }
      body.style.setProperty("padding", "0", "important");
      body.style.setProperty("margin", "0", "important");
    } catch (err) {
      // a page that cannot be measured keeps its frame
    }
  }

  // Wraps the title logo into a logo that turns to the maker's mark on hover.
  function logoSpin() {
    if (document.querySelector(".ovl")) return;
    var imgs = document.getElementsByTagName("img");
    for (var i = 0; i < imgs.length; i++) {
      var img = imgs[i];
      if (img.closest(".ovl, .f, footer")) continue;
      var r = img.getBoundingClientRect();
      if (!(r.height > 0 && r.top < 140)) continue;
      var src = img.getAttribute("src") || "";
      var named = src.indexOf("logo-word-white") >= 0;
      if (!named && !(src.indexOf("data:image") === 0 && r.width > 3.5 * r.height)) continue;
      wrapLogo(img, src, named, r.height);
      return;
    }
  }

  function wrapLogo(img, src, named, h) {
    var wrap = document.createElement("span");
    wrap.className = "ovl";
    var flip = document.createElement("span");
    flip.className = "flip";
    wrap.appendChild(flip);
    img.parentNode.insertBefore(wrap, img);
    flip.appendChild(img);
    img.classList.add("face", "word");
    img.style.height = h + "px";
    var mark = document.createElement("img");
    mark.src = named ? src.replace("logo-word-white", "logo-mark-white") : "/assets/logo-mark-white.png";
    mark.alt = "";
    mark.className = "face mark";
    mark.style.height = h * 0.72 + "px";
    flip.appendChild(mark);
    wrap.addEventListener("pointerenter", function () {
      wrap.classList.remove("ov-unspin");
      wrap.classList.add("ov-spin");
    });
    wrap.addEventListener("pointerleave", function () {
      if (!wrap.classList.contains("ov-spin")) return;
      wrap.classList.remove("ov-spin");
      void wrap.offsetWidth; // apply the removal so that the turn back starts afresh
      wrap.classList.add("ov-unspin");
    });
  }

  function desktop() {
    // Documents without an HTML head and body (SVG, XML) are left as they are.
    if (!document.head || !document.body) return;

    var style = document.createElement("style");
    style.textContent = CSS;
    document.head.appendChild(style);

    var chips = document.querySelectorAll(".chip.b");
    for (var i = 0; i < chips.length; i++) {
      if (chips[i].textContent.indexOf("Webversion") >= 0) chips[i].textContent = "Windows \u00b7 1.0.0";
    }

    fix(document.body);
    new MutationObserver(function (records) {
      for (var i = 0; i < records.length; i++) {
        var added = records[i].addedNodes;
        for (var j = 0; j < added.length; j++) {
          var n = added[j];
          if (n.nodeType === 1) fix(n);
          else if (n.nodeType === 3 && n.parentNode) fix(n.parentNode);
        }
      }
    }).observe(document.body, { childList: true, subtree: true });

    chrome();
    setTimeout(chrome, 600);

    document.addEventListener(
      "click",
      function (e) {
        var t = e.target;
        if (!t || typeof t.closest !== "function" || !t.closest(".ovl")) return;
        e.preventDefault();
        e.stopPropagation();
        openExt(MAKER_SITE);
      },
      true
    );

    document.addEventListener(
      "play",
      function (e) {
        var t = e.target;
        if (!t || (t.localName !== "audio" && t.localName !== "video")) return;
        var media = document.querySelectorAll("audio, video");
        for (var i = 0; i < media.length; i++) {
          if (media[i] !== t && !media[i].paused) media[i].pause();
        }
      },
      true
    );

    logoSpin();
    setTimeout(logoSpin, 800);
    setTimeout(logoSpin, 2500);
    document.addEventListener("click", function () {
      setTimeout(logoSpin, 300);
    });
  }

  function restyle() {
    if (!window.__pintrelCanvasApp) desktop();
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", restyle);
  else restyle();
})();
