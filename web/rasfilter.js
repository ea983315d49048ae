// window.rasfilter: the page's module for scripts and tests.  Every call runs
// one of rasconv's own commands in the worker, on files in its memory, so the
// bytes, findings and messages are rasconv's.  Nothing leaves the page.
"use strict";

(function () {
  const moduleSource = document.getElementById("rasconv-module").textContent;
  const workerSource = document.getElementById("rasconv-worker").textContent;
  // A page opened from the disk may not start a worker from a file: the
  // worker's code comes from the page itself.
  const worker = new Worker(
    URL.createObjectURL(new Blob([moduleSource, "\n", workerSource], { type: "text/javascript" }))
  );

  let nextId = 1;
  const waiting = new Map();
  let readyResolve, readyReject;
  const ready = new Promise((resolve, reject) => {
    readyResolve = resolve;
    readyReject = reject;
  });

  worker.onmessage = (event) => {
    const message = event.data;
    if ("ready" in message) {
      if (message.ready) readyResolve();
      else readyReject(new Error("the converter could not start: " + message.error));
      return;
    }
    const pending = waiting.get(message.id);
    waiting.delete(message.id);
    if (pending) pending(message.result);
  };

  // Commands of rasconv in the worker, on the same inputs.  args is one
  // command, or a list of them run in turn.  With asImage, the one output
  // comes back as pixels rather than as a file.
  function run(args, inputs, outputs, asImage) {
    const commands = Array.isArray(args[0]) ? args : [args];
    return ready.then(
      () =>
        new Promise((resolve) => {
          const id = nextId++;
          waiting.set(id, resolve);
          const job = { commands, inputs: inputs || {}, outputs: outputs || [], asImage: !!asImage };
          worker.postMessage({ id, job });
        })
    );
  }

  // rasconv's message for a failed command, without its name, the names of
  // the page's private files, or a hint about command-line options (the page
  // has its own controls).
  function messageOf(result, shownName) {
    const lines = result.stderr.split("\n").filter((line) => line.trim() !== "");
    const text = lines
      .map((line) => line.replace(/^rasconv: /, ""))
      .filter((line) => !/^\(.*--[a-z]/.test(line))
      .map((line) => line.replace(/ ?\([^()]*--[a-z][^()]*\)/g, "").replace(/;[^;]*--[a-z-]+.*$/, ""))
      .join("\n");
    return (text || "the conversion failed").split("/in.ras").join(shownName).split("/in.pnm").join(shownName);
  }

  // The host library's code for why a file was refused: check's first
  // finding of damage, or the code its refusal carries.
  function codeOf(report, message) {
    if (report && typeof report.code === "string") return report.code;
    if (report && report.findings) {
      const damage = report.findings.find((finding) => finding.damage);
      if (damage) return damage.code;
    }
    // The host library's words for the refusals check has no finding for.
    const known = [
      [/not a Sun raster file/, "not-raster"],
      [/over the limit of \d+ pixels/, "over-pixel-limit"],
      [/over the limit of \d+ bytes|over the budget/, "over-byte-limit"],
      [/truncated.*(header|shorter than)/, "truncated-header"],
      [/truncated.*map|colour map/, "truncated-map"],
      [/truncated/, "truncated-rows"],
      [/unsupported depth|depth of/, "unsupported-depth"],
      [/out of memory/, "out-of-memory"],
    ];
    for (const [pattern, code] of known) if (pattern.test(message)) return code;
    return "failed";
  }

  async function failure(result, bytes, shownName) {
    const message = messageOf(result, shownName);
    let report = null;
    if (bytes) {
      const checked = await run(["check", "--json", "/in.ras"], { "/in.ras": bytes });
      try {
        report = JSON.parse(checked.stdout);
      } catch (e) {
        report = null;
      }
    }
    const error = new Error(message);
    error.code = codeOf(report, message);
    return error;
  }

  // The image as a netpbm file rasconv reads: PPM, or PAM with alpha where
  // any pixel is not opaque.
  function netpbmFromRgba(width, height, rgba) {
    let opaque = true;
    for (let i = 3; i < rgba.length; i += 4) {
      if (rgba[i] !== 255) {
        opaque = false;
        break;
      }
    }
    const depth = opaque ? 3 : 4;
    const header = opaque
      ? `P6\n${width} ${height}\n255\n`
      : `P7\nWIDTH ${width}\nHEIGHT ${height}\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n`;
    const head = new TextEncoder().encode(header);
    const out = new Uint8Array(head.length + width * height * depth);
    out.set(head);
    if (opaque) {
      for (let i = 0, o = head.length; i < rgba.length; i += 4, o += 3) {
        out[o] = rgba[i];
        out[o + 1] = rgba[i + 1];
        out[o + 2] = rgba[i + 2];
      }
    } else {
      out.set(rgba, head.length);
    }
    return out;
  }

  function encodeArgs(options) {
    const args = ["encode", "--force"];
    if (options.depth) args.push("--depth", String(options.depth));
    if (options.rle) args.push("--rle");
    if (options.quantize) args.push("--quantize");
    if (options.dither) args.push("--dither");
    if (options.colors) args.push("--colors", String(options.colors));
    return args;
  }

  const api = {
    ready,

    // A raster file's pixels as red, green, blue, alpha, and info's facts.
    async decode(bytes, name) {
      const shown = name || "the file";
      const commands = [
        ["info", "--json", "/in.ras"],
        ["decode", "/in.ras", "/out.pam"],
      ];
      const decoded = await run(commands, { "/in.ras": bytes }, ["/out.pam"], true);
      if (decoded.status !== 0 || !decoded.image) throw await failure(decoded, bytes, shown);
      const image = decoded.image;
      const described = decoded.said[0];
      const warnings = messageOf(decoded, shown);
      return {
        width: image.width,
        height: image.height,
        rgba: image.rgba,
        info: JSON.parse(described.stdout),
        warnings: decoded.stderr ? warnings : "",
      };
    },

    // The bytes rasconv writes for this image with these choices.
    async encode(image, options) {
      const input = netpbmFromRgba(image.width, image.height, image.rgba);
      const args = encodeArgs(options || {}).concat(["/in.pnm", "/out.ras"]);
      const result = await run(args, { "/in.pnm": input }, ["/out.ras"]);
      if (result.status !== 0 || !result.files["/out.ras"]) throw await failure(result, null, "the image");
      return result.files["/out.ras"];
    },

    // A raster file written again in another variant.
    async convert(bytes, options, name) {
      const args = encodeArgs(options || {}).concat(["/in.ras", "/out.ras"]);
      const result = await run(args, { "/in.ras": bytes }, ["/out.ras"]);
      if (result.status !== 0 || !result.files["/out.ras"]) throw await failure(result, bytes, name || "the file");
      return result.files["/out.ras"];
    },

    // What `rasconv check --json` says of the file.
    async check(bytes) {
      const result = await run(["check", "--json", "/in.ras"], { "/in.ras": bytes });
      return JSON.parse(result.stdout);
    },

    // rasconv's own words: info and check as text, for the page.
    async describe(bytes, name) {
      const both = await run([["info", "/in.ras"], ["check", "/in.ras"]], { "/in.ras": bytes });
      const info = both.said[0];
      // A file info refuses is still checked: check says why.
      const check = both.said.length > 1 ? both.said[1] : await run(["check", "/in.ras"], { "/in.ras": bytes });
      const rename = (text) => text.split("/in.ras").join(name);
      return { info: rename(info.stdout), check: rename(check.stdout) };
    },

    // The options this build of rasconv takes, from its --help.
    async options() {
      const result = await run(["--help"], {});
      return result.stdout;
    },
  };
  window.rasfilter = api;
})();
