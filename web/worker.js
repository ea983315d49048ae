// The page's worker: runs rasconv's commands on files in the module's
// in-memory file system, one job at a time, so that a large file never holds
// up the page.  createRasconv is the module, placed before this text in the
// worker's source.
"use strict";

let lines = { out: [], err: [] };
let module = null;

async function start() {
  module = await createRasconv({
    noInitialRun: true,
    print: (line) => lines.out.push(line),
    printErr: (line) => lines.err.push(line),
  });
  // A new module's file mask hides every file it makes from itself; a
  // shell's usual mask, as rasconv meets it on a desktop.
  module._umask(0o022);
  // The in-memory file system grows a file by an eighth past 1 MiB, so a
  // 50 MB output was copied some thirty times as it was written (more than
  // the decode itself cost); doubling copies it about twice.
  const memfs = module.FS.root.mount.type;
  const grow = memfs.expandFileStorage;
  memfs.expandFileStorage = function (node, needed) {
    const held = node.contents ? node.contents.length : 0;
    if (held >= needed) return;
    grow.call(this, node, Math.max(needed, held * 2));
  };
}

// A file's bytes, without copying them: the file goes straight after.
function takeFile(name) {
  const node = module.FS.lookupPath(name).node;
  const contents = node.contents;
  const bytes = contents instanceof Uint8Array ? contents.subarray(0, node.usedBytes) : module.FS.readFile(name);
  removeQuietly(name);
  return bytes;
}

function removeQuietly(name) {
  try {
    module.FS.unlink(name);
  } catch (e) {
    // Never made: the command failed before it.
  }
}

// A netpbm file rasconv wrote (P5, P6 or P7) as red, green, blue, alpha
// pixels, a word at a time for the common 8-bit kinds.
function rgbaFromNetpbm(bytes) {
  let at = 0;
  const space = (c) => c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;
  const word = () => {
    for (;;) {
      while (at < bytes.length && space(bytes[at])) at++;
      if (bytes[at] !== 0x23) break;
      while (at < bytes.length && bytes[at] !== 0x0a) at++;
    }
    const start = at;
    while (at < bytes.length && !space(bytes[at])) at++;
    return new TextDecoder().decode(bytes.subarray(start, at));
  };
  const magic = word();
  let width, height, depth, maxval;
  if (magic === "P7") {
    for (let key = word(); key !== "ENDHDR"; key = word()) {
      const value = word();
      if (key === "WIDTH") width = +value;
      else if (key === "HEIGHT") height = +value;
      else if (key === "DEPTH") depth = +value;
      else if (key === "MAXVAL") maxval = +value;
    }
  } else {
    width = +word();
    height = +word();
    maxval = +word();
    depth = magic === "P6" ? 3 : 1;
  }
  const s = bytes.subarray(at + 1);
  const pixels = width * height;
  const rgba = new Uint8ClampedArray(pixels * 4);
  const words = new Uint32Array(rgba.buffer);
  const opaque = 0xff000000;
  if (maxval === 255 && depth === 3) {
    for (let p = 0, i = 0; p < pixels; p++, i += 3) words[p] = s[i] | (s[i + 1] << 8) | (s[i + 2] << 16) | opaque;
  } else if (maxval === 255 && depth === 1) {
    for (let p = 0; p < pixels; p++) words[p] = s[p] * 0x010101 + opaque;
  } else {
    const scale = 255 / maxval;
    const colour = depth >= 3;
    const alpha = depth === 2 || depth === 4;
    for (let p = 0, i = 0, o = 0; p < pixels; p++, i += depth, o += 4) {
      const v = s[i] * scale;
      rgba[o] = v;
      rgba[o + 1] = colour ? s[i + 1] * scale : v;
      rgba[o + 2] = colour ? s[i + 2] * scale : v;
      rgba[o + 3] = alpha ? s[i + depth - 1] * scale : 255;
    }
  }
  return { width, height, rgba };
}

// One job: its inputs are written, then each of its commands runs in turn on
// them, and the named outputs are read back; the file system is left empty
// for the next job.  Each command's status and words come back; a command
// that fails ends the job.
function runCommand(args) {
  lines = { out: [], err: [] };
  let status;
  try {
    status = module.callMain(args);
  } catch (error) {
    // The module stopped (out of memory past what the page may have): the
    // next job gets a fresh one.
    module = null;
    lines.err.push("rasconv: " + (error && error.message ? error.message : String(error)));
    status = 1;
  }
  return { status, stdout: lines.out.join("\n"), stderr: lines.err.join("\n") };
}

async function run({ commands, inputs, outputs, asImage }) {
  if (module === null) await start();
  for (const [name, bytes] of Object.entries(inputs)) {
    // The bytes came to this worker as a copy of their own: the file takes
    // them as they are rather than copying them once more.
    const stream = module.FS.open(name, "w");
    module.FS.write(stream, bytes, 0, bytes.length, 0, true);
    module.FS.close(stream);
  }
  const said = [];
  for (const args of commands) {
    said.push(runCommand(args));
    if (said[said.length - 1].status !== 0 || module === null) break;
  }
  const files = {};
  if (module !== null) {
    for (const name of outputs) {
      try {
        files[name] = takeFile(name);
      } catch (e) {
        // Not written: the status and the message say why.
      }
    }
    for (const name of Object.keys(inputs)) removeQuietly(name);
  }
  const result = { ...said[said.length - 1], said, files };
  if (asImage && files[outputs[0]]) {
    result.image = rgbaFromNetpbm(files[outputs[0]]);
    result.files = {};
  }
  return result;
}

const started = start().then(
  () => postMessage({ ready: true }),
  (error) => postMessage({ ready: false, error: String(error) })
);

// Jobs come one after another: a second waits until the first is done.
let queue = started;
onmessage = (event) => {
  const { id, job } = event.data;
  queue = queue.then(async () => {
    const result = await run(job);
    const moved = Object.values(result.files).map((bytes) => bytes.buffer);
    if (result.image) moved.push(result.image.rgba.buffer);
    postMessage({ id, result }, moved);
  });
};
