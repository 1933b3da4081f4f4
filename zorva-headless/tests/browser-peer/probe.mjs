// Opens a written share page in Debian's headless Chromium and reports what a user would
// see: console and page errors, dialogs opened (a label that ran as code would open one),
// the time from navigation to the first drawn frame, screenshots before and after a pan
// and a zoom, and the hover label at given points. The caller judges the figures.
//
//   node probe.mjs <spec.json>
//   spec: { "page": "/abs/index.html", "out": "/abs/dir", "width": 800, "height": 600,
//           "hover": [[x, y], ...], "ratio": 2, "timeout_ms": 60000, "load_only": false }
// With ratio, the hover points are tried again once the page's pixel ratio is changed to it.
// With load_only, only the first frame is waited for and timed.
// Prints one JSON object on standard output.
import { readFileSync } from "node:fs";
import puppeteer from "puppeteer-core";

const spec = JSON.parse(readFileSync(process.argv[2], "utf8"));
const result = { console_errors: [], page_errors: [], dialogs: [], tips: [] };

const browser = await puppeteer.launch({
  executablePath: process.env.ZORVA_CHROMIUM || "/usr/bin/chromium",
  headless: true,
  // Software WebGL: no GPU on the test machines.
  args: ["--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--hide-scrollbars"],
});
try {
  const page = await browser.newPage();
  await page.setViewport({ width: spec.width, height: spec.height, deviceScaleFactor: 1 });
  page.on("console", (m) => { if (m.type() === "error") result.console_errors.push(m.text()); });
  page.on("pageerror", (e) => result.page_errors.push(String(e.message || e)));
  page.on("dialog", async (d) => { result.dialogs.push(d.message()); await d.dismiss(); });
  // The first draw call of the viewer marks its first frame; wheel deltas are noted, since
  // the browser decides how a wheel turn is measured.
  await page.evaluateOnNewDocument(() => {
    window.__wheel = [];
    window.addEventListener("wheel", (e) => window.__wheel.push(e.deltaY), { capture: true });
    const proto = WebGL2RenderingContext.prototype, draw = proto.drawArrays;
    proto.drawArrays = function (...a) {
      if (window.__firstDraw === undefined) window.__firstDraw = performance.now();
      return draw.apply(this, a);
    };
  });
  const timeout = spec.timeout_ms || 60000;
  await page.goto("file://" + spec.page, { waitUntil: "load", timeout });
  await page.waitForFunction(() => window.__firstDraw !== undefined, { timeout, polling: 20 });
  result.first_frame_ms = await page.evaluate(() => window.__firstDraw);
  if (spec.load_only) {
    await browser.close();
    process.stdout.write(JSON.stringify(result) + "\n");
    process.exit(0);
  }
  const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await settle();
  const rect = (sel) => page.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return [r.left, r.top, r.right, r.bottom];
  }, sel);
  result.panel = await rect("#panel");
  result.help = await rect("#help");
  result.panel_text = await page.evaluate(() => document.getElementById("panel").textContent);
  result.fail_shown = await page.evaluate(() => getComputedStyle(document.getElementById("fail")).display !== "none");
  await page.screenshot({ path: spec.out + "/initial.png" });

  const hoverAll = async (into) => {
    for (const [x, y] of spec.hover || []) {
      await page.mouse.move(x, y);
      into.push(await page.evaluate(() => {
        const t = document.getElementById("tip");
        return t.style.display === "block" ? t.textContent : null;
      }));
      result.tip_rects.push(await rect("#tip"));
    }
  };
  result.tip_rects = [];
  await hoverAll(result.tips);
  // A move to a screen of another pixel ratio: the ratio changes, the window's size does not.
  if (spec.ratio) {
    await page.mouse.move(spec.width - 2, spec.height / 2);
    await page.evaluate((r) => Object.defineProperty(window, "devicePixelRatio", { get: () => r, configurable: true }),
                        spec.ratio);
    await settle();
    result.canvas_width_after_ratio = await page.evaluate(() => document.getElementById("c").width);
    result.tips_after_ratio = [];
    await hoverAll(result.tips_after_ratio);
    await page.evaluate(() => Object.defineProperty(window, "devicePixelRatio", { get: () => 1, configurable: true }));
    await settle();
  }
  await page.mouse.move(spec.width - 2, spec.height / 2);

  // Pan: drag 120 px right and 60 px down from the middle.
  const cx = spec.width / 2, cy = spec.height / 2;
  await page.mouse.move(cx, cy);
  await page.mouse.down();
  await page.mouse.move(cx + 60, cy + 30, { steps: 3 });
  await page.mouse.move(cx + 120, cy + 60, { steps: 3 });
  await page.mouse.up();
  await settle();
  await page.screenshot({ path: spec.out + "/panned.png" });

  // Back to the fitted view, then zoom in about the middle.
  await page.keyboard.press("f");
  await settle();
  await page.screenshot({ path: spec.out + "/fitted.png" });
  await page.mouse.move(cx, cy);
  await page.mouse.wheel({ deltaY: -400 });
  await settle();
  await page.screenshot({ path: spec.out + "/zoomed.png" });
  result.wheel = await page.evaluate(() => window.__wheel);
  // The saved view, when the bundle has one.
  await page.keyboard.press("v");
  await settle();
  await page.screenshot({ path: spec.out + "/restored.png" });
  // Anything injected by a hostile text would have run by now.
  result.injected = await page.evaluate(() => document.querySelectorAll("#panel img, #panel script, #tip *").length);
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(result) + "\n");
