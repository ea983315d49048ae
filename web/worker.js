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
}

function removeQuietly(name) {
  try {
    module.FS.unlink(name);
  } catch (e) {
    // Never made: the command failed before it.
  }
}

// One command: inputs are written first, the named outputs read back after;
// the file system is left empty for the next job.
async function run({ args, inputs, outputs }) {
  if (module === null) await start();
  lines = { out: [], err: [] };
  for (const [name, bytes] of Object.entries(inputs)) module.FS.writeFile(name, bytes);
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
  const files = {};
  if (module !== null) {
    for (const name of outputs) {
      try {
        files[name] = module.FS.readFile(name);
      } catch (e) {
        // Not written: the status and the message say why.
      }
      removeQuietly(name);
    }
    for (const name of Object.keys(inputs)) removeQuietly(name);
  }
  return { status, stdout: lines.out.join("\n"), stderr: lines.err.join("\n"), files };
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
    postMessage({ id, result }, Object.values(result.files).map((bytes) => bytes.buffer));
  });
};
