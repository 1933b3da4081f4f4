// Zorva share viewer: draws window.ZORVA_DATA (written by data.js beside this file) on a
// WebGL2 canvas with pan, zoom, fit, the saved view, hover labels and a legend panel.
// Plain script, no modules and no network, so that the page works from a local file.
(function () {
  "use strict";
  var D = window.ZORVA_DATA;
  var meta = D.meta;

  function bytes(b64) {
    var s = atob(b64), out = new Uint8Array(s.length);
    for (var i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
    return out;
  }
  var positions = new Float32Array(bytes(D.positions).buffer);
  var colors = bytes(D.colors);
  var sizes = new Float32Array(bytes(D.sizes).buffer);
  var edges = new Uint32Array(bytes(D.edges).buffer);
  var labels = D.labels;
  var n = positions.length / 2;
  var bounds = meta.bounds.map(function (v) { return typeof v === "number" ? v : 0; });
  var x0 = bounds[0], y0 = bounds[1], x1 = bounds[2], y1 = bounds[3];

  // Every text goes into the page escaped; the hover label is set as plain text.
  function esc(t) {
    return String(t).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
  }
  var legend = D.legend, html = "<h1>" + esc(meta.title) + "</h1><div class=\"sub\">" + esc(meta.subtitle) + "</div>";
  if (legend.title) html += "<div><b>" + esc(legend.title) + "</b></div>";
  legend.categories.forEach(function (c) {
    var colour = /^#[0-9a-f]{6}$/.test(c[1]) ? c[1] : "#000000";
    html += "<div class=\"cat\"><span class=\"sw\" style=\"background:" + colour + "\"></span>" + esc(c[0]) + "</div>";
  });
  legend.notes.forEach(function (t) { html += "<div class=\"note\">" + esc(t) + "</div>"; });
  document.getElementById("panel").innerHTML = html;

  var canvas = document.getElementById("c");
  var tip = document.getElementById("tip");
  var gl = canvas.getContext("webgl2", { antialias: true, premultipliedAlpha: false });
  if (!gl) {
    canvas.style.display = "none";
    document.getElementById("fail").style.display = "block";
    return;
  }

  var VS = "#version 300 es\n" +
    "layout(location=0) in vec2 p;\nlayout(location=1) in vec4 c;\nlayout(location=2) in float s;\n" +
    "uniform vec2 center;\nuniform float zoom;\nuniform vec2 view;\nuniform float dpr;\nout vec4 vc;\n" +
    "void main() {\n  gl_Position = vec4((p - center) * zoom * 2.0 / view, 0.0, 1.0);\n" +
    "  gl_PointSize = max(2.0, s * dpr);\n  vc = c;\n}\n";
  var NODE_FS = "#version 300 es\nprecision mediump float;\nin vec4 vc;\nout vec4 o;\n" +
    "void main() {\n  vec2 d = gl_PointCoord - vec2(0.5);\n  if (dot(d, d) > 0.25) discard;\n  o = vec4(vc.rgb, 1.0);\n}\n";
  var LINE_FS = "#version 300 es\nprecision mediump float;\nin vec4 vc;\nuniform float alpha;\nout vec4 o;\n" +
    "void main() {\n  o = vec4(vc.rgb, alpha);\n}\n";

  function stage(type, src) {
    var sh = gl.createShader(type);
    gl.shaderSource(sh, src);
    gl.compileShader(sh);
    if (!gl.getShaderParameter(sh, gl.COMPILE_STATUS)) throw new Error("shader: " + gl.getShaderInfoLog(sh));
    return sh;
  }
  function program(fs) {
    var pr = gl.createProgram();
    gl.attachShader(pr, stage(gl.VERTEX_SHADER, VS));
    gl.attachShader(pr, stage(gl.FRAGMENT_SHADER, fs));
    gl.linkProgram(pr);
    if (!gl.getProgramParameter(pr, gl.LINK_STATUS)) throw new Error("program: " + gl.getProgramInfoLog(pr));
    var u = {};
    ["center", "zoom", "view", "dpr", "alpha"].forEach(function (k) { u[k] = gl.getUniformLocation(pr, k); });
    return { pr: pr, u: u };
  }
  var nodeProg = program(NODE_FS), lineProg = program(LINE_FS);

  var vao = gl.createVertexArray();
  gl.bindVertexArray(vao);
  function attribute(loc, data, size, type, normalized) {
    gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
    gl.bufferData(gl.ARRAY_BUFFER, data, gl.STATIC_DRAW);
    gl.enableVertexAttribArray(loc);
    gl.vertexAttribPointer(loc, size, type, normalized, 0, 0);
  }
  attribute(0, positions, 2, gl.FLOAT, false);
  attribute(1, colors, 4, gl.UNSIGNED_BYTE, true);
  attribute(2, sizes, 1, gl.FLOAT, false);
  gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, gl.createBuffer());
  gl.bufferData(gl.ELEMENT_ARRAY_BUFFER, edges, gl.STATIC_DRAW);

  var cx = 0, cy = 0, zoom = 1, dirty = true, drag = null;
  function dpr() { return window.devicePixelRatio || 1; }

  function fit() {
    cx = (x0 + x1) / 2;
    cy = (y0 + y1) / 2;
    zoom = 0.92 * Math.min(canvas.width / Math.max(x1 - x0, 1e-9), canvas.height / Math.max(y1 - y0, 1e-9));
    dirty = true;
  }
  function restore() {
    var c = meta.camera;
    if (!c) return;
    cx = c.cx;
    cy = c.cy;
    zoom = canvas.width / c.span;
    dirty = true;
  }
  function toLayout(px, py) {
    return [cx + (px - canvas.width / 2) / zoom, cy - (py - canvas.height / 2) / zoom];
  }
  function size() {
    var d = dpr(), w = Math.round(canvas.clientWidth * d), h = Math.round(canvas.clientHeight * d);
    if (w === canvas.width && h === canvas.height) return;
    var old = canvas.width;
    canvas.width = w;
    canvas.height = h;
    zoom *= old ? w / old : 1;
    dirty = true;
  }

  function draw() {
    gl.viewport(0, 0, canvas.width, canvas.height);
    gl.clearColor(0.06, 0.07, 0.09, 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    gl.enable(gl.BLEND);
    gl.blendFunc(gl.SRC_ALPHA, gl.ONE_MINUS_SRC_ALPHA);
    [lineProg, nodeProg].forEach(function (p) {
      gl.useProgram(p.pr);
      gl.uniform2f(p.u.center, cx, cy);
      gl.uniform1f(p.u.zoom, zoom);
      gl.uniform2f(p.u.view, canvas.width, canvas.height);
      gl.uniform1f(p.u.dpr, dpr());
    });
    gl.useProgram(lineProg.pr);
    gl.uniform1f(lineProg.u.alpha, typeof meta.edgeAlpha === "number" ? meta.edgeAlpha : 0.25);
    if (edges.length) gl.drawElements(gl.LINES, edges.length, gl.UNSIGNED_INT, 0);
    gl.useProgram(nodeProg.pr);
    gl.drawArrays(gl.POINTS, 0, n);
  }
  function frame() {
    // A move to a screen of another pixel ratio changes no size, so no resize event tells it.
    size();
    if (dirty) {
      dirty = false;
      draw();
    }
    requestAnimationFrame(frame);
  }

  // Hover grid: 256 × 256 cells over the bounds, each cell's nodes in index order.
  var G = 256, gw = Math.max(x1 - x0, 1e-9), gh = Math.max(y1 - y0, 1e-9);
  function col(x) { return Math.min(G - 1, Math.max(0, Math.floor((x - x0) / gw * G))); }
  function row(y) { return Math.min(G - 1, Math.max(0, Math.floor((y - y0) / gh * G))); }
  var cellOf = new Int32Array(n), start = new Uint32Array(G * G + 1), members = new Uint32Array(n);
  for (var i = 0; i < n; i++) {
    var x = positions[2 * i], y = positions[2 * i + 1];
    cellOf[i] = x === x && y === y ? row(y) * G + col(x) : -1;
    if (cellOf[i] >= 0) start[cellOf[i] + 1]++;
  }
  for (var k = 0; k < G * G; k++) start[k + 1] += start[k];
  var fill = start.slice(0, G * G);
  for (i = 0; i < n; i++) if (cellOf[i] >= 0) members[fill[cellOf[i]]++] = i;
  cellOf = fill = null;

  function hover(e) {
    var r = canvas.getBoundingClientRect(), d = dpr();
    var p = toLayout((e.clientX - r.left) * d, (e.clientY - r.top) * d), reach = 10 * d / zoom;
    var best = -1, bestDist = Infinity;
    var c0 = col(p[0] - reach), c1 = col(p[0] + reach), r0 = row(p[1] - reach), r1 = row(p[1] + reach);
    for (var rr = r0; rr <= r1; rr++) {
      for (var cc = c0; cc <= c1; cc++) {
        var cell = rr * G + cc;
        for (var j = start[cell]; j < start[cell + 1]; j++) {
          var v = members[j], dx = positions[2 * v] - p[0], dy = positions[2 * v + 1] - p[1];
          var dist = Math.sqrt(dx * dx + dy * dy);
          if (dist < bestDist) {
            bestDist = dist;
            best = v;
          }
        }
      }
    }
    if (best >= 0 && bestDist <= reach) {
      tip.textContent = labels[best];
      tip.style.display = "block";
      // Beside the pointer, on whichever side keeps the whole label inside the window.
      var w = tip.offsetWidth, h = tip.offsetHeight, vw = window.innerWidth, vh = window.innerHeight;
      var left = e.clientX + 14, top = e.clientY + 10;
      if (left + w > vw) left = e.clientX - 14 - w;
      if (top + h > vh) top = e.clientY - 10 - h;
      tip.style.left = Math.max(0, Math.min(left, vw - w)) + "px";
      tip.style.top = Math.max(0, Math.min(top, vh - h)) + "px";
    } else {
      tip.style.display = "none";
    }
  }

  canvas.addEventListener("pointerdown", function (e) {
    drag = { x: e.clientX, y: e.clientY };
    canvas.classList.add("dragging");
    canvas.setPointerCapture(e.pointerId);
  });
  function end() {
    drag = null;
    canvas.classList.remove("dragging");
  }
  canvas.addEventListener("pointerup", end);
  canvas.addEventListener("pointercancel", end);
  canvas.addEventListener("pointermove", function (e) {
    if (drag) {
      var d = dpr();
      cx -= (e.clientX - drag.x) * d / zoom;
      cy += (e.clientY - drag.y) * d / zoom;
      drag.x = e.clientX;
      drag.y = e.clientY;
      dirty = true;
    }
    hover(e);
  });
  canvas.addEventListener("wheel", function (e) {
    e.preventDefault();
    var r = canvas.getBoundingClientRect(), d = dpr();
    var px = (e.clientX - r.left) * d, py = (e.clientY - r.top) * d, p = toLayout(px, py);
    zoom *= Math.exp(-e.deltaY * 0.0015);
    cx = p[0] - (px - canvas.width / 2) / zoom;
    cy = p[1] + (py - canvas.height / 2) / zoom;
    dirty = true;
  }, { passive: false });
  window.addEventListener("keydown", function (e) {
    if (e.key === "f" || e.key === "F") fit();
    else if (e.key === "v" || e.key === "V") restore();
  });
  window.addEventListener("resize", size);

  size();
  if (meta.camera) restore();
  else fit();
  requestAnimationFrame(frame);
})();
